// The communicator's negotiation of peer connections with the guide's device.
#include <algorithm>

#include "platform/notification_center/notification_center.h"
#include "signalling/communicator.h"
#include "signalling/notification_names.h"
#include "signalling/signal_message.h"
#include "utils/utils.h"

namespace visitor {

using namespace platform::webrtc;
using platform::NotificationCenter;
using platform::json::Json;

namespace {

// Two addresses belong to the same host when their numeric host texts are equal; two addresses
// without a host text count as the same host too.
bool sameHost(const platform::SocketAddress& a, const platform::SocketAddress& b) {
    return platform::numericHost(a) == platform::numericHost(b);
}

}  // namespace

void Communicator::handleSignal(int type, const Json& body, const platform::SocketAddress& from) {
    switch (static_cast<signal_message::Type>(type)) {
        case signal_message::Type::Init:
            handleInit(from);
            break;
        case signal_message::Type::Offer:
            handleOffer(body, from);
            break;
        case signal_message::Type::Answer:
            handleAnswer(body, from);
            break;
        case signal_message::Type::Candidate:
            handleCandidate(body, from);
            break;
        default:
            break;
    }
}

void Communicator::handleInit(const platform::SocketAddress& from) {
    if (!localStream()) return;  // queued before a disconnect
    clearPreviousPeer(from);
    if (auto peer = addPeer(from, udpPort)) peer->sendOffer(constraints_);
}

void Communicator::handleOffer(const Json& body, const platform::SocketAddress& from) {
    if (!localStream()) return;
    auto sdp = platform::json::string(body, "message");
    // An offer that no connection could take makes no peer: it would only fail on it. (The
    // inbox drops such offers before they reach the main queue; this holds for any caller.)
    if (!usableOffer(*factory_, sdp)) return;
    auto peer = addPeer(from, udpPort);
    if (!peer) return;
    std::weak_ptr<Communicator> weak = weak_from_this();
    auto constraints = constraints_;
    peer->peerConnection()->setRemoteDescription(
        SessionDescription{SdpType::Offer, sdp}, [peer, weak, constraints](Error error) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                // Nothing will ever be negotiated on it: a peer kept for each such offer would
                // hold its connection's threads and sockets until the tour ends.
                self->releasePeer(peer);
                return;
            }
            peer->sendAnswer(constraints);
        });
}

void Communicator::handleAnswer(const Json& body, const platform::SocketAddress& from) {
    auto connection = findPeerConnection(from);
    if (!connection) return;
    std::weak_ptr<Communicator> weak = weak_from_this();
    connection->setRemoteDescription(
        SessionDescription{SdpType::Answer, platform::json::string(body, "message")},
        [weak](Error error) {
            if (error) return;
            auto self = weak.lock();
            if (!self) return;
            int count = static_cast<int>(self->peers().size());
            NotificationCenter::defaultCenter().post(
                notification::ConnectionChanged, nullptr,
                {{notification::ConnectedDevicesNum, count}});
        });
}

void Communicator::handleCandidate(const Json& body, const platform::SocketAddress& from) {
    auto connection = findPeerConnection(from);
    if (!connection) return;
    IceCandidate candidate;
    candidate.sdp = platform::json::string(body, "sdp");
    candidate.sdpMLineIndex = platform::json::int32(body, "lineIndex");
    candidate.sdpMid = platform::json::string(body, "id");
    connection->addIceCandidate(candidate);
}

std::shared_ptr<Peer> Communicator::addPeer(const platform::SocketAddress& address,
                                            std::uint16_t port) {
    auto configuration = configuration_;
    // libnice gathers no loopback candidates by itself; a guide reached over loopback needs them.
    configuration.remoteIsLoopback = platform::isLoopback(address);
    auto connection = factory_->createPeerConnection(configuration, constraints_);
    std::shared_ptr<MediaStream> stream;
    ConnectionConfig config;
    {
        std::lock_guard lock(mutex_);
        stream = localStream_;
        config = config_;
    }
    if (stream) connection->addStream(stream);
    auto peer = Peer::create(connection, address, port, /*isServer=*/false, config);
    peer->setDelegate(shared_from_this());
    {
        std::lock_guard lock(mutex_);
        // Appended only while the join runs: a disconnect meanwhile has emptied the list for good.
        if (localStream_) {
            peers_.push_back(peer);
            return peer;
        }
    }
    peer->setDelegate(nullptr);
    connection->close();
    return nullptr;
}

