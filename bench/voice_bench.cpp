// The guide's voice latency on loopback: impulse bursts are written into the guide's capture
// buffers, and the moment each one's first sample is rendered by a clock-synchronised sink at the
// visitor is noted (both sides in this process, one monotonic clock). A bare webrtcbin pair with
// default settings runs beside a pair set up as the adapter sets up its peers (its webrtcbin
// properties, encoder settings and receive chain). For each, the time the burst leaves the decoder
// is noted too, which splits the total into what lies before the decoder's output (capture
// buffer, encoder, network, jitter buffer, decoder) and what the synchronised sink holds (the
// receiving pipeline's latency). Medians over the bursts; a table, then one JSON line.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The adapter's jitter buffer, in milliseconds (peer_connection_impl.cpp).
constexpr int kAdapterJitterBufferMs = 30;
constexpr int kBurstEveryBuffers = 25;  // 20 ms buffers: a burst every 500 ms
constexpr int kBursts = 24;
constexpr int kWarmupBursts = 3;
constexpr int kThreshold = 4000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Variant {
    const char* name;
    bool adapterSettings;
    int webrtcLatencyMs;  // < 0: webrtcbin's default
    bool visitorSends;    // the visitor's own muted track in the receiving pipeline, as the adapter has it
};

// Times noted on streaming threads, read after the run.
struct Marks {
    std::mutex mutex;
    std::vector<std::int64_t> captured, decoded, rendered;
    void add(std::vector<std::int64_t>& list, std::int64_t at) {
        std::lock_guard lock(mutex);
        list.push_back(at);
    }
};

// Notes the first loud sample of each burst passing a pad.
struct Detector {
    Marks* marks;
    std::vector<std::int64_t>* list;
    bool inBurst = false;
    bool atRender = false;  // a sink's handoff: the buffer's first sample is being rendered now
    void feed(GstBuffer* buffer) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
        auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
        const std::size_t count = map.size / 2;
        std::size_t loud = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (std::abs(samples[i]) > kThreshold) {
                loud = i;
                break;
            }
        }
        gst_buffer_unmap(buffer, &map);
        if (loud == count) {
            inBurst = false;
            return;
        }
        if (inBurst) return;
        inBurst = true;
        // Stereo S16: the sample's frame, at 48 kHz, is rendered that long after the buffer start.
        std::int64_t at = nowNs();
        if (atRender) at += static_cast<std::int64_t>(loud / 2) * 1'000'000'000 / 48000;
        marks->add(*list, at);
    }
};

GstPadProbeReturn onCapture(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<std::pair<Marks*, int>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    if (++state->second % kBurstEveryBuffers != 0) return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        auto* samples = reinterpret_cast<std::int16_t*>(map.data);
        // A square wave at 1.2 kHz: plainly loud after opus.
        for (std::size_t i = 0; i < map.size / 2; ++i) samples[i] = ((i / 2) / 20) % 2 ? 16000 : -16000;
        gst_buffer_unmap(buffer, &map);
    }
    state->first->add(state->first->captured, nowNs());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) static_cast<Detector*>(data)->feed(buffer);
    return GST_PAD_PROBE_OK;
}

void onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    static_cast<Detector*>(data)->feed(buffer);
}

void addLoopback(GstElement* webrtc) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) return;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

struct Pair {
    Variant variant;
    GstElement* sendPipeline = nullptr;
    GstElement* receivePipeline = nullptr;
    GstElement* sender = nullptr;
    GstElement* receiver = nullptr;
    Marks marks;
    std::pair<Marks*, int> captureState{&marks, 0};
    Detector decodedDetector{&marks, &marks.decoded};
    Detector renderedDetector{&marks, &marks.rendered, false, true};
    std::atomic<bool> linked{false};
    GstElement* decoder = nullptr;  // owned by the receiving pipeline
    GstElement* sink = nullptr;
};

GstElement* make(const char* factory) {
    GstElement* e = gst_element_factory_make(factory, nullptr);
    if (!e) {
        std::fprintf(stderr, "missing element %s\n", factory);
        std::exit(2);
    }
    return e;
}

