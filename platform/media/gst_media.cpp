#include "platform/media/gst_media.h"

#include <cstring>

#include "platform/media/audio_devices.h"
#include "platform/webrtc/gst_runtime.h"

namespace platform::media::detail {

namespace {

// Whether the automatic sink finds a real output: it falls back to a fake sink of its own when
// no sound server or card answers.
bool haveSoundOutput() {
    static const bool present = [] {
        GstElement* probe = gst_element_factory_make("autoaudiosink", nullptr);
        if (!probe) return false;
        gst_object_ref_sink(probe);
        bool found = false;
        if (gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
            GstIterator* it = gst_bin_iterate_elements(GST_BIN(probe));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                auto* child = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(child);
                const char* name = factory ? GST_OBJECT_NAME(factory) : "";
                if (std::strcmp(name, "fakesink") != 0) found = true;
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
        }
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
        return found;
    }();
    return present;
}

}  // namespace

void ensureGStreamer() { platform::webrtc::detail::GstRuntime::instance(); }

SerialQueue& mediaQueue() {
    // Lives as long as the process: reports may still be posted while statics go away.
    static SerialQueue* queue = new SerialQueue("media");
    return *queue;
}

GstElement* make(const char* factory, const char* name) {
    ensureGStreamer();
    return gst_element_factory_make(factory, name);
}

GstElement* makeOutputSink() {
    ensureGStreamer();
    if (audioOutputSetting() == AudioOutput::Automatic && haveSoundOutput())
        return make("autoaudiosink");
    GstElement* sink = make("fakesink");
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

GstElement* makeCaptureSource() {
    if (audioInputSetting() == AudioInput::TestTone) {
        GstElement* tone = make("audiotestsrc");
        if (tone) g_object_set(tone, "is-live", TRUE, "volume", 0.3, nullptr);
        return tone;
    }
    return make("autoaudiosrc");
}

std::string errorText(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

}  // namespace platform::media::detail
