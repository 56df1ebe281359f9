/*
 * Drives a visitor's signalling with one guide. connect opens a UDP socket, builds a muted local
 * audio stream, publishes both under mutex_, sends "init" to the guide and starts a retry timer.
 * Each tick resends init until the retry window runs out, then disconnects and posts
 * ReconnectError. Datagrams count only when they come from the guide's host. They pass through the
 * SignalInbox, which drops unusable offers and calls handleMessage through a weak pointer. Start
 * and stop become notifications or a deferred stop, and other types go to negotiation. disconnect
 * moves every live resource out under the lock and closes each one after releasing it.
 */
#include "signalling/communicator.h"

#include "platform/dispatch/main_loop.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/notification_names.h"
#include "signalling/signal_message.h"

namespace visitor {

using namespace platform::webrtc;
using platform::NotificationCenter;
using platform::json::Json;

namespace {

MediaConstraints makeConstraints() {
    MediaConstraints constraints;
    // The visitor receives audio from the guide and asks for no video.
    constraints.mandatory = {{"OfferToReceiveAudio", "true"}, {"OfferToReceiveVideo", "false"}};
    constraints.optional = {{"DtlsSrtpKeyAgreement", "true"}};
    return constraints;
}

void post(const char* name) { NotificationCenter::defaultCenter().post(name); }

}  // namespace

// An empty SDP is never usable. Any other SDP is usable only when the factory reports no problem
// with it as a remote offer.
bool Communicator::usableOffer(PeerConnectionFactory& factory, const std::string& sdp) {
    return !sdp.empty() && !factory.remoteOfferProblem(sdp);
}

// A null factory falls back to PeerConnectionFactory::create().
Communicator::Communicator(std::shared_ptr<PeerConnectionFactory> factory)
    : factory_(factory ? std::move(factory) : PeerConnectionFactory::create()),
      configuration_(),
      constraints_(makeConstraints()) {}

Communicator::~Communicator() = default;

// The constructor is private, so every communicator is shared-owned, which weak_from_this and
// shared_from_this in connect and startRetryTimer require.
std::shared_ptr<Communicator> Communicator::create(std::shared_ptr<PeerConnectionFactory> factory) {
    auto communicator = std::shared_ptr<Communicator>(new Communicator(std::move(factory)));
    std::weak_ptr<Communicator> weak = communicator;
    communicator->inbox_ = std::make_unique<SignalInbox>(
        [weak](signal_message::Received message, const platform::SocketAddress& from) {
            // The inbox belongs to the communicator, so it holds only a weak pointer. Messages
            // arriving after the communicator is destroyed are dropped.
            if (auto self = weak.lock()) self->handleMessage(std::move(message), from);
        },
        [factory = communicator->factory_](const signal_message::Received& message) {
            // Only offers are screened, and every other type passes.
            return message.type != signal_message::Type::Offer ||
                   usableOffer(*factory, platform::json::string(message.body, "message"));
        });
    return communicator;
}

ConnectionConfig Communicator::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Communicator::setConfig(const ConnectionConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
}

std::optional<Tour> Communicator::tour() const {
    std::lock_guard lock(mutex_);
    return tour_;
}

void Communicator::setTour(std::optional<Tour> tour) {
    std::lock_guard lock(mutex_);
    tour_ = std::move(tour);
}

// retryTick reads this on every tick, so the new window also applies to a connect already
// retrying.
void Communicator::setRetryWindowForTesting(double seconds) {
    std::lock_guard lock(mutex_);
    retryWindow_ = seconds;
}

void Communicator::connect(const std::string& ip) {
    // The socket is opened and the local stream built before anything is published, and both
    // are published in one step: a disconnect() on another thread sees either none of this
    // connect or all of it, never a stream without a socket.
    auto socket = platform::UdpSocket::create(weak_from_this());
    auto failed = listenForSignals(socket, 0);
    std::shared_ptr<MediaStream> stream;
    // When listening failed, no stream is built and the previous stream stays published.
    if (!failed) {
        stream = factory_->createLocalMediaStream(localStreamLabel);
        setupLocalAudio(stream);
    }
    std::shared_ptr<platform::UdpSocket> previous;  // released, not closed, as the socket goes
    std::shared_ptr<MediaStream> previousStream;    // peers that carry it keep it
    {
        std::lock_guard lock(mutex_);
        // The host and the new socket are published even when listening failed.
        tourIP_ = ip;
        tourHost_ = platform::normalizeHost(ip);
        previous = std::exchange(udpSocket_, socket);
        if (stream) {
            previousStream = std::exchange(localStream_, stream);
            // A new join retries again, also after a disconnect(): otherwise its first tick
            // would end it at once.
            retry_ = true;
        }
    }
    previous.reset();
    previousStream.reset();
    // A failed connect sends no init and starts no timer, and the facade learns of it through
    // StopTour.
    if (failed) {
        post(notification::StopTour);
        return;
    }
    // With no explicit address, the init goes to tourIP_ on udpPort.
    sendMessage(Json{{"type", "init"}}, nullptr, TagInit);
    startRetryTimer();
}

std::error_code Communicator::listenForSignals(const std::shared_ptr<platform::UdpSocket>& socket,
                                               std::uint16_t port) {
    if (!socket->isConnected()) {
        // An already connected socket is not bound again. A bind error is returned before anything
        // else is touched.
        if (auto ec = socket->bind(port)) return ec;
    }
    // The kernel's default buffer holds about a hundred datagrams: too few to ride out a burst of
    // junk without losing the guide's. Less than asked is still better than the default.
    (void)socket->setReceiveBufferSize(kReceiveBufferBytes);
    return socket->beginReceiving();
}

void Communicator::setupLocalAudio(const std::shared_ptr<MediaStream>& stream) {
    auto track = factory_->createAudioTrack(std::string(localStreamLabel) + "a0");
    // The track is created even without a stream, and then simply dropped.
    if (!stream) return;
    stream->addAudioTrack(track);
    // The visitor's microphone is never heard.
    auto tracks = stream->audioTracks();
    if (!tracks.empty()) tracks.front()->setEnabled(false);
}

void Communicator::startRetryTimer() {
    std::weak_ptr<Communicator> weak = weak_from_this();
    // A scheduled timer holds the communicator until the timer is invalidated.
    auto timer = platform::Timer::scheduledTimer(
        std::chrono::duration<double>(kRetryInterval),
        [self = shared_from_this()](platform::Timer&) { self->retryTick(); });
    std::shared_ptr<platform::Timer> previous;
    {
        std::lock_guard lock(mutex_);
        // A disconnect that ran between connect and here has cleared the socket. The new timer is
        // then invalidated at once instead of stored.
        if (udpSocket_) {
            previous = std::exchange(retryTimer_, timer);
            // The window is measured from the latest timer start, so each connect gets a fresh
            // 2700 s window.
            startRetryTimerTime_ = std::chrono::steady_clock::now();
        } else {
            previous = timer;  // disconnected meanwhile (a late rejoin): no timer starts
        }
    }
    if (previous) previous->invalidate();
}

void Communicator::retryTick() {
    bool keepTrying;
    {
        std::lock_guard lock(mutex_);
        // With no recorded start, elapsed counts as zero and only retry_ decides.
        auto elapsed = startRetryTimerTime_
                           ? std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                           *startRetryTimerTime_)
                                 .count()
                           : 0.0;
        // At the 2 s interval and the 2700 s window this gives about 1350 init attempts. A
        // disconnect, which clears retry_, stops them earlier.
        keepTrying = retry_ && elapsed < retryWindow_;
    }
    if (keepTrying) {
        post(notification::Reconnecting);
        sendMessage(Json{{"type", "init"}}, nullptr, TagInit);
    } else {
        // disconnect invalidates this very timer, so this is the last tick.
        disconnect();
        post(notification::ReconnectError);
    }
}

