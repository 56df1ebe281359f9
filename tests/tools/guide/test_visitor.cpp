/*
 * Implements the test visitor. start opens a socket on a free port. sendInit sends a gzip JSON
 * "init" to port 3000 of the guide host. Incoming datagrams are decompressed, parsed and
 * dispatched by type: "init" starts a new connection that offers, "offer" starts one that answers,
 * and "answer" and "candidate" go to the current connection. Each new connection replaces and
 * closes the old one. Asynchronous callbacks hold weak pointers, so completions that arrive after
 * the visitor is gone do nothing. Shared state is copied out under the mutex, and socket and
 * connection calls are made after it is released.
 */
#include "test_visitor.h"

#include "platform/gzip/gzip.h"

namespace guidetest {

using platform::json::Json;

namespace {
rtc::MediaConstraints constraints() {
    rtc::MediaConstraints c;
    // Every offer and answer asks to receive audio and no video.
    c.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}};
    return c;
}
}  // namespace

TestVisitor::TestVisitor(std::string guideHost)
    : guideHost_(std::move(guideHost)), factory_(rtc::PeerConnectionFactory::create()) {
    stream_ = factory_->createLocalMediaStream("ReroZurez");
    stream_->addAudioTrack(factory_->createAudioTrack("ReroZureza0"));
    // A local audio track is attached to each connection's stream but kept disabled.
    stream_->audioTracks().front()->setEnabled(false);
}

void TestVisitor::start() {
    // weak_from_this requires the visitor to be owned by a shared_ptr before start is called.
    auto socket = platform::UdpSocket::create(weak_from_this());
    // Port 0 lets the system pick the local port.
    socket->bind(0);
    socket->beginReceiving();
    std::lock_guard lock(mutex_);
    socket_ = socket;
}

void TestVisitor::sendInit() {
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    // "init" always goes to the configured host on port 3000. Other messages go to the address the
    // guide last spoke from.
    socket->send(*platform::gzip::compress(platform::json::dump({{"type", "init"}})), guideHost_, 3000,
                 -1, 1);
}

void TestVisitor::close() {
    std::shared_ptr<rtc::PeerConnection> connection;
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        connection.swap(connection_);
        socket.swap(socket_);
    }
    // Both are closed after the lock is released, so callbacks triggered by closing can take the
    // mutex.
    if (connection) connection->close();
    if (socket) socket->close();
}

void TestVisitor::send(const Json& message) {
    std::shared_ptr<platform::UdpSocket> socket;
    platform::SocketAddress to;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
        to = guideAddress_;
    }
    if (socket) socket->send(*platform::gzip::compress(platform::json::dump(message)), to, -1, 2);
}

std::shared_ptr<rtc::PeerConnection> TestVisitor::newConnection() {
    auto connection = factory_->createPeerConnection({}, constraints());
    connection->setObserver(weak_from_this());
    connection->addStream(stream_);
    std::shared_ptr<rtc::PeerConnection> old;
    {
        std::lock_guard lock(mutex_);
        old = connection_;
        connection_ = connection;
        // A new connection starts with no channel and with statistics not yet sent, so the next
        // opened channel sends statistics again.
        channel_.reset();
        statisticsSent_ = false;
    }
    // The replaced connection is closed outside the lock.
    if (old) old->close();
    return connection;
}

void TestVisitor::setLocalAndSend(std::shared_ptr<rtc::PeerConnection> connection,
                                  std::optional<rtc::SessionDescription> description) {
    // When no description was produced, nothing is set and nothing is sent.
    if (!description) return;
    std::weak_ptr<TestVisitor> weak = weak_from_this();
    // The description is captured by value, so it outlives this call until the callback runs.
    connection->setLocalDescription(*description, [weak, description](rtc::Error error) {
        auto self = weak.lock();
        if (!self || error) return;
        self->send({{"type", description->type == rtc::SdpType::Offer ? "offer" : "answer"},
                    {"message", description->sdp}});
    });
}

