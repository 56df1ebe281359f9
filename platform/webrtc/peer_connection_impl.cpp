#include "platform/webrtc/peer_connection_impl.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <cstdlib>

#include "platform/webrtc/data_channel_impl.h"
#include "platform/webrtc/gst_runtime.h"
#include "platform/webrtc/local_addresses.h"
#include "platform/webrtc/locked_box.h"
#include "platform/webrtc/media.h"
#include "platform/webrtc/sdp_text.h"

namespace platform::webrtc::detail {
namespace {

using Weak = std::weak_ptr<PeerConnectionImpl>;
using WeakBox = LockedBox<Weak>;
using TapsBox = LockedBox<std::shared_ptr<StreamTaps>>;
using Clock = IceStateTracker::Clock;

constexpr guint kJitterBufferMs = 30;
constexpr guint kTickMs = 500;
// Stream id of the silent negotiated channel that gives an offer its data section; far above the
// ids either side picks for channels it opens itself.
constexpr int kPlaceholderChannelId = 1001;
constexpr std::size_t kMaxPendingCandidates = 256;
constexpr int kSendCapsWaitMs = 3000;
constexpr int kDefaultPayloadType = 96;
constexpr const char* kSendCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
    "encoding-params=(string)2,payload=96";

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void post(std::function<void()> task) { GstRuntime::instance().post(std::move(task)); }

IceConnectionState toIceState(GstWebRTCICEConnectionState state) {
    switch (state) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
        default: return IceConnectionState::New;
    }
}

SignalingState toSignalingState(GstWebRTCSignalingState state) {
    switch (state) {
        case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPrAnswer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePrAnswer;
        default: return SignalingState::Stable;
    }
}

IceGatheringState toGatheringState(GstWebRTCICEGatheringState state) {
    switch (state) {
        case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::Gathering;
        case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::Complete;
        default: return IceGatheringState::New;
    }
}

GstWebRTCSDPType toGstType(SdpType type) {
    switch (type) {
        case SdpType::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
        case SdpType::PrAnswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
        case SdpType::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
        case SdpType::Rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

// The error a promise reply carries, if any.
std::optional<std::string> replyError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return "the request was dropped";
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return std::nullopt;
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "failed";
    g_clear_error(&error);
    return text;
}

struct DescriptionResult {
    bool offer = true;
    PeerConnection::DescriptionCompletion done;
};

struct DescriptionRequest : LockedBox<DescriptionResult> {
    using LockedBox::LockedBox;
    ~DescriptionRequest() {
        // A request webrtcbin dropped unanswered still completes, with an error.
        if (auto done = take().done) post([done] { done(std::nullopt, "cancelled"); });
    }
    static void destroy(gpointer data) { delete static_cast<DescriptionRequest*>(data); }
};

void onDescriptionCreated(GstPromise* promise, gpointer data) {
    auto request = static_cast<DescriptionRequest*>(data)->take();
    if (!request.done) return;
    std::optional<SessionDescription> result;
    Error error = replyError(promise);
    if (!error) {
        GstWebRTCSessionDescription* description = nullptr;
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply && gst_structure_get(reply, request.offer ? "offer" : "answer",
                                       GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr) &&
            description) {
            gchar* text = gst_sdp_message_as_text(description->sdp);
            result = SessionDescription{request.offer ? SdpType::Offer : SdpType::Answer,
                                        text ? text : ""};
            g_free(text);
            gst_webrtc_session_description_free(description);
        } else {
            error = "no description";
        }
    }
    post([done = std::move(request.done), result, error] { done(result, error); });
}

struct ApplyResult {
    Weak connection;
    bool local = true;
    SessionDescription description;
    PeerConnection::Completion done;
};

struct ApplyRequest : LockedBox<ApplyResult> {
    using LockedBox::LockedBox;
    ~ApplyRequest() {
        if (auto done = take().done) post([done] { done(std::string("cancelled")); });
    }
    static void destroy(gpointer data) { delete static_cast<ApplyRequest*>(data); }
};

void onApplyReply(GstPromise* promise, gpointer data) {
    auto request = static_cast<ApplyRequest*>(data)->take();
    if (!request.done) return;
    Error error = replyError(promise);
    post([request = std::move(request), error] {
        if (!error) {
            if (auto self = request.connection.lock()) {
                self->onDescriptionApplied(request.local, request.description);
            }
        }
        request.done(error);
    });
}

// The caps of the first codec of the first audio section, as webrtcbin reads an offer.
GstCaps* offeredAudioCaps(const std::string& text) {
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &sdp) != GST_SDP_OK || !sdp) return nullptr;
    GstCaps* caps = nullptr;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp) && !caps; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "audio") != 0 ||
            gst_sdp_media_formats_len(media) == 0) {
            continue;
        }
        const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
        caps = gst_sdp_media_get_caps_from_media(media, pt);
        if (!caps) break;
        caps = gst_caps_make_writable(caps);
        gst_sdp_media_attributes_to_caps(media, caps);
        for (guint j = 0; j < gst_caps_get_size(caps); ++j) {
            GstStructure* s = gst_caps_get_structure(caps, j);
            gst_structure_set_name(s, "application/x-rtp");
            // Keep the codec and its parameters; drop what describes the stream or the session.
            gst_structure_filter_and_map_in_place(
                s,
                [](GQuark field, GValue*, gpointer) -> gboolean {
                    const char* name = g_quark_to_string(field);
                    // The payload type and the offerer's "sprop-" facts about its own sending
                    // are no constraint on ours; webrtcbin checks our sender's caps against
                    // these preferences and rejects the section when they conflict.
                    return !g_str_has_prefix(name, "a-") && !g_str_has_prefix(name, "ssrc") &&
                           !g_str_has_prefix(name, "x-") && !g_str_has_prefix(name, "sprop-") &&
                           g_strcmp0(name, "payload") != 0 && g_strcmp0(name, "extmap") != 0;
                },
                nullptr);
        }
    }
    gst_sdp_message_free(sdp);
    return caps;
}

