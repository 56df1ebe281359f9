#include "guide_simulator.h"

#include "chunk_message.h"
#include "platform/gzip/gzip.h"
#include "platform/webrtc/local_addresses.h"

namespace guide {

namespace rtc = platform::webrtc;
using platform::json::Json;

namespace {

constexpr std::size_t kMaxDatagramText = 1 << 20;
constexpr std::size_t kMaxRecorded = 4096;

rtc::MediaConstraints guideConstraints() {
    rtc::MediaConstraints constraints;
    constraints.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}};
    return constraints;
}

template <typename T>
void pushBounded(std::vector<T>& list, T value) {
    if (list.size() >= kMaxRecorded) list.erase(list.begin());
    list.push_back(std::move(value));
}

}  // namespace

// One negotiated connection with one visitor: the observer of its connection and channel.
class GuideSimulator::Session : public rtc::PeerConnectionObserver,
                                public rtc::DataChannelObserver,
                                public std::enable_shared_from_this<Session> {
public:
    Session(std::weak_ptr<GuideSimulator> owner, platform::SocketAddress visitor)
        : owner_(std::move(owner)), visitor_(std::move(visitor)) {}

    void open(rtc::PeerConnectionFactory& factory, const GuideOptions& options) {
        rtc::Configuration configuration;
        // Alone on loopback (a test's network namespace) the guide's candidates use its own
        // address; on a machine with a network it gathers as usual, like a real device.
        if (!rtc::detail::hasNonLoopbackInterface()) configuration.localIceAddresses = {options.host};
        connection_ = factory.createPeerConnection(configuration, guideConstraints());
        connection_->setObserver(weak_from_this());
        auto stream = factory.createLocalMediaStream("guide");
        stream->addAudioTrack(factory.createToneTrack("guidea0", options.toneHz));
        connection_->addStream(stream);
        channel_ = connection_->createDataChannel(kChannelLabel, {});
        if (channel_) channel_->setObserver(weak_from_this());
    }

    // Quietly: the channel is not closed first, so the visitor hears nothing at all.
    void close(bool quietly) {
        if (channel_ && !quietly) channel_->close();
        if (connection_) connection_->close();
    }

    const std::shared_ptr<rtc::PeerConnection>& connection() const { return connection_; }
    const platform::SocketAddress& visitor() const { return visitor_; }

    bool channelOpen() const {
        return channel_ && channel_->state() == rtc::DataChannelState::Open;
    }

    bool sendText(const std::string& text) { return channelOpen() && channel_->sendText(text); }

    bool sendPart(const std::string& name, const std::string& payload) {
        if (!channelOpen()) return false;
        for (const auto& message : chunkMessages(name, payload)) {
            if (!sendText(message)) return false;
        }
        return true;
    }

    rtc::IceConnectionState iceState() const {
        std::lock_guard lock(mutex_);
        return iceState_;
    }

    // Offer (guide offers) or answer (visitor offers), then send it to the visitor.
    void negotiate(std::optional<std::string> remoteOffer) {
        std::weak_ptr<Session> weak = weak_from_this();
        auto sendLocal = [weak](std::optional<rtc::SessionDescription> description, rtc::Error error) {
            auto self = weak.lock();
            if (!self || !description || error) return;
            self->connection_->setLocalDescription(*description, [weak, description](rtc::Error error) {
                auto self = weak.lock();
                if (!self || error) return;
                const bool offer = description->type == rtc::SdpType::Offer;
                self->report({{"type", offer ? "offer" : "answer"}, {"message", description->sdp}},
                             offer ? 2 : 3);
            });
        };
        if (!remoteOffer) {
            connection_->createOffer(guideConstraints(), sendLocal);
            return;
        }
        connection_->setRemoteDescription({rtc::SdpType::Offer, *remoteOffer},
                                          [weak, sendLocal](rtc::Error error) {
                                              auto self = weak.lock();
                                              if (!self || error) return;
                                              self->connection_->createAnswer(guideConstraints(),
                                                                              sendLocal);
                                          });
    }

    // rtc::PeerConnectionObserver
    void peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) override {
        report({{"type", "candidate"},
                {"lineIndex", candidate.sdpMLineIndex},
                {"id", candidate.sdpMid.value_or("")},
                {"sdp", candidate.sdp}},
               4);
    }
    void peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) override {
        std::lock_guard lock(mutex_);
        iceState_ = state;
    }
    // rtc::DataChannelObserver
    void dataChannelDidChangeState() override {
        if (!channelOpen()) return;
        std::vector<std::pair<std::string, std::string>> parts;
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            if (owner->session_.get() == this) parts.swap(owner->partsWhenOpen_);
        }
        for (const auto& [name, payload] : parts) sendPart(name, payload);
    }
    void dataChannelDidReceiveMessage(rtc::Bytes data, bool) override {
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            if (owner->session_.get() == this) pushBounded(owner->visitorMessages_, std::move(data));
        }
    }

private:
    void report(const Json& message, long tag) {
        auto owner = owner_.lock();
        if (!owner || owner->session().get() != this) return;
        owner->send(message, visitor_, tag);
    }

    const std::weak_ptr<GuideSimulator> owner_;
    const platform::SocketAddress visitor_;
    std::shared_ptr<rtc::PeerConnection> connection_;
    std::shared_ptr<rtc::DataChannel> channel_;
    mutable std::mutex mutex_;
    rtc::IceConnectionState iceState_ = rtc::IceConnectionState::New;
};

