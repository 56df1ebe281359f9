/*
 * Builds and drives a pair of in-process peer connections for tests: each Side bundles a
 * connection, its Recorder observer and one local audio stream. After makeVisitor and makeGuide,
 * link points each Recorder at the other connection so ICE candidates pass over directly.
 * negotiate then runs the offer/answer exchange, blocking on each asynchronous step through create
 * and apply. Recorder stores every state, candidate and message under one mutex and can send a
 * queued text once its watched channel opens. Tests poll its accessors with waitUntil.
 */
#include "peer_pair.h"

#include <future>
#include <sstream>
#include <thread>

namespace webrtctest {

// Records the candidate, then hands it to the linked connection outside the lock, so the other
// connection's call never runs under this recorder's mutex. Before link, or once the remote is
// gone, the candidate is only recorded and is never forwarded later.
void Recorder::peerConnectionDidGenerateIceCandidate(const rtc::IceCandidate& candidate) {
    {
        std::lock_guard lock(mutex_);
        candidates_.push_back(candidate);
    }
    if (auto other = remote.lock()) other->addIceCandidate(candidate);
}

void Recorder::peerConnectionDidChangeIceConnectionState(rtc::IceConnectionState state) {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
}

void Recorder::peerConnectionDidOpenDataChannel(std::shared_ptr<rtc::DataChannel> channel) {
    {
        std::lock_guard lock(mutex_);
        ++remoteChannels_;
    }
    watch(channel);
}

// weak_from_this needs this Recorder to be owned by a shared_ptr, as makeSide arranges. A later
// watch replaces the stored channel.
void Recorder::watch(const std::shared_ptr<rtc::DataChannel>& channel) {
    channel->setObserver(weak_from_this());
    std::lock_guard lock(mutex_);
    channel_ = channel;
}

void Recorder::sendOnOpen(std::string text) {
    std::lock_guard lock(mutex_);
    openMessage_ = std::move(text);
}

// The text is swapped out only when the channel reports Open, which leaves openMessage_ empty so
// the text is sent at most once. Other state changes leave it queued, and the send happens after
// unlocking.
void Recorder::dataChannelDidChangeState() {
    std::shared_ptr<rtc::DataChannel> channel;
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
        if (channel && channel->state() == rtc::DataChannelState::Open) text.swap(openMessage_);
    }
    if (text) channel->sendText(*text);
}

void Recorder::dataChannelDidReceiveMessage(rtc::Bytes data, bool isBinary) {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(std::move(data), isBinary);
}

std::vector<rtc::IceConnectionState> Recorder::states() const {
    std::lock_guard lock(mutex_);
    return states_;
}

std::vector<std::pair<rtc::Bytes, bool>> Recorder::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::shared_ptr<rtc::DataChannel> Recorder::channel() const {
    std::lock_guard lock(mutex_);
    return channel_;
}

std::vector<rtc::IceCandidate> Recorder::candidates() const {
    std::lock_guard lock(mutex_);
    return candidates_;
}

// Scans the whole history, so this stays true after the connection has moved on to another state.
bool Recorder::reached(rtc::IceConnectionState state) const {
    std::lock_guard lock(mutex_);
    for (auto s : states_) {
        if (s == state) return true;
    }
    return false;
}

int Recorder::channelsOpenedByRemote() const {
    std::lock_guard lock(mutex_);
    return remoteChannels_;
}

rtc::MediaConstraints visitorConstraints() {
    rtc::MediaConstraints constraints;
    constraints.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}};
    constraints.optional = {{"DtlsSrtpKeyAgreement", "true"}};
    return constraints;
}

// Both sides use the visitor constraints. The visitor's track is disabled through the stream right
// after being added, while the guide instead carries a tone track.
static Side makeSide(rtc::PeerConnectionFactory& factory, bool tone) {
    Side side;
    side.connection = factory.createPeerConnection({}, visitorConstraints());
    side.recorder = std::make_shared<Recorder>();
    side.connection->setObserver(side.recorder);
    side.stream = factory.createLocalMediaStream(tone ? "guide" : "ReroZurez");
    side.track = tone ? factory.createToneTrack("guidea0", 440.0)
                      : factory.createAudioTrack("ReroZureza0");
    side.stream->addAudioTrack(side.track);
    if (!tone) side.stream->audioTracks().front()->setEnabled(false);
    side.connection->addStream(side.stream);
    return side;
}

Side makeVisitor(rtc::PeerConnectionFactory& factory) { return makeSide(factory, false); }
Side makeGuide(rtc::PeerConnectionFactory& factory) { return makeSide(factory, true); }

// Call before negotiating, since candidates generated while remote is unset are not forwarded.
void link(Side& a, Side& b) {
    a.recorder->remote = b.connection;
    b.recorder->remote = a.connection;
}

