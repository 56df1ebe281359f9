// What the communicator sends on a peer's data channel: a tour in chunks, and the statistics record.
#include <algorithm>

#include "Visitor/tour_statistics.h"
#include "communicator.h"
#include "platform/text/base64.h"

namespace visitor {

using platform::json::Json;

namespace {

constexpr std::size_t kChunkSize = 16384;

// Cuts by byte offset into 16384-byte pieces and sends each as one text message; e.g. 40000 bytes
// gives total 3, with pieces of 16384, 16384 and 7232 bytes.
void sendPart(const std::shared_ptr<Peer>& peer, const std::string& name,
              const std::string& payload) {
    // An empty payload sends nothing, not even an empty part.
    if (payload.empty()) return;
    auto total = (payload.size() + kChunkSize - 1) / kChunkSize;
    for (std::size_t index = 0; index < total; ++index) {
        auto channel = peer->dataChannel();
        if (!channel) continue;  // skipped; numbering goes on
        Json message{{"name", name},
                     {"index", index},
                     {"total", total},
                     {"chunk", payload.substr(index * kChunkSize, kChunkSize)}};
        channel->sendText(platform::json::dump(message));
    }
}

}  // namespace

void Communicator::sendTour(const std::shared_ptr<Peer>& peer) {
    auto tour = this->tour();
    if (!tour) return;  // a visitor's communicator never holds a tour
    // The tour goes in its short form; its picture, when present, follows as a separate base64
    // part named tourImage.
    sendPart(peer, "tourData", platform::json::dump(tour->toJSON(false)));
    if (tour->metadata.assetBinary)
        sendPart(peer, "tourImage", platform::text::base64Encode(*tour->metadata.assetBinary));
}

void Communicator::sendStatistics(const TourStatistics& statistics) {
    // Only the first peer gets the record; it is taken under the lock and sent after the lock is
    // released.
    std::shared_ptr<Peer> first;
    {
        std::lock_guard lock(mutex_);
        if (peers_.empty()) return;
        first = peers_.front();
    }
    // A single message with no index or total; the dictionary travels as a JSON string inside
    // chunk.
    Json message{{"name", "tourStatistics"}, {"chunk", platform::json::dump(statistics.toDict())}};
    if (auto channel = first->dataChannel()) channel->sendText(platform::json::dump(message));
}

}  // namespace visitor