GstElement* make(const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (!element) g_printerr("webrtc: GStreamer element %s is missing\n", factory);
    return element;
}

bool debugEnabled() {
    static const bool enabled = std::getenv("ZZ_WEBRTC_DEBUG") != nullptr;
    return enabled;
}

gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_LATENCY:
            gst_bin_recalculate_latency(GST_BIN(data));
            break;
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_WARNING:
            if (debugEnabled()) {
                GError* error = nullptr;
                gchar* detail = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                    gst_message_parse_error(message, &error, &detail);
                } else {
                    gst_message_parse_warning(message, &error, &detail);
                }
                g_printerr("webrtc: %s: %s (%s)\n", GST_OBJECT_NAME(message->src),
                           error ? error->message : "", detail ? detail : "");
                g_clear_error(&error);
                g_free(detail);
            }
            break;
        default:
            break;
    }
    return G_SOURCE_CONTINUE;
}

GstPadProbeReturn onRemotePacket(GstPad*, GstPadProbeInfo*, gpointer data) {
    TapsBox::from(data).get()->lastPacketNs.store(nowNs());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        // S16LE stereo: four bytes per frame.
        TapsBox::from(data).get()->receivedSamples.fetch_add(gst_buffer_get_size(buffer) / 4);
    }
    return GST_PAD_PROBE_OK;
}

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory || g_strcmp0(gst_plugin_feature_get_name(factory), "nicesrc") != 0) return;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad) return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onRemotePacket, new TapsBox(TapsBox::from(data).get()), TapsBox::destroy);
    gst_object_unref(pad);
}

// webrtcbin matches an offer against the caps its sender announces: the payload type and the
// "sprop-" facts of our own encoder would make it answer receive-only to an offer that lists
// other values. The packets carry the payload type anyway, and webrtcbin holds the first buffer
// until negotiation is done, so caps sent later would come too late.
GstPadProbeReturn onSendCaps(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (!caps || gst_caps_get_size(caps) == 0) return GST_PAD_PROBE_OK;
    GstCaps* trimmed = gst_caps_copy(caps);
    gst_structure_remove_fields(gst_caps_get_structure(trimmed, 0), "payload",
                                "sprop-maxcapturerate", "sprop-stereo", nullptr);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_caps(trimmed);
    gst_caps_unref(trimmed);
    gst_event_unref(event);
    return GST_PAD_PROBE_OK;
}

