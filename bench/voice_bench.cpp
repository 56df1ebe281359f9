// The guide's voice on loopback, through the visitor library's own receive chain, beside bare
// webrtcbin pairs measured in the same run. Impulse bursts are written into the guide's 20 ms
// capture buffers (the guide simulator's send chain, through a test hook on its capture source;
// every other buffer is made silent), and the moment each burst's first loud sample is rendered
// by the visitor's clock-synchronised null sink is noted (a handoff on that sink, added through
// the same hook); both sides in this process, one monotonic clock. Both negotiation modes, several
// sessions each, medians over all bursts. Then, in every session, a 32 MiB picture arrives on
// the same transport: the visitor's jitter buffer counts packets lost and late, the namespace's
// UDP receive-buffer drops are read, the guide's received reports give the fraction lost the
// visitor claims, and the longest gap between rendered buffers is noted. The bare pairs: one with
// webrtcbin's defaults, one set up as the adapter sets up its peers. A table, then one JSON line.
// Then, when Debian's `pulseaudio` is installed, the same sessions again in a process of their
// own (`voice_bench --sound-server`), with the library playing on a private PulseAudio server's
// null sink through its real device sink: the bursts are detected on the sink's monitor, and
// their delay is given for the first two seconds of each session's voice and for after them.
#define GST_USE_UNSTABLE_API
#include <gst/base/gstbasesink.h>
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
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "Visitor/rero_zurez_visitor.h"
#include "facade/facade_state.h"
#include "guide_simulator.h"
#include "platform/bundle/bundle.h"
#include "platform/plist/plist.h"
#include "platform/text/base64.h"
#include "platform/webrtc/media.h"
#include "signalling/communicator.h"
#include "sound_server.h"
#include "support/test_support.h"
#include "tools/guide/chunk_message.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace rtc = platform::webrtc;

// The adapter's jitter buffer, in milliseconds (peer_connection_impl.cpp).
constexpr int kAdapterJitterBufferMs = 30;
constexpr int kBurstEveryBuffers = 15;  // 20 ms buffers: a burst every 300 ms
constexpr int kBursts = 12;             // per session, of which the first few are left out
// On a sound server: enough bursts for the first two seconds and some after them.
constexpr int kSoundServerBursts = 30;
// Splits each sound-server timeline into early and settled delays, measured in seconds since the
// session's first rendered burst.
constexpr double kStartUpSeconds = 2.0;
// Raised to kSoundServerBursts by measureAtSoundServer before its sessions run. runLibrary waits
// for this many rendered detections.
int burstsPerSession = kBursts;
// delays() drops a detection when its latest capture is one of the first two captures.
constexpr int kWarmupBursts = 2;
constexpr auto kPictureDeadline = std::chrono::seconds(30);  // the transfer takes a few seconds
int sessions = 5;  // each session negotiates anew; argv[1] changes the count

// Same steady clock as in sound_server.cpp, so marks from the recorder and from probes share one
// base.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Upper median: with an even count it takes the higher of the two middle values, e.g. {1,2,3,4}
// gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// adapterSettings switches on max-bundle, unsynchronised send elements, 32 kbit/s voice opus, a 10
// ms sink processing deadline and the reordered receive chain.
struct Variant {
    const char* name;
    bool adapterSettings;
    int webrtcLatencyMs;  // < 0: webrtcbin's default
    bool visitorSends;    // the visitor's own muted track in the receiving pipeline, as the adapter has it
};

// Times noted on streaming threads, read after the run.
struct Marks {
    // One lock guards all three lists. add runs on streaming threads, while readers take the mutex
    // themselves.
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
    // Notes only the first loud buffer of a burst, while inBurst is clear; any buffer with nothing
    // loud clears it. At a render point, the loud sample's frame offset is added: sample 480 is
    // frame 240, which adds 5 ms.
    void feed(GstBuffer* buffer) {
        std::size_t count = 0;
        const std::size_t loud = bench::firstLoudSample(buffer, &count);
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

// state->second counts capture buffers. Every 15th one (the 15th, 30th, …) is overwritten with a
// burst, and its time is noted in captured.
GstPadProbeReturn onCapture(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* state = static_cast<std::pair<Marks*, int>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    if (++state->second % kBurstEveryBuffers != 0) return GST_PAD_PROBE_OK;
    // make_writable may return a copy, so the probe's data is pointed at it; otherwise downstream
    // would receive the unmodified buffer.
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        auto* samples = reinterpret_cast<std::int16_t*>(map.data);
        // A square wave at 1.2 kHz: plainly loud after opus.
        for (std::size_t i = 0; i < map.size / 2; ++i) samples[i] = ((i / 2) / 20) % 2 ? 16000 : -16000;
        gst_buffer_unmap(buffer, &map);
    }
    // delays() and timeline() binary-search this list, so they rely on it growing in time order.
    state->first->add(state->first->captured, nowNs());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) static_cast<Detector*>(data)->feed(buffer);
    return GST_PAD_PROBE_OK;
}

// With sync=TRUE, the fakesink emits handoff when the buffer is due at the clock. That moment is
// the render time the Detector adds its offset to.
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