void onReceiverPad(GstElement* webrtc, GstPad* pad, gpointer data) {
    auto* pair = static_cast<Pair*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* depay = make("rtpopusdepay");
    GstElement* decoder = make("opusdec");
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* caps = make("capsfilter");
    GstCaps* c = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2");
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    GstElement* sink = make("fakesink");
    g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff", G_CALLBACK(onHandoff), &pair->renderedDetector);
    GstElement* chain[] = {depay, decoder, convert, resample, caps, sink};
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pair->receivePipeline), e);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstPad* decodedPad = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(decodedPad, GST_PAD_PROBE_TYPE_BUFFER, onDecoded, &pair->decodedDetector, nullptr);
    gst_object_unref(decodedPad);
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) gst_element_sync_state_with_parent(*it);
    GstPad* depayPad = gst_element_get_static_pad(depay, "sink");
    gst_pad_link(pad, depayPad);
    gst_object_unref(depayPad);
    (void)webrtc;
    pair->decoder = decoder;
    pair->sink = sink;
    pair->linked = true;
}

void onAnswer(GstPromise* promise, gpointer data) {
    auto* pair = static_cast<Pair*>(data);
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &answer, nullptr);
    gst_promise_unref(promise);
    g_signal_emit_by_name(pair->receiver, "set-local-description", answer, nullptr);
    g_signal_emit_by_name(pair->sender, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void onOffer(GstPromise* promise, gpointer data) {
    auto* pair = static_cast<Pair*>(data);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
    gst_promise_unref(promise);
    g_signal_emit_by_name(pair->sender, "set-local-description", offer, nullptr);
    g_signal_emit_by_name(pair->receiver, "set-remote-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    g_signal_emit_by_name(pair->receiver, "create-answer", nullptr,
                          gst_promise_new_with_change_func(onAnswer, pair, nullptr));
}

void onNegotiationNeeded(GstElement* webrtc, gpointer data) {
    g_signal_emit_by_name(webrtc, "create-offer", nullptr,
                          gst_promise_new_with_change_func(onOffer, data, nullptr));
}

void onSenderCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    g_signal_emit_by_name(static_cast<Pair*>(data)->receiver, "add-ice-candidate", mline, candidate);
}
void onReceiverCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    g_signal_emit_by_name(static_cast<Pair*>(data)->sender, "add-ice-candidate", mline, candidate);
}

void configure(GstElement* webrtc, const Variant& v) {
    if (v.adapterSettings)
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (v.webrtcLatencyMs >= 0) g_object_set(webrtc, "latency", guint(v.webrtcLatencyMs), nullptr);
    addLoopback(webrtc);
}

struct Result {
    double totalMs = 0, decodedMs = 0, pipelineLatencyMs = 0;
    double upstreamOfSinkMs = 0;  // the latency reported up to the decoder's output: jitter buffer
    double sinkDeadlineMs = 0;    // what the sink adds for its own processing
    std::size_t bursts = 0;
};

// The latest capture before each detection (bursts are far further apart than any latency).
std::vector<double> delays(const std::vector<std::int64_t>& captured, const std::vector<std::int64_t>& seen) {
    std::vector<double> out;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        auto it = std::upper_bound(captured.begin(), captured.end(), seen[i]);
        if (it == captured.begin()) continue;
        if (static_cast<std::size_t>(it - captured.begin()) <= kWarmupBursts) continue;
        out.push_back((seen[i] - *(it - 1)) / 1e6);
    }
    return out;
}

// A live 20 ms silence source encoded as opus into webrtcbin; returns the raw caps filter.
GstElement* addSendChain(GstElement* pipeline, GstElement* webrtc, const Variant& v) {
    GstElement* source = make("audiotestsrc");
    g_object_set(source, "is-live", TRUE, "samplesperbuffer", 960, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "wave", "silence");
    GstElement* rawCaps = make("capsfilter");
    GstCaps* c = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2");
    g_object_set(rawCaps, "caps", c, nullptr);
    gst_caps_unref(c);
    GstElement* convert = make("audioconvert");
    GstElement* resample = make("audioresample");
    GstElement* encoder = make("opusenc");
    if (v.adapterSettings) {
        g_object_set(encoder, "bitrate", 32000, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    }
    GstElement* payloader = make("rtpopuspay");
    GstElement* rtpCaps = make("capsfilter");
    c = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=96,clock-rate=48000");
    g_object_set(rtpCaps, "caps", c, nullptr);
    gst_caps_unref(c);
    GstElement* chain[] = {source, rawCaps, convert, resample, encoder, payloader, rtpCaps};
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline), e);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) gst_element_link(chain[i], chain[i + 1]);
    gst_element_link(rtpCaps, webrtc);
    return rawCaps;
}

