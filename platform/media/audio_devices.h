#pragma once

// Where audio goes and where it comes from. Read from the process environment, so a test process
// or a headless machine can choose without touching the modules:
//   ZZ_AUDIO_SINK   "auto" (default): the default sound output when there is one, else a
//                   clock-driven null sink; "null": always the null sink.
//   ZZ_AUDIO_SOURCE "auto" (default): the default capture device; "test": a test tone.
namespace platform::media {

enum class AudioOutput { Automatic, Null };
enum class AudioInput { Automatic, TestTone };

AudioOutput audioOutputSetting();
AudioInput audioInputSetting();

}  // namespace platform::media
