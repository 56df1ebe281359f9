#include "platform/gst/audio_output.h"

#include <gst/gst.h>

#include <cstdlib>
#include <cstring>

#include "platform/gst/elements.h"

namespace platform::gst {
namespace {

// What a device sink queues, and the period it writes in. Every sample waits the whole queue, so
// it is the sink's share of the voice's delay; a sound server that misses the 5 ms period's
// deadline (a busy machine) plays a gap, and the client wakes 200 times a second instead of 100.
constexpr gint64 kDeviceBufferUs = 20000;
constexpr gint64 kDevicePeriodUs = 5000;
// A stream that starts out of step with the device (its first samples queued behind what the
// device already holds) is put back in step at once rather than after GStreamer's default second,
// once it is this far off: a short skip at start-up instead of a second or two of late voice.
constexpr guint64 kDeviceAlignmentNs = 10 * GST_MSECOND;
constexpr guint64 kDeviceDiscontWaitNs = 0;

// The element autoaudiosink picked, or nullptr. The sink must be at least READY.
GstElement* chosenChild(GstElement* autoSink) {
    GstElement* child = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(autoSink));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        child = GST_ELEMENT(g_value_dup_object(&item));
        g_value_unset(&item);
    }
    gst_iterator_free(it);
    return child;
}

bool isFakeSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(gst_plugin_feature_get_name(factory), "fakesink") == 0;
}

GstElement* makeNullSink() {
    GstElement* sink = make("fakesink");
    // Paced like a sound card, so that what plays here behaves as it would on a device; never
    // waiting for preroll, as it joins a pipeline that already plays.
    if (sink) g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
    return sink;
}

bool probeDefaultOutput() {
    GstElement* sink = make("autoaudiosink");  // starts GStreamer when media probes first
    if (!sink) return false;
    gst_object_ref_sink(sink);
    bool found = false;
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
        if (GstElement* child = chosenChild(sink)) {
            found = !isFakeSink(child);
            gst_object_unref(child);
        }
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return found;
}

}  // namespace

AudioSinkSetting parseAudioSinkSetting(const char* value) {
    return value && std::strcmp(value, "null") == 0 ? AudioSinkSetting::Null
                                                    : AudioSinkSetting::Auto;
}

AudioSinkSetting audioSinkSetting() {
    return parseAudioSinkSetting(std::getenv("ZZ_AUDIO_SINK"));
}

bool hasDefaultSoundOutput() {
    static const bool found = audioSinkSetting() == AudioSinkSetting::Auto && probeDefaultOutput();
    return found;
}

GstElement* makeAudioOutput() {
    if (!hasDefaultSoundOutput()) return makeNullSink();
    GstElement* sink = make("autoaudiosink");
    if (!sink) return makeNullSink();
    gst_object_ref_sink(sink);
    // READY makes autoaudiosink pick its device sink now, so that it can be told not to wait for
    // preroll either.
    GstElement* child = nullptr;
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) {
        child = chosenChild(sink);
    }
    if (!child) {
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_object_unref(sink);
        return makeNullSink();
    }
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(child), "async")) {
        g_object_set(child, "async", FALSE, nullptr);
    }
    // A device sink (pulsesink on PulseAudio or PipeWire, alsasink) queues 200 ms by default, all
    // of it added to the voice's delay; a few short periods are enough for live speech.
    GObjectClass* type = G_OBJECT_GET_CLASS(child);
    if (g_object_class_find_property(type, "buffer-time") &&
        g_object_class_find_property(type, "latency-time")) {
        g_object_set(child, "buffer-time", kDeviceBufferUs, "latency-time", kDevicePeriodUs, nullptr);
    }
    if (g_object_class_find_property(type, "alignment-threshold") &&
        g_object_class_find_property(type, "discont-wait")) {
        g_object_set(child, "alignment-threshold", kDeviceAlignmentNs, "discont-wait",
                     kDeviceDiscontWaitNs, nullptr);
    }
    gst_object_unref(child);
    // Handed out floating, like a new element, so that adding it to a bin takes it.
    GstElement* out = sink;
    g_object_force_floating(G_OBJECT(out));
    return out;
}

GstElement* makePlaybackOutput() {
    if (hasDefaultSoundOutput()) return make("autoaudiosink");
    GstElement* sink = make("fakesink");
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

}  // namespace platform::gst
