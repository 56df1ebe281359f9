// A connection's life: its pipeline and webrtcbin, the signals handed to the WebRTC thread,
// candidates, data channels, connection states and closing. Sending is in
// peer_connection_send_codec.cpp, offers, answers and descriptions in
// peer_connection_descriptions.cpp.
#include "platform/webrtc/peer_connection_impl.h"

#include <nice/agent.h>

#include "platform/gst/audio_output.h"
#include "platform/gst/gst_runtime.h"
#include "platform/gst/locked_box.h"
#include "platform/log/log.h"
#include "platform/webrtc/data_channel_impl.h"
#include "platform/webrtc/gst_helpers.h"
#include "platform/webrtc/local_addresses.h"
#include "platform/webrtc/media.h"
#include "platform/webrtc/receive_chain.h"
#include "platform/webrtc/sdp_text.h"
#include "platform/webrtc/send_chain.h"

namespace platform::webrtc::detail {
namespace {

using Weak = std::weak_ptr<PeerConnectionImpl>;
using WeakBox = gst::LockedBox<Weak>;
using Clock = IceStateTracker::Clock;

constexpr guint kJitterBufferMs = 30;
constexpr guint kTickMs = 500;
constexpr std::size_t kMaxPendingCandidates = 256;

void post(std::function<void()> task) { gst::GstRuntime::instance().post(std::move(task)); }

void onIceConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    post([weak = WeakBox::from(data).get(), state = toIceState(state)] {
        if (auto self = weak.lock()) self->onStackIceState(state);
    });
}

void onSignalingStateChanged(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtc, "signaling-state", &state, nullptr);
    post([weak = WeakBox::from(data).get(), state = toSignalingState(state)] {
        if (auto self = weak.lock()) self->onSignalingState(state);
    });
}

void onGatheringStateChanged(GObject* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    post([weak = WeakBox::from(data).get(), state = toGatheringState(state)] {
        if (auto self = weak.lock()) self->onGatheringState(state);
    });
}

void onNegotiationNeededSignal(GstElement*, gpointer data) {
    post([weak = WeakBox::from(data).get()] {
        if (auto self = weak.lock()) self->onNegotiationNeeded();
    });
}

void onIceCandidateSignal(GstElement*, guint mlineIndex, gchar* candidate, gpointer data) {
    if (!candidate || !*candidate) return;  // end of candidates
    post([weak = WeakBox::from(data).get(), mlineIndex, text = std::string(candidate)] {
        if (auto self = weak.lock()) self->onLocalCandidate(static_cast<int>(mlineIndex), text);
    });
}

void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    // Wrapped here, on webrtcbin's thread, so that its message handlers are in place before the
    // first message is emitted.
    auto wrapped = DataChannelImpl::wrap(channel);
    post([weak = WeakBox::from(data).get(), wrapped] {
        if (auto self = weak.lock()) self->onRemoteChannel(wrapped);
    });
}

gboolean onTickSource(gpointer data) {
    post([weak = WeakBox::from(data).get()] {
        if (auto self = weak.lock()) self->onTick();
    });
    return G_SOURCE_CONTINUE;
}

}  // namespace

PeerConnectionImpl::PeerConnectionImpl(const Configuration& configuration)
    : configuration_(configuration), taps_(std::make_shared<StreamTaps>()) {
    taps_->remoteTrack = std::make_shared<RemoteAudioTrack>("remote-audio");
}

std::shared_ptr<PeerConnectionImpl> PeerConnectionImpl::create(const Configuration& configuration,
                                                               const MediaConstraints&) {
    gst::GstRuntime::instance();
    // Probed here, on the caller's thread, never on the streaming thread that builds the output.
    gst::hasDefaultSoundOutput();
    std::shared_ptr<PeerConnectionImpl> connection(new PeerConnectionImpl(configuration));
    connection->start();
    return connection;
}