void TestVisitor::udpSocketDidReceiveData(platform::UdpSocket&, const std::string& data,
                                          const platform::SocketAddress& from) {
    // Decompressed text is capped at 1 << 20 = 1048576 bytes. Datagrams that fail to decompress or
    // parse are dropped before any state changes.
    auto text = platform::gzip::decompress(data, 1 << 20);
    auto message = text ? platform::json::parseObject(*text) : std::nullopt;
    if (!message) return;
    const auto type = platform::json::string(*message, "type");
    std::shared_ptr<rtc::PeerConnection> connection;
    {
        std::lock_guard lock(mutex_);
        signalTypes_.push_back(type);
        // Every parsed message updates the reply address and is logged in signalTypes_, including
        // types that are not handled below.
        guideAddress_ = from;
        connection = connection_;
    }
    std::weak_ptr<TestVisitor> weak = weak_from_this();
    if (type == "init") {
        // A guide's "init" makes the visitor offer on a fresh connection, even when one already
        // exists.
        auto fresh = newConnection();
        fresh->createOffer(constraints(), [weak, fresh](auto description, rtc::Error error) {
            if (auto self = weak.lock(); self && !error) self->setLocalAndSend(fresh, description);
        });
    } else if (type == "offer") {
        auto fresh = newConnection();
        fresh->setRemoteDescription(
            {rtc::SdpType::Offer, platform::json::string(*message, "message")},
            [weak, fresh](rtc::Error error) {
                // If the remote offer cannot be applied, no answer is created or sent.
                if (error) return;
                fresh->createAnswer(constraints(), [weak, fresh](auto description, rtc::Error error) {
                    if (auto self = weak.lock(); self && !error) self->setLocalAndSend(fresh, description);
                });
            });
    } else if (type == "answer" && connection) {
        // Passing nullptr means the outcome of applying the answer is not observed.
        connection->setRemoteDescription(
            {rtc::SdpType::Answer, platform::json::string(*message, "message")}, nullptr);
    } else if (type == "candidate" && connection) {
        connection->addIceCandidate({platform::json::string(*message, "sdp"),
                                     platform::json::int32(*message, "lineIndex"),
                                     platform::json::string(*message, "id")});
    }
}

void TestVisitor::peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) {
    // A candidate without a mid is sent with an empty "id".
    send({{"type", "candidate"},
          {"lineIndex", candidate.sdpMLineIndex},
          {"id", candidate.sdpMid.value_or("")},
          {"sdp", candidate.sdp}});
}

void TestVisitor::peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
}

void TestVisitor::peerConnectionDidOpenDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
    channel->setObserver(weak_from_this());
    std::lock_guard lock(mutex_);
    channel_ = channel;
}

void TestVisitor::dataChannelDidChangeState() {
    std::shared_ptr<rtc::DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        // Statistics go out once per connection, only when the current channel reports Open,
        // because every state change of the channel lands here.
        if (!channel_ || channel_->state() != rtc::DataChannelState::Open || statisticsSent_) return;
        statisticsSent_ = true;
        channel = channel_;
    }
    // Sent after the lock is released, since sending may call back into the observer.
    channel->sendText(kStatistics);
}

void TestVisitor::dataChannelDidReceiveMessage(rtc::Bytes data, bool) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(data));
}

std::vector<std::string> TestVisitor::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> TestVisitor::signalTypes() const {
    std::lock_guard lock(mutex_);
    return signalTypes_;
}

std::vector<rtc::IceConnectionState> TestVisitor::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

bool TestVisitor::reached(rtc::IceConnectionState state) const {
    // Scans a copy taken under the lock; the result is true if the state was ever reported, even
    // when a later state followed it.
    for (auto s : states()) {
        if (s == state) return true;
    }
    return false;
}

std::shared_ptr<rtc::DataChannel> TestVisitor::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

std::uint64_t TestVisitor::receivedAudioSamples() const {
    std::shared_ptr<rtc::PeerConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    // Reports 0 until a connection exists.
    return connection ? connection->receivedAudioSamples() : 0;
}

}  // namespace guidetest