// Only source pads carry received media. It builds depayloader, decoder, conversion, caps and a
// synchronised fakesink. In the adapter order the caps filter sits right after opusdec, so
// decoding already yields 48 kHz stereo S16.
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
    // As the adapter: decoded at the output's rate, rendered 10 ms after the jitter buffer's latency.
    if (pair->variant.adapterSettings) g_object_set(sink, "processing-deadline", guint64(10 * GST_MSECOND), nullptr);
    GstElement* plain[] = {depay, decoder, convert, resample, caps, sink};
    GstElement* adapter[] = {depay, decoder, caps, convert, resample, sink};
    GstElement** chain = pair->variant.adapterSettings ? adapter : plain;
    // Both orderings hold the same six elements, so std::size(plain) bounds either one.
    for (std::size_t i = 0; i < std::size(plain); ++i) gst_bin_add(GST_BIN(pair->receivePipeline), chain[i]);
    for (std::size_t i = 0; i + 1 < std::size(plain); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstPad* decodedPad = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(decodedPad, GST_PAD_PROBE_TYPE_BUFFER, onDecoded, &pair->decodedDetector, nullptr);
    gst_object_unref(decodedPad);
    // States are synced from the sink backwards, so each element is running before the one
    // upstream can push into it.
    for (std::size_t i = std::size(plain); i-- > 0;) gst_element_sync_state_with_parent(chain[i]);
    GstPad* depayPad = gst_element_get_static_pad(depay, "sink");
    // The webrtcbin pad is linked last, once the whole chain is running, so the first buffers have
    // somewhere to go.
    gst_pad_link(pad, depayPad);
    gst_object_unref(depayPad);
    (void)webrtc;
    pair->decoder = decoder;
    pair->sink = sink;
    // run() reads decoder and sink only after it sees linked set, which happens last.
    pair->linked = true;
}

// gst_structure_get hands out a copy of the answer, so the promise can be released first; the copy
// is freed after both sides have applied it.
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

// Signalling happens in process: the offer is applied to both webrtcbins directly, then the
// receiver's answer is requested, which continues in onAnswer.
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

// Connected only on the sender, so in the bare pairs the sender always makes the offer.
void onNegotiationNeeded(GstElement* webrtc, gpointer data) {
    g_signal_emit_by_name(webrtc, "create-offer", nullptr,
                          gst_promise_new_with_change_func(onOffer, data, nullptr));
}

// Candidates are passed straight across to the other webrtcbin, with no signalling channel.
void onSenderCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    g_signal_emit_by_name(static_cast<Pair*>(data)->receiver, "add-ice-candidate", mline, candidate);
}
void onReceiverCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    g_signal_emit_by_name(static_cast<Pair*>(data)->sender, "add-ice-candidate", mline, candidate);
}

// As the adapter: webrtcbin's send path does not hold packets until the pipeline's latency passed.
void onBareElement(GstElement* element) {
    // Elements without a factory get an empty name, which matches neither factory.
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? gst_plugin_feature_get_name(factory) : "";
    if (g_strcmp0(name, "clocksync") == 0 || g_strcmp0(name, "nicesink") == 0)
        g_object_set(element, "sync", FALSE, nullptr);
}

