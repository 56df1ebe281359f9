/*
 * Plays the guide's side of signalling over UDP: each datagram is gunzipped, parsed as a JSON
 * object, recorded and then dispatched by its "type" to open, answer or feed the single current
 * Session. A Session owns one peer connection, with a tone track and a data channel, and observes
 * both. It reports its offer, answer and candidates back through the owner's send, but only while
 * it is still the owner's session_. The owner's mutex_ guards shared state, and each Session has
 * its own mutex for its ICE state and held candidates. Sessions hold the owner weakly; the owner
 * replaces a session by swapping it out under the lock and closing it outside the lock.
 */
#include "guide_simulator.h"

#include <chrono>
#include <random>

#include "chunk_message.h"
#include "platform/gzip/gzip.h"
#include "platform/webrtc/local_addresses.h"

namespace guide {

namespace rtc = platform::webrtc;
using platform::json::Json;

namespace {

// Limit handed to decompress for one datagram's text: 1 << 20 = 1048576 bytes.
constexpr std::size_t kMaxDatagramText = 1 << 20;
// Each recorded list (signals and visitor messages) keeps at most this many entries, and
// pushBounded drops the oldest entry.
constexpr std::size_t kMaxRecorded = 4096;

// The same constraints serve connection creation, createOffer and createAnswer: receive audio, no
// video.
rtc::MediaConstraints guideConstraints() {
    rtc::MediaConstraints constraints;
    constraints.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}};
    return constraints;
}

template <typename T>
void pushBounded(std::vector<T>& list, T value) {
    // Erasing the front keeps the newest entry last and the size at kMaxRecorded, at the cost of
    // shifting every element on each push once the list is full.
    if (list.size() >= kMaxRecorded) list.erase(list.begin());
    list.push_back(std::move(value));
}

// The n-th junk datagram: every kind of input a visitor must drop without harm.
std::string junkDatagram(std::size_t n, std::mt19937& rng) {
    // If compression fails, the text goes out uncompressed.
    auto gz = [](const std::string& text) { return platform::gzip::compress(text).value_or(text); };
    auto randomBytes = [&](std::size_t size) {
        std::string bytes(size, '\0');
        // Each byte keeps the low 8 bits of one rng() draw, so the same seed gives the same bytes.
        for (auto& byte : bytes) byte = static_cast<char>(rng());
        return bytes;
    };
    static const char* const kWrongShapes[] = {
        R"([1,2,3])",
        R"("init")",
        R"(null)",
        R"({"type":42})",
        R"({"type":["init"]})",
        R"({"type":"candidate","sdp":17,"lineIndex":"zero","id":null})",
        R"({"type":"candidate","sdp":"candidate:garbage","lineIndex":-5})",
        R"({"type":"answer","message":{"sdp":"v=0"}})",
        R"({"type":"reconnect","extra":{"deep":[[[[[]]]]]}})",
        R"({"type":"","message":""})",
    };
    // Kinds rotate with n: 0 is 1..1400 random bytes, 1 is a gzip stream cut short, 2 is gzip of
    // 1..600 random bytes, 3 is gzip of a wrong-shape text. Example: n = 7 gives 7 % 4 = 3 and
    // picks kWrongShapes[(7 / 4) % 10] = kWrongShapes[1].
    switch (n % 4) {
        case 0:
            return randomBytes(1 + rng() % 1400);
        case 1: {
            const std::string whole =
                gz(R"({"type":"init","pad":")" + std::string(200, 'x') + R"("})");
            // rng() % size keeps the cut strictly shorter than the whole stream, and it may be
            // empty.
            return whole.substr(0, rng() % whole.size());
        }
        case 2:
            return gz(randomBytes(1 + rng() % 600));
        default:
            return gz(kWrongShapes[(n / 4) % std::size(kWrongShapes)]);
    }
}

}  // namespace