void Communicator::sendMessage(const Json& message, const platform::SocketAddress* to, long tag) {
    std::shared_ptr<platform::UdpSocket> socket;
    std::optional<std::string> host;
    {
        std::lock_guard lock(mutex_);
        socket = udpSocket_;
        host = tourIP_;
    }
    // Without a socket, or without a host when no address is given, the message is silently
    // dropped, as is one that fails to encode.
    if (!socket) return;
    auto datagram = signal_message::encode(message);
    if (!datagram) return;
    if (to) {
        socket->send(std::move(*datagram), *to, -1, tag);
    } else if (host) {
        socket->send(std::move(*datagram), *host, udpPort, -1, tag);
    }
}

bool Communicator::isFromGuide(const platform::SocketAddress& address) const {
    // Only the guide the join request went to may drive this visitor; the port is not compared.
    std::optional<std::string> expected;
    {
        std::lock_guard lock(mutex_);
        expected = tourHost_;
    }
    auto host = platform::numericHost(address);
    // A missing expected host or an address with no numeric host both reject the sender.
    return expected && host && *host == *expected;
}

void Communicator::udpSocketDidReceiveData(platform::UdpSocket&, const std::string& data,
                                           const platform::SocketAddress& fromAddress) {
    // The sender first: nothing from another host is expanded or parsed.
    if (!isFromGuide(fromAddress)) return;
    inbox_->take(data, fromAddress);
}

