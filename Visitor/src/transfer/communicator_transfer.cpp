// The communicator's side of the data channel: what arrives goes to the facade as "dataReceived";
// what it sends is a tour in chunks, and the statistics record.
#include <any>
#include <map>

#include "Visitor/tour_statistics.h"
#include "platform/dispatch/main_loop.h"
#include "platform/notification_center/notification_center.h"
#include "platform/text/base64.h"
#include "signalling/communicator.h"
#include "signalling/notification_names.h"
#include "transfer/chunk_message.h"

namespace visitor {

namespace {

void sendPart(const std::shared_ptr<Peer>& peer, const std::string& name,
              const std::string& payload) {
    for (auto& message : ChunkMessage::messagesForPart(name, payload)) {
        // Without a channel the message is skipped and the numbering goes on.
        if (auto channel = peer->dataChannel()) channel->sendText(message);
    }
}

}  // namespace

void Communicator::dataChannelDidReceiveMessage(Peer&, platform::webrtc::Bytes data) {
    std::map<std::string, std::any> userInfo;
    userInfo.emplace(notification::DataChunk, std::move(data));
    platform::NotificationCenter::defaultCenter().post(notification::DataReceived, nullptr,
                                                       std::move(userInfo));
}

void Communicator::sendTour(const std::shared_ptr<Peer>& peer) {
    auto tour = this->tour();
    if (!tour) return;  // a visitor's communicator never holds a tour
    sendPart(peer, "tourData", platform::json::dump(tour->toJSON(false)));
    if (tour->metadata.assetBinary)
        sendPart(peer, "tourImage", platform::text::base64Encode(*tour->metadata.assetBinary));
}

void Communicator::stopAfterReceivedData() {
    // The stop travels by datagram, the tour by the channel: a guide that stops right after
    // sending its tour can have the stop overtake chunks that reached this side but still wait
    // for the WebRTC thread (the channel's opening among them). Those are handled first, so that
    // their join is not lost.
    bool connected;
    {
        std::lock_guard lock(mutex_);
        connected = !peers_.empty();
    }
    auto stop = [this] {
        disconnect();
        platform::NotificationCenter::defaultCenter().post(notification::StopTour);
    };
    if (!connected) {
        stop();
        return;
    }
    platform::webrtc::afterQueuedCallbacks([self = shared_from_this(), stop] {
        platform::MainLoop::post([self, stop] {
            // Left meanwhile (the application disconnected): this stop ends nothing any more.
            if (self->hasSocket()) stop();
        });
    });
}

void Communicator::sendStatistics(const TourStatistics& statistics) {
    std::shared_ptr<Peer> first;
    {
        std::lock_guard lock(mutex_);
        if (peers_.empty()) return;
        first = peers_.front();  // no other peer receives the record
    }
    if (auto channel = first->dataChannel())
        channel->sendText(ChunkMessage::statisticsMessage(statistics));
}

}  // namespace visitor