// deep-element-added fires for elements added anywhere inside webrtcbin. A bin added with children
// already inside is also walked recursively, so those children are handled too.
void onBareDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    onBareElement(element);
    if (!GST_IS_BIN(element)) return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        onBareElement(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// latency is webrtcbin's receive jitter-buffer latency in ms; a negative value leaves the default.
void configure(GstElement* webrtc, const Variant& v) {
    if (v.adapterSettings) {
        g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        g_signal_connect(webrtc, "deep-element-added", G_CALLBACK(onBareDeepElementAdded), nullptr);
    }
    if (v.webrtcLatencyMs >= 0) g_object_set(webrtc, "latency", guint(v.webrtcLatencyMs), nullptr);
    addLoopback(webrtc);
}

struct Result {
    std::vector<double> total, decoded;
    double pipelineLatencyMs = 0;
    double upstreamOfSinkMs = 0;  // the latency reported up to the decoder's output: jitter buffer
    double sinkDeadlineMs = 0;    // what the sink adds for its own processing
};

// The latest capture before each detection (bursts are far further apart than any latency).
std::vector<double> delays(const std::vector<std::int64_t>& captured, const std::vector<std::int64_t>& seen) {
    // Example: captures at 0, 300 and 600 ms and a detection at 650 ms. upper_bound gives position
    // 3, which is above kWarmupBursts, so a 50 ms delay is kept. A detection at 320 ms gives
    // position 2 and is dropped. Detections before any capture are skipped.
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
    // 960 samples at the caps' 48 kHz make 20 ms buffers, which is the unit kBurstEveryBuffers
    // counts in.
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
    // The caps filter's src pad carries raw 48 kHz stereo S16, the format onCapture's writer
    // assumes.
    return rawCaps;
}

Result run(const Variant& v) {
    // Kept on the heap at a fixed address, because every signal handler and probe holds a raw
    // pointer into it.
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

    // 12 bursts × 15 buffers × 20 ms = 3.6 s of bursts, plus 15 s for negotiation and ICE: 18.6 s
    // in all.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kBursts * kBurstEveryBuffers * 20 + 15000);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(pair->marks.mutex);
            // Counts every detection, warm-up included; delays() drops the warm-up ones
            // afterwards.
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
        // The latency query on the decoder's output reports only the latency upstream of it,
        // mostly the jitter buffer.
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
    // Both pipelines are stopped before the marks are read, so no streaming thread appends while
    // the delays are computed.
    gst_element_set_state(pair->sendPipeline, GST_STATE_NULL);
    gst_element_set_state(pair->receivePipeline, GST_STATE_NULL);
    gst_object_unref(pair->sendPipeline);
    gst_object_unref(pair->receivePipeline);

    std::lock_guard lock(pair->marks.mutex);
    result.total = delays(pair->marks.captured, pair->marks.rendered);
    result.decoded = delays(pair->marks.captured, pair->marks.decoded);
    return result;
}

// ---- The library: the visitor library joined to the guide simulator, both in this process.

using guide::Negotiation;

struct Stats {
    std::uint64_t pushed = 0, lost = 0, late = 0;
};

// The jitter buffers' counts in a pipeline (the visitor's: one).
Stats jitterStats(GstElement* pipeline) {
    // Sums the counters of every rtpjitterbuffer found recursively; a null pipeline gives zeros.
    // Callers subtract a reading taken before from one taken after.
    Stats stats;
    if (!pipeline) return stats;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(factory), "rtpjitterbuffer") == 0) {
            GstStructure* s = nullptr;
            g_object_get(element, "stats", &s, nullptr);
            if (s) {
                guint64 pushed = 0, lost = 0, late = 0;
                gst_structure_get_uint64(s, "num-pushed", &pushed);
                gst_structure_get_uint64(s, "num-lost", &lost);
                gst_structure_get_uint64(s, "num-late", &late);
                stats.pushed += pushed;
                stats.lost += lost;
                stats.late += late;
                gst_structure_free(s);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return stats;
}

// The largest "fraction lost" in the receiver reports a pipeline's RTP sessions have received.
double reportedFractionLost(GstElement* pipeline) {
    // rb-fractionlost is the 8-bit fraction from the RTCP receiver report, so 64 becomes 0.25.
    // Only sources that have a report count, and the largest across all rtpsession elements wins.
    double worst = 0;
    if (!pipeline) return worst;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(factory), "rtpsession") == 0) {
            GstStructure* s = nullptr;
            g_object_get(element, "stats", &s, nullptr);
            const GValue* sources = s ? gst_structure_get_value(s, "source-stats") : nullptr;
            if (sources && G_VALUE_HOLDS_BOXED(sources)) {  // a GValueArray
                // GValueArray is deprecated in GLib, but the stats structure still delivers
                // source-stats as one.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                auto* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
                for (guint i = 0; array && i < array->n_values; ++i) {
                    const GValue* v = g_value_array_get_nth(array, i);
                    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
                    const GstStructure* source = gst_value_get_structure(v);
                    gboolean haveReport = FALSE;
                    guint fraction = 0;
                    gst_structure_get_boolean(source, "have-rb", &haveReport);
                    if (haveReport && gst_structure_get_uint(source, "rb-fractionlost", &fraction))
                        worst = std::max(worst, fraction / 256.0);
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
            if (s) gst_structure_free(s);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return worst;
}

// Datagrams this network namespace dropped because a socket's receive buffer was full.
std::uint64_t udpReceiveBufferDrops() {
    // The Udp: header line is followed by a Udp: values line, and names pair with counts by
    // position. If RcvbufErrors is absent, the result is 0.
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header)) {
        if (header.rfind("Udp:", 0) != 0) continue;
        std::getline(snmp, values);
        std::istringstream names(header), counts(values);
        std::string name, count;
        while (names >> name && counts >> count) {
            if (name == "RcvbufErrors") return std::stoull(count);
        }
    }
    return 0;
}

// Voice packets on the way from the guide's payloader to the visitor's transport, matched by
// sequence number (an SRTP packet's header is in the clear), while `recording` holds.
struct Transit {
    // The probes are added with no user data, so they share this one global. sent maps sequence
    // number to send time; each matched arrival removes its entry and may raise longestMs.
    std::atomic<bool> recording{false};
    std::mutex mutex;
    std::map<int, std::int64_t> sent;
    double longestMs = 0;
};
Transit transit;

std::optional<int> rtpSequence(GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return std::nullopt;
    std::optional<int> seq;
    // RTP version 2, and not an RTCP packet type (200-204 with the marker bit read as part of it).
    const bool rtp = map.size > 12 && (map.data[0] & 0xc0) == 0x80 &&
                     !((map.data[1] & 0x7f) >= 72 && (map.data[1] & 0x7f) <= 76);
    // Sequence bytes are big-endian at offsets 2 and 3, giving 0 to 65535, so numbers wrap and a
    // new send replaces an older one under the same key.
    if (rtp) seq = (map.data[2] << 8) | map.data[3];
    gst_buffer_unmap(buffer, &map);
    return seq;
}

GstPadProbeReturn onPayloaded(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !transit.recording) return GST_PAD_PROBE_OK;
    if (auto seq = rtpSequence(buffer)) {
        std::lock_guard lock(transit.mutex);
        // Recorded only while recording is set. A repeated sequence number overwrites the older
        // time.
        transit.sent[*seq] = nowNs();
    }
    return GST_PAD_PROBE_OK;
}

void noteArrival(GstBuffer* buffer, std::int64_t at) {
    auto seq = rtpSequence(buffer);
    if (!seq) return;
    std::lock_guard lock(transit.mutex);
    auto it = transit.sent.find(*seq);
    // An arrival with no recorded send is ignored. A matched entry is erased, so the same packet
    // is measured only once.
    if (it == transit.sent.end()) return;
    transit.longestMs = std::max(transit.longestMs, (at - it->second) / 1e6);
    transit.sent.erase(it);
}

GstPadProbeReturn onTransportReceived(GstPad*, GstPadProbeInfo* info, gpointer) {
    if (!transit.recording) return GST_PAD_PROBE_OK;
    // One arrival time is used for every packet in a buffer list.
    const std::int64_t at = nowNs();
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; list && i < gst_buffer_list_length(list); ++i) noteArrival(gst_buffer_list_get(list, i), at);
    } else if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        noteArrival(buffer, at);
    }
    return GST_PAD_PROBE_OK;
}

