#pragma once

typedef struct _GstElement GstElement;

namespace platform::gst {

// Where recordings come from. ZZ_AUDIO_SOURCE selects it: "auto" (the default) records from the
// default capture device, "test" from a live test tone (tests, machines without a microphone).
enum class AudioSourceSetting { Auto, TestTone };

// The setting a value of ZZ_AUDIO_SOURCE names; unset, empty or unknown values mean Auto.
AudioSourceSetting parseAudioSourceSetting(const char* value);
AudioSourceSetting audioSourceSetting();

// A new live source for recording, as the setting chooses.
GstElement* makeCaptureSource();

}  // namespace platform::gst
