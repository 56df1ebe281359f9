/*
 * Maps the ZZ_AUDIO_SINK and ZZ_AUDIO_SOURCE environment variables to the output and input
 * choices.
 */
#include "platform/media/audio_devices.h"

#include <cstdlib>
#include <cstring>

namespace platform::media {

namespace {
// Exact, case-sensitive match: an unset variable or any other value, "auto" included, leaves the
// setting Automatic.
bool settingIs(const char* name, const char* value) {
    const char* setting = std::getenv(name);
    return setting && std::strcmp(setting, value) == 0;
}
}  // namespace

AudioOutput audioOutputSetting() {
    return settingIs("ZZ_AUDIO_SINK", "null") ? AudioOutput::Null : AudioOutput::Automatic;
}

AudioInput audioInputSetting() {
    return settingIs("ZZ_AUDIO_SOURCE", "test") ? AudioInput::TestTone : AudioInput::Automatic;
}

}  // namespace platform::media