void Communicator::handleMessage(signal_message::Received message,
                                 const platform::SocketAddress& fromAddress) {
    if (!isFromGuide(fromAddress)) return;  // a connect to another guide came in between
    switch (message.type) {
        case signal_message::Type::Start:
            post(notification::StartTour);
            break;
        case signal_message::Type::Stop:
            stopAfterReceivedData();
            break;
        default:
            // Every type other than start and stop goes to the negotiation code.
            handleSignal(static_cast<int>(message.type), message.body, fromAddress);
            break;
    }
}

void Communicator::udpSocketDidClose(platform::UdpSocket&, std::optional<std::error_code>) {
    std::shared_ptr<platform::UdpSocket> socket;
    {
        std::lock_guard lock(mutex_);
        // After a disconnect, retry_ is false and a closing socket is left closed.
        if (!retry_) return;
        socket = udpSocket_;
    }
    // From now on the visitor's datagrams leave from the guide's port; a failure is ignored.
    if (socket) (void)listenForSignals(socket, udpPort);
}

void Communicator::disconnect() {
    std::shared_ptr<platform::Timer> timer;
    std::shared_ptr<platform::UdpSocket> socket;
    std::vector<std::shared_ptr<Peer>> peers;
    std::shared_ptr<MediaStream> stream;
    {
        std::lock_guard lock(mutex_);
        // Cleared first, so a close callback caused by the socket->close below does not listen
        // again.
        retry_ = false;
        timer = std::move(retryTimer_);
        // Reset explicitly so each field is left null whatever the moved-from state.
        retryTimer_.reset();
        socket = std::move(udpSocket_);
        udpSocket_.reset();
        peers = std::move(peers_);
        peers_.clear();
        stream = std::move(localStream_);
        localStream_.reset();
    }
    if (timer) timer->invalidate();
    if (socket) socket->close();
    // Peers are closed while the stream is still held, so each can drop it before its tracks are
    // removed.
    for (auto& peer : peers) closePeer(peer, stream);
    if (stream) {
        for (auto& track : stream->audioTracks()) stream->removeAudioTrack(track);
    }
}

void Communicator::closePeer(const std::shared_ptr<Peer>& peer,
                             const std::shared_ptr<MediaStream>& stream) {
    // The data channel goes first, then the shared local stream, then the connection itself.
    if (auto channel = peer->dataChannel()) channel->close();
    if (stream) peer->peerConnection()->removeStream(stream);
    peer->peerConnection()->close();
}

// The guide's audio is taken as the first receiver's track on the first peer, or null when either
// list is empty.
std::shared_ptr<AudioTrack> Communicator::getGuideMediaStream() const {
    std::shared_ptr<Peer> first;
    {
        std::lock_guard lock(mutex_);
        if (peers_.empty()) return nullptr;
        first = peers_.front();
    }
    auto receivers = first->peerConnection()->receivers();
    if (receivers.empty()) return nullptr;
    return receivers.front()->track();
}

std::vector<std::shared_ptr<Peer>> Communicator::peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
}

bool Communicator::retry() const {
    std::lock_guard lock(mutex_);
    return retry_;
}

bool Communicator::hasSocket() const {
    std::lock_guard lock(mutex_);
    return udpSocket_ != nullptr;
}

std::shared_ptr<platform::UdpSocket> Communicator::udpSocket() const {
    std::lock_guard lock(mutex_);
    return udpSocket_;
}

std::shared_ptr<MediaStream> Communicator::localStream() const {
    std::lock_guard lock(mutex_);
    return localStream_;
}

bool Communicator::retryTimerRunning() const {
    std::lock_guard lock(mutex_);
    // A stored timer that was invalidated reports false.
    return retryTimer_ && retryTimer_->isValid();
}

}  // namespace visitor