// One negotiated connection with one visitor: the observer of its connection and channel.
class GuideSimulator::Session : public rtc::PeerConnectionObserver,
                                public rtc::DataChannelObserver,
                                public std::enable_shared_from_this<Session> {
public:
    // openedAt_ starts the window in which holdsJoinOf still honours an unfinished negotiation.
    Session(std::weak_ptr<GuideSimulator> owner, platform::SocketAddress visitor)
        : owner_(std::move(owner)),
          visitor_(std::move(visitor)),
          openedAt_(std::chrono::steady_clock::now()) {}

    // Joined with this visitor, or still negotiating with it: its "init"s are retries that it
    // sends until its own side of the connection reports connected (which, on a busy machine,
    // comes well after ours), not a request for a new connection. Answering one would replace a
    // connection that works, and what was sent on it (the tour) would be lost. A negotiation that
    // has not connected after a while counts as lost, and so does a connection that failed.
    bool holdsJoinOf(const platform::SocketAddress& visitor) const {
        if (visitor != visitor_) return false;
        switch (iceState()) {
            case rtc::IceConnectionState::Connected:
            case rtc::IceConnectionState::Completed:
                return true;
            case rtc::IceConnectionState::New:
            case rtc::IceConnectionState::Checking:
                // Example: an "init" arriving 16 s after the session was built, while still
                // Checking, is no longer a retry and gets a new session.
                return std::chrono::steady_clock::now() - openedAt_ < std::chrono::seconds(15);
            // Every other state lets the next "init" start over.
            default:
                return false;
        }
    }

    void open(rtc::PeerConnectionFactory& factory, const GuideOptions& options) {
        {
            std::lock_guard lock(mutex_);
            // The flag is set before the connection exists, so any candidate generated afterwards
            // sees it.
            holdCandidates_ = options.candidatesAtOnce;
        }
        rtc::Configuration configuration;
        // Alone on loopback (a test's network namespace) the guide's candidates use its own
        // address; on a machine with a network it gathers as usual, like a real device.
        if (!rtc::detail::hasNonLoopbackInterface()) configuration.localIceAddresses = {options.host};
        connection_ = factory.createPeerConnection(configuration, guideConstraints());
        // The observers get weak pointers, so the connection does not keep the session alive. The
        // session must already be owned by a shared_ptr here, or weak_from_this is empty.
        connection_->setObserver(weak_from_this());
        auto stream = factory.createLocalMediaStream("guide");
        stream->addAudioTrack(factory.createToneTrack("guidea0", options.toneHz));
        connection_->addStream(stream);
        // The guide creates the channel itself with default options. If creation fails, channel_
        // stays null and every send reports false.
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
    // Zero when there is no channel.
    std::uint64_t bufferedAmount() const { return channel_ ? channel_->bufferedAmount() : 0; }

    bool sendText(const std::string& text) { return channelOpen() && channel_->sendText(text); }

    bool sendTexts(const std::vector<std::string>& texts) {
        if (!channelOpen()) return false;
        for (const auto& text : texts) {
            // Stops at the first failed send; the messages before it have already gone out.
            if (!channel_->sendText(text)) return false;
        }
        return true;
    }

    bool sendPart(const std::string& name, const std::string& payload) {
        // Slices use the default kChunkSize of 16384 bytes. Example: a 40000-byte ASCII payload
        // becomes three messages, each with total 3.
        return channelOpen() && sendTexts(chunkMessages(name, payload));
    }

    bool sendJunkChunks(std::size_t count) {
        if (!channelOpen()) return false;
        for (std::size_t n = 0; n < count; ++n) {
            // Built by hand: the flood itself must not take longer than the visitor's handling.
            if (!channel_->sendText(R"({"name":"junk)" + std::to_string(n) +
                                    R"(","index":0,"total":2,"chunk":"xxxxxxxxxxxxxxxx"})"))
                return false;
        }
        return true;
    }

    rtc::IceConnectionState iceState() const {
        std::lock_guard lock(mutex_);
        return iceState_;
    }

    // Offer (guide offers) or answer (visitor offers), then send it to the visitor.
    void negotiate(std::optional<std::string> remoteOffer) {
        // The callbacks capture only a weak pointer, so once the session is released
        // mid-negotiation, each later callback returns early.
        std::weak_ptr<Session> weak = weak_from_this();
        auto sendLocal = [weak](std::optional<rtc::SessionDescription> description, rtc::Error error) {
            auto self = weak.lock();
            // A failed or empty description sends nothing to the visitor.
            if (!self || !description || error) return;
            self->connection_->setLocalDescription(*description, [weak, description](rtc::Error error) {
                auto self = weak.lock();
                if (!self || error) return;
                const bool offer = description->type == rtc::SdpType::Offer;
                Json message = {{"type", offer ? "offer" : "answer"},
                                {"message", description->sdp}};
                // Only offers can be held back; answers go out at once. The tags by kind across
                // this file are: 1 init, 2 offer, 3 answer, 4 candidate, 5 start, 6 stop, 100
                // junk.
                if (offer && self->holdUntilGathered(message)) return;
                self->report(message, offer ? 2 : 3);
            });
        };
        // With no remote offer, the guide is the offerer.
        if (!remoteOffer) {
            connection_->createOffer(guideConstraints(), sendLocal);
            return;
        }
        // The answer is created only inside the completion of setting the remote offer, so it
        // always follows the applied offer.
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
        // A missing mid is sent as an empty "id".
        Json message = {{"type", "candidate"},
                        {"lineIndex", candidate.sdpMLineIndex},
                        {"id", candidate.sdpMid.value_or("")},
                        {"sdp", candidate.sdp}};
        {
            std::lock_guard lock(mutex_);
            // While held, candidates queue in generation order until releaseHeld sends them after
            // the offer.
            if (holdCandidates_) {
                heldCandidates_.push_back(std::move(message));
                return;
            }
        }
        report(message, 4);
    }
    void peerConnectionDidChangeIceGatheringState(rtc::IceGatheringState state) override {
        // Only completion matters: it sets gathered_ and may release a held offer.
        if (state != rtc::IceGatheringState::Complete) return;
        {
            std::lock_guard lock(mutex_);
            gathered_ = true;
        }
        releaseHeld();
    }
    void peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) override {
        std::lock_guard lock(mutex_);
        // Stored only, for holdsJoinOf and iceState.
        iceState_ = state;
    }
    // rtc::DataChannelObserver
    void dataChannelDidChangeState() override {
        // Only a change to open sends anything.
        if (!channelOpen()) return;
        std::vector<std::pair<std::string, std::string>> parts;
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            // Only a session that is still current takes the pending parts. The swap empties the
            // owner's list, so each list goes out once, and it is sent after the owner's lock is
            // released.
            if (owner->session_.get() == this) parts.swap(owner->partsWhenOpen_);
        }
        for (const auto& [name, payload] : parts) sendPart(name, payload);
    }
    void dataChannelDidReceiveMessage(rtc::Bytes data, bool) override {
        if (auto owner = owner_.lock()) {
            std::lock_guard lock(owner->mutex_);
            // Messages on a session that has already been replaced are dropped.
            if (owner->session_.get() == this) pushBounded(owner->visitorMessages_, std::move(data));
        }
    }