// A probe on a pad of every element of this factory in the pipeline.
void probeEach(GstElement* pipeline, const char* factoryName, const char* padName, GstPadProbeCallback callback) {
    // The probe catches single buffers and buffer lists. It is never removed, so callbacks gate
    // themselves on transit.recording.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(factory), factoryName) == 0) {
            if (GstPad* pad = gst_element_get_static_pad(element, padName)) {
                gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                  callback, nullptr, nullptr);
                gst_object_unref(pad);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// One output sink of the library's receive chains, watched through its handoff (the moment a
// buffer is rendered).
struct OutputTap {
    const rtc::AudioTrack* track = nullptr;
    GstElement* sink = nullptr;  // a reference of ours
    Detector detector;
    std::atomic<bool> measuringGaps{false};
    std::mutex mutex;
    // nextPts is the end of the previous buffer, or -1 before the first one; the longest values
    // are in nanoseconds.
    std::int64_t nextPts = -1, longestLate = 0, longestHole = 0;
};

void onLibraryHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    static_cast<OutputTap*>(data)->detector.feed(buffer);
}

// A gap in what the output plays: a buffer that reaches the sink after the moment it was due
// (the sink plays nothing meanwhile), or a stretch of the timeline no buffer covers.
GstPadProbeReturn onOutputBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // Missing durations are taken as 20 ms. due is base time + running time + the sink's latency,
    // the clock time a synchronised sink renders at; late is now minus due.
    auto* tap = static_cast<OutputTap*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    const auto pts = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
    const std::int64_t duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 20'000'000;
    std::int64_t late = 0;
    GstClock* clock = gst_element_get_clock(tap->sink);
    GstEvent* segmentEvent = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (clock && segmentEvent) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(segmentEvent, &segment);
        const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (GST_CLOCK_TIME_IS_VALID(running)) {
            const auto due = static_cast<std::int64_t>(gst_element_get_base_time(tap->sink) + running +
                                                       gst_base_sink_get_latency(GST_BASE_SINK(tap->sink)));
            late = static_cast<std::int64_t>(gst_clock_get_time(clock)) - due;
        }
    }
    if (segmentEvent) gst_event_unref(segmentEvent);
    if (clock) gst_object_unref(clock);
    std::lock_guard lock(tap->mutex);
    // Example: the previous buffer ends at 120 ms and this one starts at 160 ms, a 40 ms hole.
    // Overlaps and early buffers are negative and never raise the maxima, which start at 0.
    const std::int64_t hole = tap->nextPts >= 0 ? pts - tap->nextPts : 0;
    // Tracked even while gaps are not measured, so the first measured hole has a correct
    // reference.
    tap->nextPts = pts + duration;
    if (tap->measuringGaps.load()) {
        tap->longestLate = std::max(tap->longestLate, late);
        tap->longestHole = std::max(tap->longestHole, hole);
    }
    return GST_PAD_PROBE_OK;
}

// What one session's chains showed; kept until the process ends, as late callbacks may still
// reach it.
struct LibrarySession {
    Marks marks;
    std::pair<Marks*, int> captureState{&marks, 0};
    std::mutex mutex;
    std::vector<std::unique_ptr<OutputTap>> outputs;
    GstElement* guidePipeline = nullptr;  // a reference of ours
};

std::mutex currentMutex;
// The session that library callbacks attribute marks to. runLibrary sets it at the start and
// clears it at the end, and callbacks ignore null.
LibrarySession* current = nullptr;

LibrarySession* currentSession() {
    std::lock_guard lock(currentMutex);
    return current;
}

// The guide simulator's voice is the tone track; every capture buffer of it becomes silence but
// for the bursts, so that only the bursts are loud.
GstPadProbeReturn onGuideCapture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // Each burst goes through onCapture, which does its own counting. Every other buffer is
    // counted and zeroed, which is silence for S16, so bursts keep the same 15-buffer cadence.
    auto* state = static_cast<std::pair<Marks*, int>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    if ((state->second + 1) % kBurstEveryBuffers == 0) return onCapture(pad, info, data);
    ++state->second;
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    gst_buffer_memset(buffer, 0, 0, gst_buffer_get_size(buffer));
    return GST_PAD_PROBE_OK;
}

void installWatch() {
    auto watch = std::make_shared<rtc::detail::ChainWatch>();
    // Probes only tone-source local tracks. The source's parent is kept, with the reference
    // gst_object_get_parent returns, as the session's guidePipeline; only the first one is kept.
    watch->capture = [](const rtc::AudioTrack& track, GstPad* pad) {
        auto* local = dynamic_cast<const rtc::detail::LocalAudioTrack*>(&track);
        LibrarySession* session = currentSession();
        if (!session || !local || local->source() != rtc::detail::LocalAudioTrack::Source::Tone) return;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onGuideCapture, &session->captureState, nullptr);
        GstElement* source = gst_pad_get_parent_element(pad);
        std::lock_guard lock(session->mutex);
        if (source && !session->guidePipeline)
            session->guidePipeline = GST_ELEMENT(gst_object_get_parent(GST_OBJECT(source)));
        if (source) gst_object_unref(source);
    };
    watch->output = [](const rtc::AudioTrack& track, GstElement* sink) {
        LibrarySession* session = currentSession();
        // Sinks without signal-handoffs, such as device sinks, get no tap; on a sound server their
        // bursts come from the recorder.
        if (!session || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "signal-handoffs")) return;
        auto tap = std::make_unique<OutputTap>();
        tap->track = &track;
        // The tap owns this reference. The session is never freed, so the handoff's user data
        // stays valid.
        tap->sink = GST_ELEMENT(gst_object_ref(sink));
        tap->detector = Detector{&session->marks, &session->marks.rendered, false, true};
        g_object_set(sink, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(onLibraryHandoff), tap.get());
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onOutputBuffer, tap.get(), nullptr);
            gst_object_unref(pad);
        }
        std::lock_guard lock(session->mutex);
        session->outputs.push_back(std::move(tap));
    };
    rtc::detail::setChainWatch(std::move(watch));
}