void Communicator::releasePeer(const std::shared_ptr<Peer>& peer) {
    std::shared_ptr<MediaStream> stream;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(peers_.begin(), peers_.end(), peer);
        if (it == peers_.end()) return;  // cleared or disconnected meanwhile
        peers_.erase(it);
        stream = localStream_;
    }
    closePeer(peer, stream);
}

void Communicator::clearPreviousPeer(const platform::SocketAddress& address) {
    std::shared_ptr<Peer> cleared;
    std::shared_ptr<MediaStream> stream;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(peers_.begin(), peers_.end(), [&](const auto& peer) {
            return sameHost(peer->remoteAddress(), address);
        });
        if (it == peers_.end()) return;
        cleared = *it;
        peers_.erase(it);
        stream = localStream_;
    }
    closePeer(cleared, stream);
}

std::shared_ptr<PeerConnection> Communicator::findPeerConnection(
    const platform::SocketAddress& address) const {
    std::lock_guard lock(mutex_);
    for (auto& peer : peers_) {
        if (sameHost(peer->remoteAddress(), address)) return peer->peerConnection();
    }
    return nullptr;
}

void Communicator::didGenerateIceCandidate(Peer& peer, const IceCandidate& candidate) {
    Json message{{"type", "candidate"},
                 {"lineIndex", candidate.sdpMLineIndex},
                 {"id", candidate.sdpMid.value_or("")},
                 {"sdp", candidate.sdp}};
    sendMessage(message, &peer.remoteAddress(), TagCandidate);
}

void Communicator::didCreateSessionDescription(Peer& peer, const SessionDescription& sdp) {
    const char* type = sdp.type == SdpType::Offer    ? "offer"
                       : sdp.type == SdpType::Answer ? "answer"
                                                     : "other";
    long tag = sdp.type == SdpType::Offer ? TagOffer : TagAnswer;
    sendMessage(Json{{"type", type}, {"message", sdp.sdp}}, &peer.remoteAddress(), tag);
}

void Communicator::didChangeIceConnectionState(Peer& peer, IceConnectionState newState) {
    if (newState == IceConnectionState::Connected) {
        std::shared_ptr<platform::Timer> timer;
        {
            std::lock_guard lock(mutex_);
            timer = retryTimer_;  // stopped, but it stays referenced
        }
        if (!timer) return;
        timer->invalidate();
        NotificationCenter::defaultCenter().post(notification::Reconnected);
        return;
    }
    if (newState != IceConnectionState::Failed ||
        peer.inIceState() != IceConnectionState::Disconnected)
        return;

    auto self = peer.shared_from_this();
    std::shared_ptr<MediaStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = localStream_;
        peers_.erase(std::remove(peers_.begin(), peers_.end(), self), peers_.end());
    }
    closePeer(self, stream);
    std::weak_ptr<Communicator> weak = weak_from_this();
    // The pending rejoin holds the peer (whose delegate keeps this communicator alive meanwhile).
    Utils::delay(kRejoinDelay, [weak, self] {
        auto communicator = weak.lock();
        if (!communicator || !communicator->hasSocket()) return;
        communicator->sendMessage(Json{{"type", "init"}}, &self->remoteAddress(), TagInit);
        communicator->startRetryTimer();
    });
}

void Communicator::dataChannelDidChangeState(Peer& peer) {
    auto channel = peer.dataChannel();
    if (channel && channel->state() == DataChannelState::Open) sendTour(peer.shared_from_this());
}

}  // namespace visitor