struct PadTarget {
    std::shared_ptr<StreamTaps> taps;
    Weak connection;
};
using PadContext = LockedBox<PadTarget>;

// webrtcbin adds its output pad before data flows, often before the pad has caps: only audio is
// ever negotiated here, so a pad counts as opus audio unless its caps say otherwise.
bool isOpusAudio(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return true;
    bool opus = true;
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const char* encoding = gst_structure_get_string(s, "encoding-name");
        opus = !encoding || g_ascii_strcasecmp(encoding, "OPUS") == 0;
    }
    gst_caps_unref(caps);
    return opus;
}

// A remote stream appeared on webrtcbin (on its streaming thread): decode it into the output.
void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    const PadTarget context = PadContext::from(data).get();
    auto& taps = *context.taps;
    std::lock_guard lock(taps.buildMutex);
    if (taps.closing) return;
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!pipeline) return;

    if (!isOpusAudio(pad)) {
        GstElement* sink = make("fakesink");
        if (sink) {
            gst_bin_add(GST_BIN(pipeline), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
        }
        gst_object_unref(pipeline);
        return;
    }

    const char* output = std::getenv("ZZ_WEBRTC_AUDIO_SINK");
    const bool device = output && g_strcmp0(output, "auto") == 0;
    GstElement* chain[] = {make("rtpopusdepay"), make("opusdec"),  make("audioconvert"),
                           make("audioresample"), make("capsfilter"), make("valve"),
                           make(device ? "autoaudiosink" : "fakesink")};
    for (GstElement* element : chain) {
        if (element) continue;
        for (GstElement* other : chain) {
            if (other) gst_object_unref(gst_object_ref_sink(other));
        }
        gst_object_unref(pipeline);
        return;
    }
    GstElement *capsfilter = chain[4], *valve = chain[5], *sink = chain[6];
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2");
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (!device) g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);

    GstPad* countPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(countPad, GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio,
                      new TapsBox(context.taps), TapsBox::destroy);
    gst_object_unref(countPad);
    taps.remoteTrack->attachValve(std::make_shared<ElementRef>(valve));

    for (GstElement* element : chain) gst_bin_add(GST_BIN(pipeline), element);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1]) && debugEnabled()) {
            g_printerr("webrtc: cannot link receive element %zu\n", i);
        }
    }
    // Downstream first: a source that starts before its peers would push into flushing pads
    // and stop for good.
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
    GstPad* depayPad = gst_element_get_static_pad(chain[0], "sink");
    if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK && debugEnabled()) {
        g_printerr("webrtc: cannot link the received stream\n");
    }
    gst_object_unref(depayPad);
    gst_object_unref(pipeline);

    post([weak = context.connection] {
        if (auto self = weak.lock()) self->onRemoteAudio();
    });
}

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

struct PeerConnectionImpl::SendChain {
    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<ElementRef> volume;
    std::shared_ptr<ElementRef> payloader;
    GObject* transceiver = nullptr;
    GstPad* webrtcPad = nullptr;
    int payloadType = kDefaultPayloadType;  // guarded by the connection's mutex
    ~SendChain() {
        if (transceiver) g_object_unref(transceiver);
        if (webrtcPad) gst_object_unref(webrtcPad);
    }
};

PeerConnectionImpl::PeerConnectionImpl(const Configuration& configuration)
    : configuration_(configuration), taps_(std::make_shared<StreamTaps>()) {
    taps_->remoteTrack = std::make_shared<RemoteAudioTrack>("remote-audio");
}