// Returns null without touching the recorder when creation fails. Otherwise the first message
// waits in the recorder until the channel reports Open.
std::shared_ptr<rtc::DataChannel> openGuideChannel(Side& guide, std::string firstMessage) {
    auto channel = guide.connection->createDataChannel("ReroZurez data", {});
    if (!channel) return nullptr;
    guide.recorder->watch(channel);
    guide.recorder->sendOnOpen(std::move(firstMessage));
    return channel;
}

// Changes only audio sections, re-emitting every kept line with CRLF and dropping blank lines. For
// example, "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" becomes "m=audio 9 UDP/TLS/RTP/SAVPF 101", and its
// rtpmap lines collapse into one opus block.
std::string rewriteOffer(const std::string& sdp) {
    std::istringstream in(sdp);
    std::string line, out;
    // opusWritten is never reset, so only the first audio section gets the opus block.
    // bandwidthPending means b=AS:32 is still owed to the current section.
    bool audio = false, opusWritten = false, bandwidthPending = false;
    auto emit = [&](const std::string& text) { out += text + "\r\n"; };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.rfind("m=", 0) == 0) {
            audio = line.rfind("m=audio", 0) == 0;
            if (audio) {
                std::istringstream fields(line);
                std::string m, port, proto;
                fields >> m >> port >> proto;
                emit(m + " " + port + " " + proto + " 101");
                bandwidthPending = true;
                continue;
            }
        }
        if (audio) {
            // b=AS:32 is placed after any leading c= or i= lines; a line starting with b at that
            // spot is replaced rather than kept.
            if (bandwidthPending && line.rfind("c=", 0) != 0 && line.rfind("i=", 0) != 0) {
                emit("b=AS:32");
                bandwidthPending = false;
                if (line.rfind("b", 0) == 0) continue;
            }
            // Every original rtpmap is dropped, and the first one is replaced by payload 101's
            // opus block, matching the single payload left on the m= line.
            if (line.rfind("a=rtpmap:", 0) == 0) {
                if (!opusWritten) {
                    emit("a=rtpmap:101 opus/48000/2");
                    emit("a=fmtp:101 maxplaybackrate=8000; sprop-maxcapturerate=8000; "
                         "maxaveragebitrate=8000; maxptime=20");
                    emit("a=maxptime:20");
                    opusWritten = true;
                }
                continue;
            }
            if (line.rfind("a=fmtp:", 0) == 0 || line.rfind("a=rtcp-fb:", 0) == 0 ||
                line.rfind("a=maxptime:", 0) == 0) {
                continue;
            }
        }
        emit(line);
    }
    return out;
}

// The callback owns the promise through a shared_ptr, so a completion arriving after the 30 s
// timeout still has a promise to fulfil. On timeout, error gets "timeout" and nullopt is returned.
std::optional<rtc::SessionDescription> create(rtc::PeerConnection& connection, bool offer,
                                              rtc::Error* error) {
    auto result = std::make_shared<std::promise<std::pair<std::optional<rtc::SessionDescription>, rtc::Error>>>();
    auto future = result->get_future();
    auto done = [result](std::optional<rtc::SessionDescription> d, rtc::Error e) {
        result->set_value({std::move(d), std::move(e)});
    };
    if (offer) {
        connection.createOffer(visitorConstraints(), done);
    } else {
        connection.createAnswer(visitorConstraints(), done);
    }
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        if (error) *error = "timeout";
        return std::nullopt;
    }
    auto [description, failure] = future.get();
    if (error) *error = failure;
    return description;
}

rtc::Error apply(rtc::PeerConnection& connection, bool local, const rtc::SessionDescription& d) {
    auto result = std::make_shared<std::promise<rtc::Error>>();
    auto future = result->get_future();
    auto done = [result](rtc::Error e) { result->set_value(std::move(e)); };
    if (local) {
        connection.setLocalDescription(d, done);
    } else {
        connection.setRemoteDescription(d, done);
    }
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timeout";
    return future.get();
}

// Offer created, rewritten, set locally and then remotely, then the answer is created and set on
// both, so both sides apply the rewritten text. Any error testing true, or a missing description,
// stops with false.
bool negotiate(Side& offerer, Side& answerer,
               const std::function<std::string(const std::string&)>& rewrite) {
    auto offer = create(*offerer.connection, true);
    if (!offer) return false;
    if (rewrite) offer->sdp = rewrite(offer->sdp);
    if (apply(*offerer.connection, true, *offer)) return false;
    if (apply(*answerer.connection, false, *offer)) return false;
    auto answer = create(*answerer.connection, false);
    if (!answer) return false;
    if (apply(*answerer.connection, true, *answer)) return false;
    return !apply(*offerer.connection, false, *answer);
}

// Checks pred first, so an already-true condition returns at once. Otherwise it polls every 20 ms
// and may give up up to one sleep past the deadline.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace webrtctest
