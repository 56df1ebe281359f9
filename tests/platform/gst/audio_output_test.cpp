#include "platform/gst/audio_output.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "platform/gst/gst_runtime.h"

namespace platform::gst {
namespace {

TEST(AudioOutput, ZzAudioSinkChoosesTheNullSinkOnlyWhenItSaysNull) {
    struct Case {
        const char* value;
        AudioSinkSetting expected;
    };
    const Case cases[] = {{nullptr, AudioSinkSetting::Auto}, {"", AudioSinkSetting::Auto},
                          {"auto", AudioSinkSetting::Auto},  {"null", AudioSinkSetting::Null},
                          {"NULL", AudioSinkSetting::Auto},  {"nullx", AudioSinkSetting::Auto}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseAudioSinkSetting(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// The suite runs with ZZ_AUDIO_SINK=null: no device is probed, and the voice goes to a fakesink
// that keeps to the clock and joins a playing pipeline without waiting for preroll.
TEST(AudioOutput, TheNullSettingGivesAClockDrivenFakeSink) {
    GstRuntime::instance();  // starts GStreamer
    ASSERT_EQ(audioSinkSetting(), AudioSinkSetting::Null);
    EXPECT_FALSE(hasDefaultSoundOutput());
    GstElement* sink = makeAudioOutput();
    ASSERT_TRUE(sink);
    gst_object_ref_sink(sink);
    EXPECT_STREQ(gst_plugin_feature_get_name(gst_element_get_factory(sink)), "fakesink");
    gboolean sync = FALSE, async = TRUE;
    g_object_get(sink, "sync", &sync, "async", &async, nullptr);
    EXPECT_TRUE(sync);
    EXPECT_FALSE(async);
    gst_object_unref(sink);
}

}  // namespace
}  // namespace platform::gst