private:
    // Keeps the offer back while candidates are held; true when it was kept.
    bool holdUntilGathered(const Json& offer) {
        {
            std::lock_guard lock(mutex_);
            if (!holdCandidates_) return false;
            heldOffer_ = offer;
        }
        // Gathering may already be complete; in that case the offer goes out right away.
        releaseHeld();
        return true;
    }
    // Once both the offer and every candidate are there: all of them, back to back.
    void releaseHeld() {
        std::optional<Json> offer;
        std::vector<Json> candidates;
        {
            std::lock_guard lock(mutex_);
            // Called both when gathering completes and when the offer is held, and it proceeds
            // only once both have happened. Clearing holdCandidates_ makes the release happen once
            // and sends later candidates straight out.
            if (!holdCandidates_ || !gathered_ || !heldOffer_) return;
            holdCandidates_ = false;
            offer.swap(heldOffer_);
            candidates.swap(heldCandidates_);
        }
        // The offer goes first, then the candidates in generation order.
        report(*offer, 2);
        for (const auto& candidate : candidates) report(candidate, 4);
    }

    void report(const Json& message, long tag) {
        auto owner = owner_.lock();
        // A replaced or orphaned session stays silent, so its stale offers and candidates never
        // reach a visitor.
        if (!owner || owner->session().get() != this) return;
        owner->send(message, visitor_, tag);
    }

    const std::weak_ptr<GuideSimulator> owner_;
    const platform::SocketAddress visitor_;
    const std::chrono::steady_clock::time_point openedAt_;
    std::shared_ptr<rtc::PeerConnection> connection_;
    std::shared_ptr<rtc::DataChannel> channel_;
    mutable std::mutex mutex_;
    rtc::IceConnectionState iceState_ = rtc::IceConnectionState::New;
    // True from open, when candidatesAtOnce is set, until releaseHeld has run.
    bool holdCandidates_ = false;
    bool gathered_ = false;
    std::optional<Json> heldOffer_;
    std::vector<Json> heldCandidates_;
};