struct DelegateMarks : ReroZurezVisitorDelegate {
    std::atomic<bool> connected{false}, picture{false};
    void tourConnected(const Tour&) override { connected = true; }
    void tourSlideReceived(const TourSlide& slide) override {
        if (slide.assetBinary) picture = true;
    }
};

struct PictureFigures {
    Stats stats;
    std::uint64_t udpDrops = 0;
    double longestGapMs = 0, longestLateMs = 0, longestHoleMs = 0, longestTransitMs = 0, reportedLost = 0,
           seconds = 0;
};

struct LibraryResult {
    std::vector<double> delays;
    // Every rendered burst: seconds since the session's first one, and its delay in ms.
    std::vector<std::pair<double, double>> timeline;
    double pipelineLatencyMs = 0, sinkDeadlineMs = 0;
    std::optional<PictureFigures> picture;
};

const char* modeName(Negotiation mode) {
    return mode == Negotiation::GuideOffers ? "guide offers" : "visitor offers";
}

// The latest capture before each detection, with the detection's time since the first one.
std::vector<std::pair<double, double>> timeline(const std::vector<std::int64_t>& captured,
                                                const std::vector<std::int64_t>& seen) {
    // Unlike delays(), no warm-up is dropped. Times count from the first detection: detections at
    // 5.0 s and 7.3 s give 0 and 2.3.
    std::vector<std::pair<double, double>> out;
    for (std::int64_t at : seen) {
        auto it = std::upper_bound(captured.begin(), captured.end(), at);
        if (it == captured.begin()) continue;
        out.emplace_back((at - seen.front()) / 1e9, (at - *(it - 1)) / 1e6);
    }
    return out;
}

// `soundServer`: the visitor plays on a device sink, which has no tap of ours; the bursts are
// noted by whoever records what the device played.
LibraryResult runLibrary(Negotiation mode, int index, const std::vector<std::string>* picture,
                         bool soundServer = false) {
    LibraryResult result;
    auto* session = new LibrarySession;  // see LibrarySession
    {
        std::lock_guard lock(currentMutex);
        current = session;
    }
    guide::GuideOptions options;
    // Each index gets its own loopback host, so consecutive sessions do not collide. The main run
    // uses indices 0 upward; the sound-server run uses 50 upward.
    options.host = testsupport::uniqueLoopbackHost(100 + index);
    options.negotiation = mode;
    auto sim = guide::GuideSimulator::create(options);
    // A true return from start is treated as a failure to bind.
    if (sim->start()) throw std::runtime_error("guide cannot bind " + options.host);
    auto marks = std::make_shared<DelegateMarks>();
    ReroZurezVisitor::setDelegate(marks);
    ReroZurezVisitor::connectToIp(options.host);
    if (!testsupport::waitFor([&] { return sim->channelOpen(); }, 60s))
        throw std::runtime_error(std::string("no channel, ") + modeName(mode));
    for (auto& message : guide::chunkMessages("tourData", R"({"id":"bench","name":"Bench"})"))
        sim->sendText(message);
    // The result is not checked: the session goes on even if tourConnected never arrives.
    testsupport::waitFor([&] { return marks->connected.load(); }, 60s);
    // The slide the picture belongs to, once the visitor has joined.
    for (auto& message : guide::chunkMessages("tourSlide", R"({"id":"bench-slide","title":"Slide"})"))
        sim->sendText(message);

    // The visitor's output: the one whose track is the guide's voice at the visitor.
    OutputTap* visitor = nullptr;
    // Matches the tap whose track is the communicator's guide stream. Output sinks can appear
    // before that stream is known, so this is polled.
    auto findVisitor = [&] {
        auto communicator = visitor::currentCommunicator();
        auto track = communicator ? communicator->getGuideMediaStream() : nullptr;
        std::lock_guard lock(session->mutex);
        for (auto& tap : session->outputs)
            if (track && tap->track == track.get()) visitor = tap.get();
        return visitor != nullptr;
    };
    // On a sound server, visitor stays null, so the latency query and the picture phase are
    // skipped.
    if (!soundServer) testsupport::waitFor(findVisitor, 30s);
    // The timeout is bursts × 300 ms + 10 s: 13.6 s for 12 bursts, 19 s for 30.
    testsupport::waitFor(
        [&] {
            std::lock_guard lock(session->marks.mutex);
            return session->marks.rendered.size() >= static_cast<std::size_t>(burstsPerSession);
        },
        std::chrono::milliseconds(burstsPerSession * kBurstEveryBuffers * 20 + 10000));
    // Holds a reference to the sink's parent until it is released after the picture phase.
    GstElement* pipeline = visitor ? GST_ELEMENT(gst_object_get_parent(GST_OBJECT(visitor->sink))) : nullptr;
    if (pipeline) {
        GstQuery* query = gst_query_new_latency();
        if (gst_element_query(pipeline, query)) {
            gboolean live;
            GstClockTime min, max;
            gst_query_parse_latency(query, &live, &min, &max);
            result.pipelineLatencyMs = min / 1e6;
        }
        gst_query_unref(query);
        guint64 deadline = 0;
        g_object_get(visitor->sink, "processing-deadline", &deadline, nullptr);
        result.sinkDeadlineMs = deadline / 1e6;
    }
    {
        std::lock_guard lock(session->marks.mutex);
        result.delays = delays(session->marks.captured, session->marks.rendered);
        result.timeline = timeline(session->marks.captured, session->marks.rendered);
    }

    if (picture && visitor && pipeline) {
        PictureFigures figures;
        const Stats before = jitterStats(pipeline);
        const std::uint64_t dropsBefore = udpReceiveBufferDrops();
        GstElement* guidePipeline = nullptr;
        {
            std::lock_guard lock(session->mutex);
            if (session->guidePipeline) guidePipeline = GST_ELEMENT(gst_object_ref(session->guidePipeline));
        }
        // Probes go on here, after the voice delays were read, and only record while
        // transit.recording is set.
        probeEach(pipeline, "nicesrc", "src", onTransportReceived);
        if (guidePipeline) probeEach(guidePipeline, "rtpopuspay", "src", onPayloaded);
        {
            std::lock_guard lock(transit.mutex);
            transit.sent.clear();
            transit.longestMs = 0;
        }
        transit.recording = true;
        visitor->measuringGaps = true;
        const auto start = steady_clock::now();
        for (auto& message : *picture) sim->sendText(message);
        const auto deadline = start + kPictureDeadline;
        auto sample = [&] { figures.reportedLost = std::max(figures.reportedLost, reportedFractionLost(guidePipeline)); };
        // Each pump runs the main loop for 50 ms. sample keeps the largest fraction lost seen
        // across polls.
        while (!marks->picture && steady_clock::now() < deadline) {
            testsupport::pump(50ms);
            sample();
        }
        figures.seconds = duration<double>(steady_clock::now() - start).count();
        // Packets held back while the picture arrived are counted once they are due; receiver
        // reports follow every few seconds.
        for (auto until = steady_clock::now() + 6s; steady_clock::now() < until;) {
            testsupport::pump(50ms);
            sample();
        }
        visitor->measuringGaps = false;
        transit.recording = false;
        {
            std::lock_guard lock(transit.mutex);
            figures.longestTransitMs = transit.longestMs;
        }
        const Stats after = jitterStats(pipeline);
        // Counters are cumulative per element, so the differences cover the picture window only.
        figures.stats = {after.pushed - before.pushed, after.lost - before.lost, after.late - before.late};
        figures.udpDrops = udpReceiveBufferDrops() - dropsBefore;
        {
            std::lock_guard lock(visitor->mutex);
            figures.longestLateMs = visitor->longestLate / 1e6;
            figures.longestHoleMs = visitor->longestHole / 1e6;
            figures.longestGapMs = std::max(figures.longestLateMs, figures.longestHoleMs);
        }
        // -1 marks a picture not received within kPictureDeadline; main counts these as missing.
        if (!marks->picture) figures.seconds = -1;
        if (guidePipeline) gst_object_unref(guidePipeline);
        result.picture = figures;
    }
    if (pipeline) gst_object_unref(pipeline);

    ReroZurezVisitor::disconnect();
    ReroZurezVisitor::setDelegate(nullptr);
    sim->stop();
    // Gives pending callbacks time to run before current is cleared. Later ones find no session
    // but still point at live, unfreed taps.
    testsupport::pump(200ms);
    {
        std::lock_guard lock(currentMutex);
        current = nullptr;
    }
    return result;
}