std::shared_ptr<PeerConnectionImpl> PeerConnectionImpl::create(const Configuration& configuration,
                                                               const MediaConstraints&) {
    GstRuntime::instance();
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
    handlers_.push_back(g_signal_connect_data(
        webrtc_, "pad-added", G_CALLBACK(onPadAdded),
        new PadContext(PadTarget{taps_, weak_from_this()}), PadContext::destroyClosure,
        GConnectFlags(0)));
    pipelineHandler_ = g_signal_connect_data(
        pipeline_, "deep-element-added", G_CALLBACK(onDeepElementAdded),
        new TapsBox(taps_), TapsBox::destroyClosure, GConnectFlags(0));

    GMainContext* context = GstRuntime::instance().context();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    busWatch_ = gst_bus_create_watch(bus);
    g_source_set_callback(busWatch_, G_SOURCE_FUNC(onBusMessage), gst_object_ref(pipeline_),
                          gst_object_unref);
    g_source_attach(busWatch_, context);
    gst_object_unref(bus);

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

void PeerConnectionImpl::addStream(std::shared_ptr<MediaStream> stream) {
    if (!stream || isClosed()) return;
    for (const auto& track : stream->audioTracks()) buildSendChain(stream, track);
}

void PeerConnectionImpl::buildSendChain(const std::shared_ptr<MediaStream>& stream,
                                        const std::shared_ptr<AudioTrack>& track) {
    auto local = std::dynamic_pointer_cast<LocalAudioTrack>(track);
    if (!local) return;
    GstElement* chain[] = {make("audiotestsrc"), make("audioconvert"), make("audioresample"),
                           make("capsfilter"),   make("volume"),       make("opusenc"),
                           make("rtpopuspay")};
    for (GstElement* element : chain) {
        if (element) continue;
        for (GstElement* other : chain) {
            if (other) gst_object_unref(gst_object_ref_sink(other));
        }
        return;
    }
    GstElement *source = chain[0], *capsfilter = chain[3], *volume = chain[4], *encoder = chain[5],
               *payloader = chain[6];
    // 20 ms buffers, the packet time we announce.
    g_object_set(source, "is-live", TRUE, "samplesperbuffer", 960, nullptr);
    if (local->source() == LocalAudioTrack::Source::Tone) {
        gst_util_set_object_arg(G_OBJECT(source), "wave", "sine");
        g_object_set(source, "freq", local->frequencyHz(), "volume", 0.3, nullptr);
    } else {
        gst_util_set_object_arg(G_OBJECT(source), "wave", "silence");
    }
    // webrtcbin answers receive-only unless the sender matches the offer's opus/48000/2.
    GstCaps* caps = gst_caps_from_string("audio/x-raw,rate=48000,channels=2");
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(encoder, "bitrate", 32000, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");

    auto entry = std::make_shared<SendChain>();
    entry->stream = stream;
    entry->volume = std::make_shared<ElementRef>(volume);
    entry->payloader = std::make_shared<ElementRef>(payloader);
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            for (GstElement* element : chain) gst_object_unref(gst_object_ref_sink(element));
            return;
        }
        sendChains_.push_back(entry);
        hasAudioSection_ = true;
    }
    local->attachVolume(entry->volume);

    for (GstElement* element : chain) gst_bin_add(GST_BIN(pipeline_), element);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (sink) {
        g_object_get(sink, "transceiver", &entry->transceiver, nullptr);
        entry->webrtcPad = GST_PAD(gst_object_ref(sink));
    }
    if (entry->transceiver) {
        // An offer made before the first buffer reached webrtcbin would leave the audio out:
        // announce the codec up front.
        GstCaps* codec = gst_caps_from_string(kSendCaps);
        g_object_set(entry->transceiver, "codec-preferences", codec, nullptr);
        gst_caps_unref(codec);
    }
    GstPad* src = gst_element_get_static_pad(payloader, "src");
    if (src) gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSendCaps, nullptr, nullptr);
    if (sink && src) gst_pad_link(src, sink);
    if (src) gst_object_unref(src);
    if (sink) gst_object_unref(sink);
    // Downstream first: a source that starts before its peers would push into flushing pads
    // and stop for good.
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
}