GuideSimulator::GuideSimulator(GuideOptions options)
    : options_(std::move(options)),
      factory_(rtc::PeerConnectionFactory::create()),
      negotiation_(options_.negotiation) {}

std::shared_ptr<GuideSimulator> GuideSimulator::create(GuideOptions options) {
    // The constructor is private, so create uses new. The instance must live in a shared_ptr
    // because start and openSession call weak_from_this.
    return std::shared_ptr<GuideSimulator>(new GuideSimulator(std::move(options)));
}

GuideSimulator::~GuideSimulator() { stop(); }

std::error_code GuideSimulator::start() {
    auto socket = platform::UdpSocket::create(weak_from_this());
    // On a failed bind or receive start, the new socket is dropped and socket_ is left as it was.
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
        // Taking the socket out under the lock makes concurrent send and sendJunk find none.
        // Closing happens outside the lock.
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
        // Clearing session_ first means the old session's report and channel callbacks already see
        // that it is no longer current.
        old.swap(session_);
    }
    if (old) old->close(quietly);
}

std::shared_ptr<GuideSimulator::Session> GuideSimulator::openSession(
    const platform::SocketAddress& visitor) {
    // A new session always replaces the previous one, closing the old channel first.
    closeSession(false);
    auto session = std::make_shared<Session>(weak_from_this(), visitor);
    // Open runs before session_ is set. Callers negotiate only after this returns, when report
    // finds the session current.
    session->open(*factory_, options_);
    std::lock_guard lock(mutex_);
    session_ = session;
    // visitor_ is set here too, so a session opened by a visitor's "offer" is also where start and
    // stop are sent.
    visitor_ = visitor;
    ++sessions_;
    return session;
}

void GuideSimulator::send(const Json& message, const platform::SocketAddress& to, long tag) {
    // Compression happens before taking the lock; if it fails, nothing is sent.
    auto compressed = platform::gzip::compress(platform::json::dump(message));
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        // While vanished, nothing at all goes out on signalling.
        if (vanished_) return;
        socket = socket_;
    }
    if (socket && compressed) socket->send(std::move(*compressed), to, -1, tag);
}

void GuideSimulator::sendJunk(const platform::SocketAddress& to) {
    std::shared_ptr<platform::UdpSocket> own;
    {
        std::lock_guard lock(mutex_);
        own = socket_;
    }
    if (!own) return;
    // The third party: a socket of its own on another address, sending every fifth datagram.
    std::shared_ptr<platform::UdpSocket> stranger;
    // The stranger binds junkHost on the guide's own port. If that bind fails, the stranger is
    // dropped and all junk comes from the guide's socket.
    if (!options_.junkHost.empty()) {
        stranger = platform::UdpSocket::create({});
        if (stranger->bind(options_.junkHost, options_.port)) stranger.reset();
    }
    // Seeded with the count, so a given count produces the same junk on every run.
    std::mt19937 rng(static_cast<unsigned>(options_.junkDatagrams));
    for (std::size_t n = 0; n < options_.junkDatagrams; ++n) {
        // Example: n = 4, 9, 14, … come from the stranger.
        auto& from = stranger && n % 5 == 4 ? stranger : own;
        from->send(junkDatagram(n, rng), to, -1, 100);
    }
    if (stranger) stranger->close();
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
    // A datagram that doesn't decompress within the limit, or isn't a JSON object, is ignored and
    // not recorded.
    auto text = platform::gzip::decompress(data, kMaxDatagramText);
    if (!text) return;
    auto message = platform::json::parseObject(*text);
    if (!message) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the vanished check, so signals are kept while vanished and only handling
        // stops.
        pushBounded(signals_, *message);
        if (vanished_) return;
    }
    handleSignal(*message, fromAddress);
}

