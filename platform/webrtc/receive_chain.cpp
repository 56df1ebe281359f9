#include "platform/webrtc/receive_chain.h"

#include <gst/gst.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <cstdlib>

#include "platform/log/log.h"
#include "platform/gst/audio_output.h"
#include "platform/webrtc/gst_helpers.h"
#include "platform/gst/locked_box.h"
#include "platform/webrtc/media.h"

namespace platform::webrtc::detail {
namespace {

using TapsBox = gst::LockedBox<std::shared_ptr<StreamTaps>>;

GstPadProbeReturn onRemotePacket(GstPad*, GstPadProbeInfo*, gpointer data) {
    TapsBox::from(data).get()->lastPacketNs.store(nowNs());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onDecodedAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        // S16LE stereo at the valve: four bytes per frame.
        TapsBox::from(data).get()->receivedSamples.fetch_add(gst_buffer_get_size(buffer) / 4);
    }
    return GST_PAD_PROBE_OK;
}

// A picture on the data channel arrives as fast as the remote's SCTP window allows, on the same
// socket as the voice. The kernel's default receive buffer (about 200 KiB) holds fewer datagrams
// than that window, so while the reading thread was busy decrypting, the kernel dropped
// datagrams, a voice packet as likely as any other. 1 MiB held a 32 MiB picture's burst without a
// drop on loopback; a larger buffer only lets voice packets queue longer behind picture data.
// The kernel caps this at net.core.rmem_max.
constexpr int kReceiveBufferBytes = 1 << 20;
constexpr const char* kBufferWatched = "zz-receive-buffer-watched";

void onSelectedPair(NiceAgent* agent, guint stream, guint component, gchar*, gchar*, gpointer) {
    GSocket* socket = nice_agent_get_selected_socket(agent, stream, component);
    if (!socket) return;
    int size = kReceiveBufferBytes;
    if (setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 &&
        debugEnabled()) {
        log::debug(kLogCategory, "cannot enlarge the transport's receive buffer");
    }
    g_object_unref(socket);
}

void enlargeReceiveBuffer(GstElement* nicesrc) {
    static std::mutex mutex;
    NiceAgent* agent = nullptr;
    g_object_get(nicesrc, "agent", &agent, nullptr);
    if (!agent) return;
    {
        std::lock_guard lock(mutex);
        if (!g_object_get_data(G_OBJECT(agent), kBufferWatched)) {
            g_object_set_data(G_OBJECT(agent), kBufferWatched, GINT_TO_POINTER(1));
            g_signal_connect(agent, "new-selected-pair", G_CALLBACK(onSelectedPair), nullptr);
        }
    }
    g_object_unref(agent);
}

void onElementAdded(GstElement* element, gpointer data);

// A bin filled before it joined the pipeline brings its elements without announcing them.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
    onElementAdded(element, data);
    if (!GST_IS_BIN(element)) return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        onElementAdded(GST_ELEMENT(g_value_get_object(&item)), data);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

void onElementAdded(GstElement* element, gpointer data) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const char* name = gst_plugin_feature_get_name(factory);
    if (g_strcmp0(name, "clocksync") == 0 || g_strcmp0(name, "nicesink") == 0) {
        // Encoded voice leaves at once: our sources are live, so pacing them again is not
        // needed. Synchronised, webrtcbin's send path held every packet until the pipeline's
        // whole latency had passed, and that latency includes this pipeline's receiving side
        // (its jitter buffer and output deadline).
        g_object_set(element, "sync", FALSE, nullptr);
        return;
    }
    if (g_strcmp0(name, "nicesrc") != 0) return;
    enlargeReceiveBuffer(element);
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad) return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onRemotePacket, new TapsBox(TapsBox::from(data).get()), TapsBox::destroy);
    gst_object_unref(pad);
}

GstPadProbeReturn onReceivedEnd(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        const auto taps = TapsBox::from(data).get();
        bool closing = false;
        {
            std::lock_guard lock(taps->buildMutex);
            closing = taps->closing;
        }
        if (!closing && taps->stopped) taps->stopped("the received stream ended");
    }
    return GST_PAD_PROBE_OK;
}