void PeerConnectionImpl::removeStream(const std::shared_ptr<MediaStream>& stream) {
    std::vector<std::shared_ptr<SendChain>> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sendChains_.begin(); it != sendChains_.end();) {
            if ((*it)->stream == stream) {
                removed.push_back(*it);
                it = sendChains_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The chain stays in the pipeline until close, silenced: the stream is no longer carried.
    for (const auto& chain : removed) g_object_set(chain->volume->get(), "mute", TRUE, nullptr);
}

void PeerConnectionImpl::ensureOfferSections(const MediaConstraints& constraints) {
    bool addChannel = false, addAudio = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        // webrtcbin puts a data section into an offer only when a channel exists. A negotiated
        // channel sends no open message, so the remote side sees none of ours and the channel it
        // opens itself is the one both use.
        addChannel = channels_.empty() && !placeholder_;
        auto it = constraints.mandatory.find("OfferToReceiveAudio");
        addAudio = !hasAudioSection_ && it != constraints.mandatory.end() && it->second == "true";
        if (addAudio) hasAudioSection_ = true;
    }
    if (addChannel) {
        GstStructure* options =
            gst_structure_new("application/data-channel", "negotiated", G_TYPE_BOOLEAN, TRUE, "id",
                              G_TYPE_INT, kPlaceholderChannelId, nullptr);
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "placeholder", options, &channel);
        gst_structure_free(options);
        std::lock_guard lock(mutex_);
        if (placeholder_ || closed_) {
            if (channel) g_object_unref(channel);
        } else {
            placeholder_ = channel;
        }
    }
    if (addAudio) {
        GstCaps* caps = gst_caps_from_string(kSendCaps);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
        gst_caps_unref(caps);
        if (transceiver) gst_object_unref(transceiver);
    }
}

void PeerConnectionImpl::createOffer(const MediaConstraints& constraints,
                                     DescriptionCompletion done) {
    ensureOfferSections(constraints);
    createDescription(true, constraints, std::move(done));
}

void PeerConnectionImpl::createAnswer(const MediaConstraints& constraints,
                                      DescriptionCompletion done) {
    createDescription(false, constraints, std::move(done));
}

void PeerConnectionImpl::createDescription(bool offer, const MediaConstraints&,
                                           DescriptionCompletion done) {
    if (!done) return;
    if (isClosed()) {
        post([done = std::move(done)] { done(std::nullopt, "the connection is closed"); });
        return;
    }
    waitForSendCaps();
    auto* request = new DescriptionRequest(DescriptionResult{offer, std::move(done)});
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, request,
                                                           DescriptionRequest::destroy);
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerConnectionImpl::waitForSendCaps() {
    // webrtcbin leaves a sender that gets its caps only after the description was set blocked
    // for good, and matches offers against the caps it has seen: wait until every sender's caps
    // are there (a buffer or two, at most).
    std::vector<std::pair<GstPad*, int>> pads;
    {
        std::lock_guard lock(mutex_);
        for (const auto& chain : sendChains_) {
            if (chain->webrtcPad) {
                pads.emplace_back(GST_PAD(gst_object_ref(chain->webrtcPad)), chain->payloadType);
            }
        }
    }
    auto ready = [](GstPad* pad, int payloadType) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) return false;
        gst_caps_unref(caps);
        return payloadType > 0;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendCapsWaitMs);
    for (auto [pad, payloadType] : pads) {
        while (!ready(pad, payloadType) && Clock::now() < deadline) g_usleep(2000);
        if (debugEnabled() && !ready(pad, payloadType)) {
            g_printerr("webrtc: sender caps not ready for payload type %d\n", payloadType);
        }
        gst_object_unref(pad);
    }
}

void PeerConnectionImpl::setLocalDescription(const SessionDescription& description,
                                             Completion done) {
    setDescription(true, description, std::move(done));
}

void PeerConnectionImpl::setRemoteDescription(const SessionDescription& description,
                                              Completion done) {
    setDescription(false, description, std::move(done));
}

void PeerConnectionImpl::setDescription(bool local, const SessionDescription& description,
                                        Completion done) {
    if (!done) done = [](Error) {};
    auto fail = [&](std::string error) {
        post([done = std::move(done), error = std::move(error)] { done(error); });
    };
    if (isClosed()) return fail("the connection is closed");
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp) != GST_SDP_OK || !sdp) {
        if (sdp) gst_sdp_message_free(sdp);
        return fail("the session description cannot be parsed");
    }
    GstWebRTCSessionDescription* gstDescription =
        gst_webrtc_session_description_new(toGstType(description.type), sdp);
    if (local) {
        std::lock_guard lock(mutex_);
        pendingLocalSdp_ = description.sdp;
    }
    auto* request =
        new ApplyRequest(ApplyResult{weak_from_this(), local, description, std::move(done)});
    GstPromise* promise = gst_promise_new_with_change_func(onApplyReply, request,
                                                           ApplyRequest::destroy);
    g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description",
                          gstDescription, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDescription);
}