Result run(const Variant& v) {
    auto pair = std::make_unique<Pair>();
    pair->variant = v;
    pair->sendPipeline = gst_pipeline_new("guide");
    pair->receivePipeline = gst_pipeline_new("visitor");
    pair->sender = make("webrtcbin");
    pair->receiver = make("webrtcbin");
    gst_bin_add(GST_BIN(pair->sendPipeline), pair->sender);
    gst_bin_add(GST_BIN(pair->receivePipeline), pair->receiver);
    configure(pair->sender, v);
    configure(pair->receiver, v);

    GstElement* rawCaps = addSendChain(pair->sendPipeline, pair->sender, v);
    GstPad* capturePad = gst_element_get_static_pad(rawCaps, "src");
    gst_pad_add_probe(capturePad, GST_PAD_PROBE_TYPE_BUFFER, onCapture, &pair->captureState, nullptr);
    gst_object_unref(capturePad);

    if (v.visitorSends) addSendChain(pair->receivePipeline, pair->receiver, v);
    g_signal_connect(pair->sender, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), pair.get());
    g_signal_connect(pair->sender, "on-ice-candidate", G_CALLBACK(onSenderCandidate), pair.get());
    g_signal_connect(pair->receiver, "on-ice-candidate", G_CALLBACK(onReceiverCandidate), pair.get());
    g_signal_connect(pair->receiver, "pad-added", G_CALLBACK(onReceiverPad), pair.get());

    gst_element_set_state(pair->receivePipeline, GST_STATE_PLAYING);
    gst_element_set_state(pair->sendPipeline, GST_STATE_PLAYING);

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kBursts * kBurstEveryBuffers * 20 + 15000);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(pair->marks.mutex);
            if (pair->marks.rendered.size() >= kBursts) break;
        }
        g_usleep(50000);
    }
    Result result;
    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(pair->receivePipeline, query)) {
        gboolean live;
        GstClockTime min, max;
        gst_query_parse_latency(query, &live, &min, &max);
        result.pipelineLatencyMs = min / 1e6;
    }
    gst_query_unref(query);
    if (pair->linked) {
        GstPad* decoded = gst_element_get_static_pad(pair->decoder, "src");
        query = gst_query_new_latency();
        if (gst_pad_query(decoded, query)) {
            gboolean live;
            GstClockTime min, max;
            gst_query_parse_latency(query, &live, &min, &max);
            result.upstreamOfSinkMs = min / 1e6;
        }
        gst_query_unref(query);
        gst_object_unref(decoded);
        guint64 deadline = 0;
        g_object_get(pair->sink, "processing-deadline", &deadline, nullptr);
        result.sinkDeadlineMs = deadline / 1e6;
    }
    gst_element_set_state(pair->sendPipeline, GST_STATE_NULL);
    gst_element_set_state(pair->receivePipeline, GST_STATE_NULL);
    gst_object_unref(pair->sendPipeline);
    gst_object_unref(pair->receivePipeline);

    std::lock_guard lock(pair->marks.mutex);
    auto total = delays(pair->marks.captured, pair->marks.rendered);
    result.totalMs = median(total);
    result.decodedMs = median(delays(pair->marks.captured, pair->marks.decoded));
    result.bursts = total.size();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    const Variant bare{"bare webrtcbin (defaults)", false, -1, false};
    const Variant adapter{"adapter settings", true, kAdapterJitterBufferMs, true};
    std::printf("%-28s %13s %12s %14s %12s %12s %7s\n", "guide's voice, loopback", "capture->sink",
                "->decoded", "sink latency", "of it: jb", "sink dl", "bursts");
    Result r[2];
    const Variant* variants[2] = {&bare, &adapter};
    for (int i = 0; i < 2; ++i) {
        r[i] = run(*variants[i]);
        std::printf("%-28s %10.1f ms %9.1f ms %11.1f ms %9.1f ms %9.1f ms %7zu\n", variants[i]->name,
                    r[i].totalMs, r[i].decodedMs, r[i].pipelineLatencyMs, r[i].upstreamOfSinkMs,
                    r[i].sinkDeadlineMs, r[i].bursts);
    }
    const double ratio = r[0].totalMs > 0 ? r[1].totalMs / r[0].totalMs : 0;
    std::printf("%-28s %10.2f\n", "ratio adapter/bare", ratio);
    std::printf("{\"voice_bare_ms\":%.1f,\"voice_adapter_ms\":%.1f,\"voice_ratio\":%.3f,"
                "\"voice_bare_sink_latency_ms\":%.1f,\"voice_adapter_sink_latency_ms\":%.1f}\n",
                r[0].totalMs, r[1].totalMs, ratio, r[0].pipelineLatencyMs, r[1].pipelineLatencyMs);
    return r[0].bursts && r[1].bursts ? 0 : 1;
}
