/*
 * Wraps one peer connection: create() builds it, gives the server role its own data channel and
 * registers it as observer, after which the stack's callbacks reach the delegate with the peer
 * attached. sendOffer and sendAnswer create a description, munge an offer with the peer's config,
 * then pass through setLocalAndReport, which sets it locally and only on success hands it to the
 * delegate to send. Completions hold the peer weakly and drop out once it is gone. The mutex
 * guards the mutable fields; each accessor returns a copy taken under it.
 */
#include "signalling/peer.h"

#include <utility>

#include "utils/utils.h"

namespace visitor {

using namespace platform::webrtc;

Peer::Peer(std::shared_ptr<PeerConnection> connection, platform::SocketAddress remoteAddress,
           std::uint16_t remotePort, bool isServer, ConnectionConfig config)
    : peerConnection_(std::move(connection)),
      remoteAddress_(std::move(remoteAddress)),
      remotePort_(remotePort),
      isServer_(isServer),
      config_(config) {}

std::shared_ptr<Peer> Peer::create(std::shared_ptr<PeerConnection> connection,
                                   platform::SocketAddress remoteAddress, std::uint16_t remotePort,
                                   bool isServer, ConnectionConfig config) {
    std::shared_ptr<Peer> peer(
        new Peer(std::move(connection), std::move(remoteAddress), remotePort, isServer, config));
    // Only the server opens the channel; a client adopts the remote one in
    // peerConnectionDidOpenDataChannel.
    if (isServer) {
        peer->dataChannel_ = peer->peerConnection_->createDataChannel(kDataChannelLabel, {});
    }
    // Observers are registered only once the shared pointer exists, so the peer can pass itself.
    peer->peerConnection_->setObserver(peer);
    if (peer->dataChannel_) peer->dataChannel_->setObserver(peer);
    return peer;
}

// Returns a copy, so the caller keeps the channel even if setDataChannel replaces it meanwhile.
std::shared_ptr<DataChannel> Peer::dataChannel() const {
    std::lock_guard lock(mutex_);
    return dataChannel_;
}

void Peer::setDataChannel(std::shared_ptr<DataChannel> channel) {
    std::shared_ptr<DataChannel> previous;  // released outside the lock
    std::lock_guard lock(mutex_);
    previous = std::exchange(dataChannel_, std::move(channel));
}

std::shared_ptr<PeerDelegate> Peer::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Peer::setDelegate(std::shared_ptr<PeerDelegate> delegate) {
    // Declared before the guard, so the old delegate is destroyed after the mutex is released.
    std::shared_ptr<PeerDelegate> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(delegate_, std::move(delegate));
}

IceConnectionState Peer::inIceState() const {
    std::lock_guard lock(mutex_);
    return inIceState_;
}

std::string Peer::statisticsId() const {
    std::lock_guard lock(mutex_);
    return statisticsId_;
}

void Peer::setStatisticsId(std::string id) {
    std::lock_guard lock(mutex_);
    statisticsId_ = std::move(id);
}

ConnectionConfig Peer::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Peer::sendOffer(const MediaConstraints& constraints) {
    std::weak_ptr<Peer> weak = weak_from_this();
    peerConnection_->createOffer(
        constraints, [weak](std::optional<SessionDescription> description, Error error) {
            if (!description) return;
            auto peer = weak.lock();
            // A vanished peer still yields a munged offer built from a default config.
            ConnectionConfig config = peer ? peer->config() : ConnectionConfig();
            SessionDescription offer{SdpType::Offer,
                                     Utils::mungeSDPMessage(description->sdp, config)};
            if (!peer || error) return;
            peer.reset();  // the completion must not keep the peer alive
            setLocalAndReport(weak, std::move(offer));
        });
}

void Peer::sendAnswer(const MediaConstraints& constraints) {
    std::weak_ptr<Peer> weak = weak_from_this();
    peerConnection_->createAnswer(
        constraints, [weak](std::optional<SessionDescription> description, Error error) {
            if (!description) return;
            // Unlike the offer, the answer's SDP is used unchanged.
            SessionDescription answer{SdpType::Answer, description->sdp};
            if (weak.expired() || error) return;
            setLocalAndReport(weak, std::move(answer));
        });
}

// Locks the peer only long enough to read its connection; the completion captures just the weak
// pointer and reports the very description that was set, munged for offers, to the delegate.
void Peer::setLocalAndReport(std::weak_ptr<Peer> weak, SessionDescription description) {
    auto peer = weak.lock();
    if (!peer) return;
    auto connection = peer->peerConnection_;
    peer.reset();
    connection->setLocalDescription(description, [weak, description](Error error) {
        if (error) return;
        auto peer = weak.lock();
        if (!peer) return;
        if (auto delegate = peer->delegate()) delegate->didCreateSessionDescription(*peer, description);
    });
}

void Peer::peerConnectionDidGenerateIceCandidate(const IceCandidate& candidate) {
    if (auto delegate = this->delegate()) delegate->didGenerateIceCandidate(*this, candidate);
}

void Peer::peerConnectionDidChangeIceConnectionState(IceConnectionState state) {
    // The delegate decides on recovery by comparing with the state before the change, so the new
    // state is stored only after it returns.
    if (auto delegate = this->delegate()) delegate->didChangeIceConnectionState(*this, state);
    std::lock_guard lock(mutex_);
    inIceState_ = state;
}

void Peer::peerConnectionDidOpenDataChannel(std::shared_ptr<DataChannel> channel) {
    // A server peer keeps the channel it created; null channels are ignored.
    if (isServer_ || !channel) return;
    channel->setObserver(weak_from_this());
    setDataChannel(std::move(channel));
}

void Peer::dataChannelDidChangeState() {
    if (auto delegate = this->delegate()) delegate->dataChannelDidChangeState(*this);
}

// The binary flag is dropped: the delegate receives only the bytes.
void Peer::dataChannelDidReceiveMessage(Bytes data, bool) {
    if (auto delegate = this->delegate())
        delegate->dataChannelDidReceiveMessage(*this, std::move(data));
}

}  // namespace visitor