void GuideSimulator::handleSignal(const Json& message, const platform::SocketAddress& from) {
    // Any other type, empty included, is recorded but otherwise ignored.
    const std::string type = platform::json::string(message, "type");
    if (type == "init") {
        Negotiation negotiation;
        bool flood = false;
        {
            std::lock_guard lock(mutex_);
            negotiation = negotiation_;
            // visitor_ follows every "init", retries included.
            visitor_ = from;
            // The flood happens at most once per simulator and only when junkDatagrams > 0.
            // Setting junkSent_ under the same lock keeps two "init"s from both flooding.
            flood = options_.junkDatagrams > 0 && !junkSent_;
            junkSent_ = junkSent_ || flood;
        }
        // Junk goes out before any reply, so the visitor faces it first.
        if (flood) sendJunk(from);
        if (auto current = session(); current && current->holdsJoinOf(from)) {
            // A retry: the connection it asks for is there or on its way. (Guide offers: a
            // second offer to a visitor that is still answering the first would also cross its
            // answer, and the answer to the old offer would reach the new connection.)
            return;
        }
        if (negotiation == Negotiation::VisitorOffers) {
            // The guide drops its session and replies with "init"; a new session opens only when
            // the visitor's "offer" arrives.
            closeSession(false);
            send({{"type", "init"}}, from, 1);
        } else {
            // A new session, and its offer, right away.
            openSession(from)->negotiate(std::nullopt);
        }
    } else if (type == "offer") {
        // An "offer" always replaces the current session, whatever the negotiation mode and
        // whoever sent it.
        openSession(from)->negotiate(platform::json::string(message, "message"));
    } else if (type == "answer") {
        if (auto current = session()) {
            // The result of applying the answer is ignored. Answers and candidates go to the
            // current session, whatever address sent them.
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

bool GuideSimulator::sendTexts(const std::vector<std::string>& texts) {
    auto current = session();
    return current && current->sendTexts(texts);
}

bool GuideSimulator::sendPart(const std::string& name, const std::string& payload) {
    auto current = session();
    return current && current->sendPart(name, payload);
}

bool GuideSimulator::sendJunkChunks(std::size_t count) {
    auto current = session();
    return current && current->sendJunkChunks(count);
}

void GuideSimulator::sendPartsWhenOpen(std::vector<std::pair<std::string, std::string>> parts) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier pending list; the next channel to open on the current session takes it.
    partsWhenOpen_ = std::move(parts);
}

void GuideSimulator::sendStart() { sendToVisitor({{"type", "start"}}, 5); }
void GuideSimulator::sendStop() { sendToVisitor({{"type", "stop"}}, 6); }

void GuideSimulator::vanish() {
    {
        std::lock_guard lock(mutex_);
        // Set before closing, so that anything the session still reports is stopped in send.
        vanished_ = true;
    }
    closeSession(true);
}

void GuideSimulator::comeBack() {
    std::lock_guard lock(mutex_);
    // No session is reopened here; the next "init" starts one.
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

std::optional<platform::SocketAddress> GuideSimulator::visitorAddress() const {
    std::lock_guard lock(mutex_);
    return visitor_;
}

bool GuideSimulator::channelOpen() const {
    auto current = session();
    return current && current->channelOpen();
}

std::uint64_t GuideSimulator::channelBufferedAmount() const {
    auto current = session();
    return current ? current->bufferedAmount() : 0;
}

rtc::IceConnectionState GuideSimulator::iceState() const {
    auto current = session();
    // Closed when there is no session.
    return current ? current->iceState() : rtc::IceConnectionState::Closed;
}

int GuideSimulator::sessions() const {
    std::lock_guard lock(mutex_);
    // Counts openSession calls; a retried "init" does not add one.
    return sessions_;
}

std::uint64_t GuideSimulator::receivedAudioSamples() const {
    auto current = session();
    return current ? current->connection()->receivedAudioSamples() : 0;
}

}  // namespace guide