// The output renders each buffer this long after the jitter buffer's own latency. That is the
// time decoding may take, and the lateness a woken thread may have, before a buffer comes too
// late (a gap in the voice); GStreamer's default is 20 ms.
constexpr guint64 kOutputDeadlineNs = 10 * GST_MSECOND;

// On the sink, or on the device sink an automatic sink chose.
void setProcessingDeadline(GstElement* sink) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "processing-deadline")) {
        g_object_set(sink, "processing-deadline", kOutputDeadlineNs, nullptr);
        return;
    }
    if (!GST_IS_BIN(sink)) return;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GObject* child = G_OBJECT(g_value_get_object(&item));
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(child), "processing-deadline")) {
            g_object_set(child, "processing-deadline", kOutputDeadlineNs, nullptr);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

struct PadTarget {
    std::shared_ptr<StreamTaps> taps;
    std::function<void()> announce;
};
using PadContext = gst::LockedBox<PadTarget>;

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
            g_object_set(sink, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(pipeline), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
        }
        gst_object_unref(pipeline);
        return;
    }

    // The decoder writes the output's rate itself: opus decodes at 48 kHz whatever the sender
    // captured, whereas a narrowband stream left to negotiate was decoded at 8 kHz and resampled,
    // which added the resampler's delay. Converter and resampler stay for a device that wants
    // another format; here they pass buffers through.
    GstElement* chain[] = {make("rtpopusdepay"), make("opusdec"),       make("capsfilter"),
                           make("valve"),        make("audioconvert"),  make("audioresample"),
                           gst::makeAudioOutput()};
    for (GstElement* element : chain) {
        if (element) continue;
        for (GstElement* other : chain) {
            if (other) gst_object_unref(gst_object_ref_sink(other));
        }
        gst_object_unref(pipeline);
        return;
    }
    GstElement *capsfilter = chain[2], *valve = chain[3], *sink = chain[6];
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2");
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    setProcessingDeadline(sink);

    // What passes the valve reaches the output.
    GstPad* countPad = gst_element_get_static_pad(valve, "src");
    gst_pad_add_probe(countPad, GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio,
                      new TapsBox(context.taps), TapsBox::destroy);
    gst_object_unref(countPad);
    taps.remoteTrack->attachValve(std::make_shared<ElementRef>(valve));
    if (auto watch = chainWatch(); watch && watch->output) watch->output(*taps.remoteTrack, sink);

    for (GstElement* element : chain) gst_bin_add(GST_BIN(pipeline), element);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        if (!gst_element_link(chain[i], chain[i + 1])) {
            log::writef(kLogCategory, log::Level::Error, "cannot link receive element %zu", i);
        }
    }
    // Downstream first: a source that starts before its peers would push into flushing pads
    // and stop for good.
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
    GstPad* depayPad = gst_element_get_static_pad(chain[0], "sink");
    gst_pad_add_probe(depayPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onReceivedEnd,
                      new TapsBox(context.taps), TapsBox::destroy);
    if (gst_pad_link(pad, depayPad) != GST_PAD_LINK_OK) {
        log::error(kLogCategory, "cannot link the received stream: it is not played");
    }
    gst_object_unref(depayPad);
    gst_object_unref(pipeline);

    if (context.announce) context.announce();
}

}  // namespace

unsigned long watchRemotePackets(GstElement* pipeline, std::shared_ptr<StreamTaps> taps) {
    return g_signal_connect_data(pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded),
                                 new TapsBox(std::move(taps)), TapsBox::destroyClosure,
                                 GConnectFlags(0));
}

unsigned long decodeRemoteAudio(GstElement* webrtc, std::shared_ptr<StreamTaps> taps,
                                std::function<void()> announce) {
    return g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(onPadAdded),
                                 new PadContext(PadTarget{std::move(taps), std::move(announce)}),
                                 PadContext::destroyClosure, GConnectFlags(0));
}

}  // namespace platform::webrtc::detail