void PeerConnectionImpl::onDescriptionApplied(bool local, const SessionDescription& description) {
    std::vector<IceCandidate> pending;
    std::string localSdp;
    {
        std::lock_guard lock(mutex_);
        if (hasMediaLine(description.sdp, "audio")) hasAudioSection_ = true;
        if (local) {
            localDescription_ = description;
        } else {
            remoteDescriptionSet_ = true;
            pending.swap(pendingCandidates_);
        }
        if (localDescription_) localSdp = localDescription_->sdp;
    }
    for (const auto& candidate : pending) addIceCandidate(candidate);
    if (!local && description.type == SdpType::Offer) adoptOfferedAudioCodec(description.sdp);
    // Send with the payload type the session settled on (an offer may have been rewritten).
    if (!localSdp.empty()) applySendPayloadType(firstAudioPayloadType(localSdp));
}

void PeerConnectionImpl::adoptOfferedAudioCodec(const std::string& sdp) {
    // webrtcbin answers receive-only unless its sender's caps intersect the offered codec, and
    // they never do for an offer that sets other parameters than our payloader writes. Preferring
    // the offered codec itself, and sending with the offered payload type before the answer is
    // made, lets the answer send.
    GstCaps* caps = offeredAudioCaps(sdp);
    if (!caps) return;
    setSendCodec(caps, firstAudioPayloadType(sdp));
    gst_caps_unref(caps);
}

void PeerConnectionImpl::setSendCodec(GstCaps* preferences, int payloadType) {
    struct Target {
        GObject* transceiver;
        GstElement* payloader;
    };
    std::vector<Target> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& chain : sendChains_) {
            if (!chain->transceiver) continue;
            if (payloadType >= 96 && payloadType <= 127) chain->payloadType = payloadType;
            targets.push_back({G_OBJECT(g_object_ref(chain->transceiver)),
                               GST_ELEMENT(gst_object_ref(chain->payloader->get()))});
        }
    }
    for (const auto& target : targets) {
        GstCaps* caps = preferences ? gst_caps_ref(preferences) : nullptr;
        if (!caps) g_object_get(target.transceiver, "codec-preferences", &caps, nullptr);
        if (caps && payloadType >= 96 && payloadType <= 127) {
            // The payloader may only switch to a payload type the preferences allow.
            caps = gst_caps_make_writable(caps);
            gst_caps_set_simple(caps, "payload", G_TYPE_INT, payloadType, nullptr);
        }
        if (caps) {
            g_object_set(target.transceiver, "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
        }
        if (payloadType >= 96 && payloadType <= 127) {
            guint current = 0;
            g_object_get(target.payloader, "pt", &current, nullptr);
            if (current != static_cast<guint>(payloadType)) {
                g_object_set(target.payloader, "pt", static_cast<guint>(payloadType), nullptr);
            }
        }
        g_object_unref(target.transceiver);
        gst_object_unref(target.payloader);
    }
}

void PeerConnectionImpl::applySendPayloadType(int payloadType) {
    if (payloadType < 96 || payloadType > 127) return;
    setSendCodec(nullptr, payloadType);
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
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(candidate.sdpMLineIndex),
                          text.c_str());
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
    if (tick) {
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    for (const auto& channel : channels) channel->detach();
    // Blocks until webrtcbin's threads have stopped; never called on one of them, as no library
    // code runs there.
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (busWatch) {
        g_source_destroy(busWatch);
        g_source_unref(busWatch);
    }
    for (auto id : handlers) g_signal_handler_disconnect(webrtc_, id);
    if (pipelineHandler_) g_signal_handler_disconnect(pipeline_, pipelineHandler_);
    pipelineHandler_ = 0;
    if (placeholder) g_object_unref(placeholder);
    taps_->remoteTrack->detachValve();
    for (const auto& channel : channels) channel->reportClosed();
    post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onStackIceState(IceConnectionState::Closed);
    });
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
