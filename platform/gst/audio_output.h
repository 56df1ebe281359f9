#pragma once

typedef struct _GstElement GstElement;

namespace platform::gst {

// Where received voices and media players play. ZZ_AUDIO_SINK selects it: "auto" (the default)
// plays on the machine's default sound output when there is one, "null" never touches a sound
// device (tests, CI, benchmarks). Either way the samples are paced by the pipeline clock.
enum class AudioSinkSetting { Auto, Null };

// The setting a value of ZZ_AUDIO_SINK names; unset, empty or unknown values mean Auto.
AudioSinkSetting parseAudioSinkSetting(const char* value);
AudioSinkSetting audioSinkSetting();

// Whether the default sound output can be opened; probed once per process, on first call.
bool hasDefaultSoundOutput();

// A new sink for one received voice, ready to be added to a playing pipeline (it never waits
// for preroll): autoaudiosink on the default output, or a clock-synchronised fakesink. Call
// hasDefaultSoundOutput() off the streaming threads first, so that no probe runs on one.
GstElement* makeAudioOutput();

// A new sink for a media player's pipeline, which prerolls before it plays: autoaudiosink on the
// default output, or a clock-synchronised fakesink, so time passes as it would when heard.
GstElement* makePlaybackOutput();

}  // namespace platform::gst
