/*
 * Picks the live recording source from the ZZ_AUDIO_SOURCE environment variable: a live test tone
 * at 0.3 volume when it reads "test", otherwise autoaudiosrc.
 */
#include "platform/gst/audio_input.h"

#include <gst/gst.h>

#include <cstdlib>
#include <cstring>

#include "platform/gst/elements.h"

namespace platform::gst {

AudioSourceSetting parseAudioSourceSetting(const char* value) {
    // This is an exact, case-sensitive match, so "Test" or "test " both fall back to Auto.
    return value && std::strcmp(value, "test") == 0 ? AudioSourceSetting::TestTone
                                                    : AudioSourceSetting::Auto;
}

AudioSourceSetting audioSourceSetting() {
    return parseAudioSourceSetting(std::getenv("ZZ_AUDIO_SOURCE"));
}

GstElement* makeCaptureSource() {
    if (audioSourceSetting() == AudioSourceSetting::TestTone) {
        GstElement* tone = make("audiotestsrc");
        if (tone) g_object_set(tone, "is-live", TRUE, "volume", 0.3, nullptr);
        return tone;
    }
    return make("autoaudiosrc");
}

}  // namespace platform::gst