std::vector<std::string> pictureMessages(std::size_t bytes) {
    // The fixed seed gives the same bytes on every run. Base64 turns 33,554,432 bytes into
    // 44,739,244 characters before chunking.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(bytes);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return guide::chunkMessages("tourSlideImage", platform::text::base64Encode(data));
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: with p = 0.9 and 11 values, 0.9 × 10 + 0.5 = 9.5 truncates to index 9.
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// The library's voice on a real sound server (see the top of this file). 0 when measured or when
// there is no sound server to measure at.
int measureAtSoundServer() {
    // Probes the registry for a factory without creating an element, releasing the reference it
    // gets.
    auto has = [](const char* factory) {
        GstElementFactory* found = gst_element_factory_find(factory);
        if (found) gst_object_unref(found);
        return found != nullptr;
    };
    if (!has("pulsesink") || !has("pulsesrc")) {
        std::printf("\nno sound server measured: GStreamer's pulseaudio plugin is not installed\n");
        return 0;
    }
    auto server = bench::SoundServer::start();
    if (!server) {
        std::printf("\nno sound server measured: pulseaudio is not installed or did not start\n");
        return 0;
    }
    // Before anything probes the default output.
    setenv("PULSE_SERVER", server->address().c_str(), 1);
    setenv("ZZ_AUDIO_SINK", "auto", 1);
    burstsPerSession = kSoundServerBursts;
    // Detections between sessions have no current session and are dropped.
    auto recorder = bench::BurstRecorder::start(server->monitor(), [](std::int64_t at) {
        if (LibrarySession* session = currentSession()) session->marks.add(session->marks.rendered, at);
    });
    if (!recorder) {
        std::printf("\ncannot record the sound server's monitor\n");
        // This returns 1, unlike the missing-plugin and missing-server cases, which return 0
        // because nothing was measured.
        return 1;
    }
    const Negotiation modes[] = {Negotiation::GuideOffers, Negotiation::VisitorOffers};
    std::vector<double> early[2], settled[2], sessionMedians[2];
    for (int s = 0; s < sessions; ++s) {
        for (int m = 0; m < 2; ++m) {
            // Alternates which mode runs first in each round: at s = 0 guide offers first, at s =
            // 1 visitor offers first.
            const int k = (m + s) % 2;
            // Host indices start at 50 and run 50 + 2s + m, e.g. s = 2, m = 1 gives 55.
            auto r = runLibrary(modes[k], 50 + s * 2 + m, nullptr, true);
            std::vector<double> after;
            for (auto [at, delay] : r.timeline) {
                (at < kStartUpSeconds ? early[k] : settled[k]).push_back(delay);
                if (at >= kStartUpSeconds) after.push_back(delay);
            }
            // Per-session medians use only delays after the first two seconds.
            sessionMedians[k].push_back(median(after));
        }
    }
    auto most = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    auto least = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); };
    std::printf("\nguide's voice, capture buffer -> the monitor of a PulseAudio null sink the library plays on\n"
                "(pulsesink); %d sessions per mode, a burst every %d ms, the first %.0f s of each session's voice\n"
                "and after\n",
                sessions, kBurstEveryBuffers * 20, kStartUpSeconds);
    std::printf("%-16s %7s %7s %6s | %7s %7s %7s %6s %16s\n", "mode", "median", "max", "bursts", "median",
                "p90", "max", "bursts", "session medians");
    std::string json = "{\"sound_server_sessions\":" + std::to_string(sessions);
    auto add = [&](const std::string& key, double value) {
        char text[96];
        std::snprintf(text, sizeof text, ",\"%s\":%.3f", key.c_str(), value);
        json += text;
    };
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
        std::printf("%-16s %4.1f ms %4.1f ms %6zu | %4.1f ms %4.1f ms %4.1f ms %6zu %7.1f-%4.1f ms\n", modeName(modes[k]),
                    median(early[k]), most(early[k]), early[k].size(), median(settled[k]), percentile(settled[k], 0.9),
                    most(settled[k]), settled[k].size(), least(sessionMedians[k]), most(sessionMedians[k]));
        const std::string key = k == 0 ? "guide_offers" : "visitor_offers";
        add("sound_server_" + key + "_first_2s_median_ms", median(early[k]));
        add("sound_server_" + key + "_first_2s_max_ms", most(early[k]));
        add("sound_server_" + key + "_after_2s_median_ms", median(settled[k]));
        add("sound_server_" + key + "_after_2s_max_ms", most(settled[k]));
        // Success needs at least one settled burst in each mode.
        ok = ok && !settled[k].empty();
    }
    std::printf("%s}\n", json.c_str());
    // Stops recording here. server, declared earlier, is destroyed after it when the function
    // returns.
    recorder.reset();
    return ok ? 0 : 1;
}

