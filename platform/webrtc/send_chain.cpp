#include "platform/webrtc/send_chain.h"

#include <gst/gst.h>

#include <atomic>
#include <cstdint>

#include "platform/webrtc/gst_helpers.h"
#include "platform/gst/locked_box.h"
#include "platform/webrtc/media.h"

namespace platform::webrtc::detail {
namespace {

// A disabled track would otherwise encode silence all the time that nobody hears. While the
// volume element is muted only one frame in this many goes on to the encoder: a silent packet
// every 400 ms, as often as opus sends comfort frames in discontinuous transmission, keeps the
// remote side hearing from us (and RTCP reporting on a live stream) at a twentieth of the cost.
// The offer is unchanged: the remote side sees an ordinary stream with pauses.
constexpr unsigned kMutedFrameEvery = 20;

struct SendGate {
    std::atomic<bool> muted{false};
    std::atomic<unsigned> frames{0};
};
using GateBox = gst::LockedBox<std::shared_ptr<SendGate>>;

GstPadProbeReturn onFrameToEncode(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto gate = GateBox::from(data).get();
    if (!gate->muted.load(std::memory_order_relaxed)) return GST_PAD_PROBE_OK;
    return gate->frames.fetch_add(1, std::memory_order_relaxed) % kMutedFrameEvery == 0
               ? GST_PAD_PROBE_OK
               : GST_PAD_PROBE_DROP;
}

// Runs in whichever thread sets the volume's "mute" (the track's setEnabled).
void onMuteChanged(GObject* volume, GParamSpec*, gpointer data) {
    gboolean mute = FALSE;
    g_object_get(volume, "mute", &mute, nullptr);
    GateBox::from(data).get()->muted.store(mute, std::memory_order_relaxed);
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

using AgreedBox = gst::LockedBox<std::shared_ptr<std::atomic<int>>>;

// A packet leaves only with the payload type the session agreed on: before negotiation, and while
// the payloader switches to a newly agreed type, packets are dropped (a 20 ms frame or two). The
// caps event, which webrtcbin waits for, goes ahead of a dropped buffer as before.
GstPadProbeReturn onPayloadedPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    const int agreed = AgreedBox::from(data).get()->load(std::memory_order_acquire);
    if (agreed < 0) return GST_PAD_PROBE_DROP;
    std::uint8_t header[2];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header) {
        return GST_PAD_PROBE_DROP;
    }
    return (header[1] & 0x7f) == agreed ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

using StoppedBox = gst::LockedBox<ChainStopped>;

GstPadProbeReturn onSendEnd(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        if (auto stopped = StoppedBox::from(data).get()) stopped("the sender's stream ended");
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

SendChain::~SendChain() {
    if (transceiver) g_object_unref(transceiver);
    if (webrtcPad) gst_object_unref(webrtcPad);
}

std::shared_ptr<SendChain> startSendChain(GstElement* pipeline, GstElement* webrtc,
                                          const LocalAudioTrack& track,
                                          std::shared_ptr<MediaStream> stream,
                                          ChainStopped stopped) {
    GstElement* chain[] = {make("audiotestsrc"), make("audioconvert"), make("audioresample"),
                           make("capsfilter"),   make("volume"),       make("opusenc"),
                           make("rtpopuspay")};
    for (GstElement* element : chain) {
        if (element) continue;
        for (GstElement* other : chain) {
            if (other) gst_object_unref(gst_object_ref_sink(other));
        }
        return nullptr;
    }
    GstElement *source = chain[0], *capsfilter = chain[3], *volume = chain[4], *encoder = chain[5],
               *payloader = chain[6];
    // 20 ms buffers, the packet time we announce.
    g_object_set(source, "is-live", TRUE, "samplesperbuffer", 960, nullptr);
    if (track.source() == LocalAudioTrack::Source::Tone) {
        gst_util_set_object_arg(G_OBJECT(source), "wave", "sine");
        g_object_set(source, "freq", track.frequencyHz(), "volume", 0.3, nullptr);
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
    entry->stream = std::move(stream);
    entry->volume = std::make_shared<ElementRef>(volume);
    entry->payloader = std::make_shared<ElementRef>(payloader);
    for (GstElement* element : chain) gst_bin_add(GST_BIN(pipeline), element);
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) gst_element_link(chain[i], chain[i + 1]);
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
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
    auto gate = std::make_shared<SendGate>();
    g_signal_connect_data(volume, "notify::mute", G_CALLBACK(onMuteChanged), new GateBox(gate),
                          GateBox::destroyClosure, GConnectFlags(0));
    // Right at the source: a frame dropped there costs no conversion either.
    if (GstPad* captured = gst_element_get_static_pad(source, "src")) {
        gst_pad_add_probe(captured, GST_PAD_PROBE_TYPE_BUFFER, onFrameToEncode, new GateBox(gate),
                          GateBox::destroy);
        gst_object_unref(captured);
    }

    if (auto watch = chainWatch(); watch && watch->capture) {
        if (GstPad* captured = gst_element_get_static_pad(source, "src")) {
            watch->capture(track, captured);
            gst_object_unref(captured);
        }
    }

    GstPad* src = gst_element_get_static_pad(payloader, "src");
    if (src) {
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSendCaps, nullptr, nullptr);
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, onPayloadedPacket,
                          new AgreedBox(entry->agreedPayloadType), AgreedBox::destroy);
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSendEnd,
                          new StoppedBox(std::move(stopped)), StoppedBox::destroy);
    }
    if (sink && src) gst_pad_link(src, sink);
    if (src) gst_object_unref(src);
    if (sink) gst_object_unref(sink);
    // Downstream first: a source that starts before its peers would push into flushing pads
    // and stop for good.
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
    return entry;
}

}  // namespace platform::webrtc::detail