void PeerConnectionImpl::start() {
    GstElement* webrtc = make("webrtcbin");
    if (!webrtc) return;
    pipeline_ = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc);
    webrtc_ = GST_ELEMENT(gst_object_ref(webrtc));
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 kJitterBufferMs, nullptr);
    for (const auto& server : configuration_.iceServers) {
        if (server.rfind("stun:", 0) == 0) {
            const std::string uri = "stun://" + server.substr(5);
            g_object_set(webrtc_, "stun-server", uri.c_str(), nullptr);
        }
    }

    GObject* ice = nullptr;
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    if (ice) {
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        std::vector<std::string> addresses = configuration_.localIceAddresses;
        // libnice leaves loopback out of its host candidates, and gathers only the addresses it is
        // given once it is given any: add loopback when that is the way to the remote side.
        if (configuration_.remoteIsLoopback || !hasNonLoopbackInterface()) {
            addresses.push_back("127.0.0.1");
        }
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No UPnP port mapping: it would announce us on the network for nothing on a LAN.
            g_object_set(agent, "upnp", FALSE, nullptr);
            for (const auto& text : addresses) {
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, text.c_str())) {
                    nice_agent_add_local_address(agent, &address);
                }
            }
            g_object_unref(agent);
        }
        g_object_unref(ice);
    }

    auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
        handlers_.push_back(g_signal_connect_data(instance, signal, callback,
                                                  new WeakBox(weak_from_this()),
                                                  WeakBox::destroyClosure, GConnectFlags(0)));
    };
    connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState));
    connect(webrtc_, "notify::signaling-state", G_CALLBACK(onSignalingStateChanged));
    connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(onGatheringStateChanged));
    connect(webrtc_, "on-negotiation-needed", G_CALLBACK(onNegotiationNeededSignal));
    connect(webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidateSignal));
    connect(webrtc_, "on-data-channel", G_CALLBACK(onDataChannelSignal));
    taps_->stopped = chainStopped();
    handlers_.push_back(decodeRemoteAudio(webrtc_, taps_, [weak = weak_from_this()] {
        // On a streaming thread: only hand over.
        post([weak] {
            if (auto self = weak.lock()) self->onRemoteAudio();
        });
    }));
    pipelineHandler_ = watchRemotePackets(pipeline_, taps_);

    GMainContext* context = gst::GstRuntime::instance().context();
    busWatch_ = attachBusWatch(pipeline_, context, chainStopped());

    tick_ = g_timeout_source_new(kTickMs);
    g_source_set_callback(tick_, onTickSource, new WeakBox(weak_from_this()), WeakBox::destroy);
    g_source_attach(tick_, context);

    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

PeerConnectionImpl::~PeerConnectionImpl() {
    close();
    if (webrtc_) gst_object_unref(webrtc_);
    if (pipeline_) gst_object_unref(pipeline_);
}

bool PeerConnectionImpl::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_ || !webrtc_;
}

std::shared_ptr<PeerConnectionObserver> PeerConnectionImpl::observer() const {
    std::lock_guard lock(mutex_);
    return observer_.lock();
}

void PeerConnectionImpl::setObserver(std::weak_ptr<PeerConnectionObserver> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void PeerConnectionImpl::addIceCandidate(const IceCandidate& candidate) {
    if (candidate.sdp.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !webrtc_) return;
        // Candidates that overtake the remote description wait for it.
        if (!remoteDescriptionSet_) {
            if (pendingCandidates_.size() < kMaxPendingCandidates) {
                pendingCandidates_.push_back(candidate);
            }
            return;
        }
    }
    std::string text = candidate.sdp;
    if (text.rfind("a=", 0) == 0) text.erase(0, 2);
    if (candidate.sdpMLineIndex < 0) return;
    auto index = static_cast<unsigned>(candidate.sdpMLineIndex);
    {
        // A candidate of a bundled section belongs to the transport of the group's first section.
        std::lock_guard lock(mutex_);
        if (index < carriers_.size()) index = carriers_[index];
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(index), text.c_str());
}

std::shared_ptr<DataChannel> PeerConnectionImpl::createDataChannel(const std::string& label,
                                                                   const DataChannelInit& init) {
    if (isClosed()) return nullptr;
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
                                              init.ordered, "negotiated", G_TYPE_BOOLEAN,
                                              init.negotiated, nullptr);
    if (init.id >= 0) gst_structure_set(options, "id", G_TYPE_INT, init.id, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel) return nullptr;
    auto wrapped = DataChannelImpl::wrap(channel);
    g_object_unref(channel);
    std::lock_guard lock(mutex_);
    channels_.push_back(wrapped);
    return wrapped;
}

std::vector<std::shared_ptr<RtpReceiver>> PeerConnectionImpl::receivers() const {
    std::lock_guard lock(mutex_);
    if (!hasAudioSection_) return {};
    return {std::make_shared<RtpReceiverImpl>(taps_->remoteTrack)};
}

IceConnectionState PeerConnectionImpl::iceConnectionState() const {
    std::lock_guard lock(mutex_);
    return tracker_.current();
}

std::optional<SessionDescription> PeerConnectionImpl::localDescription() const {
    std::lock_guard lock(mutex_);
    return localDescription_;
}

std::uint64_t PeerConnectionImpl::receivedAudioSamples() const {
    return taps_->receivedSamples.load();
}