// Runs this benchmark's sound-server part in a process of its own: the library picks its sound
// output once per process.
int measureAtSoundServerApart(const char* self) {
    // Re-executes this binary through /proc/self/exe with --sound-server and the session count.
    // Returns the child's exit code: 127 if exec failed, 1 if fork or wait failed or the child did
    // not exit normally.
    const std::string count = std::to_string(sessions);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execl("/proc/self/exe", self, "--sound-server", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    // gst_init removes GStreamer's own options from argv first. --sound-server is then shifted
    // off, so argv[1] is the session count in either mode.
    gst_init(&argc, &argv);
    const bool soundServerOnly = argc > 1 && std::string(argv[1]) == "--sound-server";
    if (soundServerOnly) {
        --argc;
        ++argv;
    }
    // atoi gives 0 for text that is not a number, and the count is clamped to at least 1.
    if (argc > 1) sessions = std::max(1, std::atoi(argv[1]));
    testsupport::TempDir app;
    // The library reads its bundle from this temporary folder, so the path is set before any
    // session.
    platform::plist::writeFile(app.path() / "Info.plist", {{"CFBundleIdentifier", "com.rerozurez.bench"},
                                                           {"CFBundleShortVersionString", "1.0"},
                                                           {"CFBundleVersion", "1"}});
    platform::Bundle::setMainBundlePath(app.path());
    // Installed before any session, so the hooks see every chain the library builds.
    installWatch();
    if (soundServerOnly) return measureAtSoundServer();
    const auto picture = pictureMessages(32u << 20);

    const Variant bare{"bare webrtcbin (defaults)", false, -1, false};
    const Variant configured{"bare, set up as the adapter", true, kAdapterJitterBufferMs, true};
    const Negotiation modes[] = {Negotiation::GuideOffers, Negotiation::VisitorOffers};
    std::vector<double> bareTotal, configuredTotal, configuredDecoded, library[2];
    std::vector<double> sessionMedians[2];
    double bareLatency = 0, configuredLatency = 0, libraryLatency[2] = {0, 0}, libraryDeadline[2] = {0, 0};
    std::vector<PictureFigures> pictures[2];
    auto append = [](std::vector<double>& to, const std::vector<double>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    for (int s = 0; s < sessions; ++s) {
        for (int m = 0; m < 2; ++m) {
            // Alternates mode order per round as in measureAtSoundServer; host indices run 0 to
            // 2·sessions − 1.
            auto r = runLibrary(modes[(m + s) % 2], s * 2 + m, &picture);
            const int k = (m + s) % 2;
            append(library[k], r.delays);
            sessionMedians[k].push_back(median(r.delays));
            // Overwritten each session, so the table shows the last session's values.
            libraryLatency[k] = r.pipelineLatencyMs;
            libraryDeadline[k] = r.sinkDeadlineMs;
            if (r.picture) pictures[k].push_back(*r.picture);
        }
        auto c = run(configured);
        append(configuredTotal, c.total);
        append(configuredDecoded, c.decoded);
        configuredLatency = c.pipelineLatencyMs;
        if (s < 2) {  // the defaults are far off; two sessions show it
            auto b = run(bare);
            append(bareTotal, b.total);
            bareLatency = b.pipelineLatencyMs;
        }
    }

    const double configuredMs = median(configuredTotal);
    std::printf("guide's voice, capture buffer -> rendered at the visitor, loopback; medians of all bursts\n");
    std::printf("%-36s %10s %8s %14s %22s\n", "", "total", "bursts", "sink latency", "per-session medians");
    auto row = [&](const char* name, const std::vector<double>& all, double latency, const std::vector<double>* perSession) {
        std::string spread;
        if (perSession && !perSession->empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "%.1f-%.1f ms", *std::min_element(perSession->begin(), perSession->end()),
                          *std::max_element(perSession->begin(), perSession->end()));
            spread = text;
        }
        std::printf("%-36s %7.1f ms %8zu %11.1f ms %22s\n", name, median(all), all.size(), latency, spread.c_str());
    };
    row("bare webrtcbin, defaults", bareTotal, bareLatency, nullptr);
    row("bare, set up as the adapter", configuredTotal, configuredLatency, nullptr);
    std::printf("%-36s %7.1f ms\n", "  of it, up to the decoder's output", median(configuredDecoded));
    for (int k = 0; k < 2; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "library, %s", modeName(modes[k]));
        row(name, library[k], libraryLatency[k], &sessionMedians[k]);
        std::printf("%-36s %7.1f ms\n", "  of the sink latency, its deadline", libraryDeadline[k]);
    }
    std::printf("ratio library/bare as configured: %.2f (guide offers), %.2f (visitor offers)\n",
                median(library[0]) / configuredMs, median(library[1]) / configuredMs);
    std::printf("\nwhile a 32 MiB picture arrives (worst of %d sessions per mode; late: a buffer reaching the sink after\n"
                "it was due; hole: timeline no buffer covers; missing: picture not received in %lld s)\n",
                sessions, static_cast<long long>(kPictureDeadline.count()));
    std::printf("%-16s %8s %5s %5s %12s %13s %10s %13s %10s %8s\n", "mode", "packets", "lost", "late",
                "late/hole", "long. transit", "udp drops", "claimed lost", "transfer", "missing");
    std::string json = "{\"sessions\":" + std::to_string(sessions);
    auto add = [&](const std::string& key, double value) {
        char text[96];
        std::snprintf(text, sizeof text, ",\"%s\":%.3f", key.c_str(), value);
        json += text;
    };
    add("voice_bare_ms", median(bareTotal));
    add("voice_bare_configured_ms", configuredMs);
    bool ok = !bareTotal.empty() && !configuredTotal.empty();
    for (int k = 0; k < 2; ++k) {
        const std::string key = k == 0 ? "guide_offers" : "visitor_offers";
        // Each field takes its own maximum across sessions, so one row may combine figures from
        // different sessions.
        PictureFigures worst;
        std::uint64_t packets = 0;
        int missing = 0;
        for (const auto& p : pictures[k]) {
            worst.stats.lost = std::max(worst.stats.lost, p.stats.lost);
            worst.stats.late = std::max(worst.stats.late, p.stats.late);
            worst.udpDrops = std::max(worst.udpDrops, p.udpDrops);
            worst.longestGapMs = std::max(worst.longestGapMs, p.longestGapMs);
            worst.longestLateMs = std::max(worst.longestLateMs, p.longestLateMs);
            worst.longestHoleMs = std::max(worst.longestHoleMs, p.longestHoleMs);
            worst.longestTransitMs = std::max(worst.longestTransitMs, p.longestTransitMs);
            worst.reportedLost = std::max(worst.reportedLost, p.reportedLost);
            worst.seconds = std::max(worst.seconds, p.seconds);
            packets = std::max(packets, p.stats.pushed);
            missing += p.seconds < 0;
        }
        std::printf("%-16s %8llu %5llu %5llu %4.1f/%4.1f ms %10.1f ms %10llu %13.2f %8.1f s %8d\n", modeName(modes[k]),
                    static_cast<unsigned long long>(packets), static_cast<unsigned long long>(worst.stats.lost),
                    static_cast<unsigned long long>(worst.stats.late), worst.longestLateMs, worst.longestHoleMs, worst.longestTransitMs,
                    static_cast<unsigned long long>(worst.udpDrops), worst.reportedLost, worst.seconds, missing);
        add("voice_library_" + key + "_ms", median(library[k]));
        add("voice_library_" + key + "_ratio", median(library[k]) / configuredMs);
        add("picture_" + key + "_lost", static_cast<double>(worst.stats.lost));
        add("picture_" + key + "_late", static_cast<double>(worst.stats.late));
        add("picture_" + key + "_longest_gap_ms", worst.longestGapMs);
        add("picture_" + key + "_longest_late_at_sink_ms", worst.longestLateMs);
        add("picture_" + key + "_longest_timeline_hole_ms", worst.longestHoleMs);
        add("picture_" + key + "_longest_transit_ms", worst.longestTransitMs);
        add("picture_" + key + "_udp_drops", static_cast<double>(worst.udpDrops));
        add("picture_" + key + "_missing", missing);
        add("picture_" + key + "_claimed_fraction_lost", worst.reportedLost);
        // Needs picture figures from every session, and those exist only when the visitor's output
        // and pipeline were found.
        ok = ok && !library[k].empty() && pictures[k].size() == static_cast<std::size_t>(sessions);
    }
    std::printf("%s}\n", json.c_str());
    std::fflush(stdout);
    // The sound-server part runs last, in a child process, and its failure fails the whole run.
    const bool heard = measureAtSoundServerApart(argv[0]) == 0;
    return ok && heard ? 0 : 1;
}