GuideSimulator::GuideSimulator(GuideOptions options)
    : options_(std::move(options)),
      factory_(rtc::PeerConnectionFactory::create()),
      negotiation_(options_.negotiation) {}

std::shared_ptr<GuideSimulator> GuideSimulator::create(GuideOptions options) {
    return std::shared_ptr<GuideSimulator>(new GuideSimulator(std::move(options)));
}

GuideSimulator::~GuideSimulator() { stop(); }

std::error_code GuideSimulator::start() {
    auto socket = platform::UdpSocket::create(weak_from_this());
    if (auto error = socket->bind(options_.host, options_.port)) return error;
    if (auto error = socket->beginReceiving()) return error;
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
    return {};
}

void GuideSimulator::stop() {
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        socket.swap(socket_);
    }
    if (socket) socket->close();
    closeSession(false);
}

void GuideSimulator::setNegotiation(Negotiation negotiation) {
    std::lock_guard lock(mutex_);
    negotiation_ = negotiation;
}

std::shared_ptr<GuideSimulator::Session> GuideSimulator::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void GuideSimulator::closeSession(bool quietly) {
    std::shared_ptr<Session> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(session_);
    }
    if (old) old->close(quietly);
}

std::shared_ptr<GuideSimulator::Session> GuideSimulator::openSession(
    const platform::SocketAddress& visitor) {
    closeSession(false);
    auto session = std::make_shared<Session>(weak_from_this(), visitor);
    session->open(*factory_, options_);
    std::lock_guard lock(mutex_);
    session_ = session;
    visitor_ = visitor;
    ++sessions_;
    return session;
}

void GuideSimulator::send(const Json& message, const platform::SocketAddress& to, long tag) {
    auto compressed = platform::gzip::compress(platform::json::dump(message));
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        if (vanished_) return;
        socket = socket_;
    }
    if (socket && compressed) socket->send(std::move(*compressed), to, -1, tag);
}

void GuideSimulator::sendToVisitor(const Json& message, long tag) {
    std::optional<platform::SocketAddress> visitor;
    {
        std::lock_guard lock(mutex_);
        visitor = visitor_;
    }
    if (visitor) send(message, *visitor, tag);
}

void GuideSimulator::udpSocketDidReceiveData(platform::UdpSocket&, const std::string& data,
                                             const platform::SocketAddress& fromAddress) {
    auto text = platform::gzip::decompress(data, kMaxDatagramText);
    if (!text) return;
    auto message = platform::json::parseObject(*text);
    if (!message) return;
    {
        std::lock_guard lock(mutex_);
        pushBounded(signals_, *message);
        if (vanished_) return;
    }
    handleSignal(*message, fromAddress);
}

void GuideSimulator::handleSignal(const Json& message, const platform::SocketAddress& from) {
    const std::string type = platform::json::string(message, "type");
    if (type == "init") {
        Negotiation negotiation;
        {
            std::lock_guard lock(mutex_);
            negotiation = negotiation_;
            visitor_ = from;
        }
        if (negotiation == Negotiation::VisitorOffers) {
            closeSession(false);
            send({{"type", "init"}}, from, 1);
        } else {
            openSession(from)->negotiate(std::nullopt);
        }
    } else if (type == "offer") {
        openSession(from)->negotiate(platform::json::string(message, "message"));
    } else if (type == "answer") {
        if (auto current = session()) {
            current->connection()->setRemoteDescription(
                {rtc::SdpType::Answer, platform::json::string(message, "message")}, nullptr);
        }
    } else if (type == "candidate") {
        if (auto current = session()) {
            current->connection()->addIceCandidate({platform::json::string(message, "sdp"),
                                                    platform::json::int32(message, "lineIndex"),
                                                    platform::json::string(message, "id")});
        }
    }
}

bool GuideSimulator::sendText(const std::string& text) {
    auto current = session();
    return current && current->sendText(text);
}

bool GuideSimulator::sendPart(const std::string& name, const std::string& payload) {
    auto current = session();
    return current && current->sendPart(name, payload);
}

void GuideSimulator::sendPartsWhenOpen(std::vector<std::pair<std::string, std::string>> parts) {
    std::lock_guard lock(mutex_);
    partsWhenOpen_ = std::move(parts);
}

void GuideSimulator::sendStart() { sendToVisitor({{"type", "start"}}, 5); }
void GuideSimulator::sendStop() { sendToVisitor({{"type", "stop"}}, 6); }

void GuideSimulator::vanish() {
    {
        std::lock_guard lock(mutex_);
        vanished_ = true;
    }
    closeSession(true);
}

void GuideSimulator::comeBack() {
    std::lock_guard lock(mutex_);
    vanished_ = false;
}

std::vector<std::string> GuideSimulator::visitorMessages() const {
    std::lock_guard lock(mutex_);
    return visitorMessages_;
}

std::vector<Json> GuideSimulator::receivedSignals() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::vector<std::string> GuideSimulator::receivedSignalTypes() const {
    std::vector<std::string> types;
    for (const auto& signal : receivedSignals()) types.push_back(platform::json::string(signal, "type"));
    return types;
}

bool GuideSimulator::channelOpen() const {
    auto current = session();
    return current && current->channelOpen();
}

rtc::IceConnectionState GuideSimulator::iceState() const {
    auto current = session();
    return current ? current->iceState() : rtc::IceConnectionState::Closed;
}

int GuideSimulator::sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
}

std::uint64_t GuideSimulator::receivedAudioSamples() const {
    auto current = session();
    return current ? current->connection()->receivedAudioSamples() : 0;
}

}  // namespace guide