void PeerConnectionImpl::close() {
    std::vector<std::shared_ptr<DataChannelImpl>> channels;
    std::vector<std::shared_ptr<SendChain>> chains;
    std::vector<unsigned long> handlers;
    GSource *busWatch = nullptr, *tick = nullptr;
    GstWebRTCDataChannel* placeholder = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        channels.swap(channels_);
        chains.swap(sendChains_);
        handlers.swap(handlers_);
        std::swap(busWatch, busWatch_);
        std::swap(tick, tick_);
        std::swap(placeholder, placeholder_);
        pendingCandidates_.clear();
    }
    {
        std::lock_guard lock(taps_->buildMutex);
        taps_->closing = true;
    }
    // Nothing of ours may run on the GLib thread while the pipeline stops: a latency
    // recalculation walking pads that the state change is freeing crashed there.
    for (GSource* source : {tick, busWatch}) {
        if (!source) continue;
        g_source_destroy(source);
        g_source_unref(source);
    }
    gst::GstRuntime::instance().drainContext();
    for (const auto& channel : channels) channel->detach();
    // The SCTP elements stop with the rest: stopping them on their own first left webrtcbin's
    // own tasks releasing what the state change had freed.
    // Blocks until webrtcbin's threads have stopped; never called on one of them, as no library
    // code runs there.
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    for (auto id : handlers) g_signal_handler_disconnect(webrtc_, id);
    if (pipelineHandler_) g_signal_handler_disconnect(pipeline_, pipelineHandler_);
    pipelineHandler_ = 0;
    if (placeholder) g_object_unref(placeholder);
    taps_->remoteTrack->detachValve();
    if (debugEnabled()) {
        log::writef(kLogCategory, log::Level::Debug, "closed; %llu frames of the remote voice played",
                    static_cast<unsigned long long>(taps_->receivedSamples.load()));
    }
    for (const auto& channel : channels) channel->reportClosed();
    post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onStackIceState(IceConnectionState::Closed);
    });
}

std::function<void(const std::string&)> PeerConnectionImpl::chainStopped() {
    // On a streaming thread or the GLib thread: only hand over.
    return [weak = weak_from_this()](const std::string& reason) {
        post([weak, reason] {
            if (auto self = weak.lock()) self->onChainStopped(reason);
        });
    };
}

void PeerConnectionImpl::onChainStopped(const std::string& reason) {
    std::vector<IceConnectionState> states;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        states = tracker_.onBroken();
    }
    // A stopped chain does not start again by itself, and one stopped by its caps would stop
    // the same way again: the connection is reported lost (disconnected, then failed) so that
    // its owner negotiates a new one, as after a network failure. A chain that stops reports
    // more than once (its end of stream, its element's error): every reason is logged.
    log::writef(kLogCategory, log::Level::Error, "a media chain stopped: %s%s", reason.c_str(),
                states.empty() ? "" : "; the connection failed");
    report(states);
}

void PeerConnectionImpl::report(const std::vector<IceConnectionState>& states) {
    if (states.empty()) return;
    if (auto target = observer()) {
        for (auto state : states) target->peerConnectionDidChangeIceConnectionState(state);
    }
}

void PeerConnectionImpl::onStackIceState(IceConnectionState state) {
    std::vector<IceConnectionState> states;
    {
        std::lock_guard lock(mutex_);
        if (closed_ && state != IceConnectionState::Closed) return;
        states = tracker_.onStackState(state, Clock::now());
    }
    report(states);
}

void PeerConnectionImpl::onTick() {
    std::vector<IceConnectionState> states;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const Clock::time_point last{std::chrono::nanoseconds(taps_->lastPacketNs.load())};
        states = tracker_.onTick(Clock::now(), last);
    }
    report(states);
}

void PeerConnectionImpl::onSignalingState(SignalingState state) {
    if (isClosed()) return;
    if (auto target = observer()) target->peerConnectionDidChangeSignalingState(state);
}

void PeerConnectionImpl::onGatheringState(IceGatheringState state) {
    if (isClosed()) return;
    if (auto target = observer()) target->peerConnectionDidChangeIceGatheringState(state);
}

void PeerConnectionImpl::onNegotiationNeeded() {
    if (isClosed()) return;
    if (auto target = observer()) target->peerConnectionShouldNegotiate();
}

void PeerConnectionImpl::onLocalCandidate(int mlineIndex, const std::string& candidate) {
    IceCandidate out;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const std::string& sdp = localDescription_ ? localDescription_->sdp : pendingLocalSdp_;
        out.sdpMid = midOfMediaLine(sdp, mlineIndex);
    }
    out.sdp = candidate;
    out.sdpMLineIndex = mlineIndex;
    if (auto target = observer()) target->peerConnectionDidGenerateIceCandidate(out);
}

void PeerConnectionImpl::onRemoteChannel(std::shared_ptr<DataChannelImpl> channel) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        channels_.push_back(channel);
    }
    if (auto target = observer()) target->peerConnectionDidOpenDataChannel(channel);
    // Whoever adopted the channel hears its state next, as with a channel that opens later.
    channel->announceState();
}

void PeerConnectionImpl::onRemoteAudio() {
    if (isClosed()) return;
    auto stream = std::make_shared<MediaStreamImpl>("remote");
    stream->addAudioTrack(taps_->remoteTrack);
    if (auto target = observer()) target->peerConnectionDidAddStream(stream);
}

}  // namespace platform::webrtc::detail
