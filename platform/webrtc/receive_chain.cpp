#include "platform/webrtc/receive_chain.h"

#include <gst/gst.h>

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

    GstElement* chain[] = {make("rtpopusdepay"), make("opusdec"),  make("audioconvert"),
                           make("audioresample"), make("capsfilter"), make("valve"),
                           gst::makeAudioOutput()};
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

    GstPad* countPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(countPad, GST_PAD_PROBE_TYPE_BUFFER, onDecodedAudio,
                      new TapsBox(context.taps), TapsBox::destroy);
    gst_object_unref(countPad);
    taps.remoteTrack->attachValve(std::make_shared<ElementRef>(valve));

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
