// The sound output and capture source that webrtc and media share, in real pipelines.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "platform/gst/audio_input.h"
#include "platform/gst/audio_output.h"
#include "platform/gst/elements.h"

namespace platform::gst {
namespace {

TEST(AudioInput, ZzAudioSourceChoosesTheTestToneOnlyWhenItSaysTest) {
    struct Case {
        const char* value;
        AudioSourceSetting expected;
    };
    const Case cases[] = {
        {nullptr, AudioSourceSetting::Auto}, {"", AudioSourceSetting::Auto},
        {"auto", AudioSourceSetting::Auto},  {"test", AudioSourceSetting::TestTone},
        {"TEST", AudioSourceSetting::Auto},  {"tests", AudioSourceSetting::Auto}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseAudioSourceSetting(c.value), c.expected) << (c.value ? c.value : "(unset)");
    }
}

// The suite runs with ZZ_AUDIO_SINK=null: no device is probed, and both outputs are fakesinks that
// keep to the clock. A received voice joins a pipeline that already plays, so its sink must not
// wait for preroll; a media player's pipeline prerolls before it plays, so its sink must.
TEST(AudioOutput, OnlyThePlaybackOutputPrerolls) {
    ASSERT_EQ(audioSinkSetting(), AudioSinkSetting::Null);
    struct Case {
        const char* name;
        GstElement* (*makeSink)();
        bool prerolls;
    };
    const Case cases[] = {{"voice", makeAudioOutput, false},
                          {"playback", makePlaybackOutput, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GstElement* sink = c.makeSink();
        ASSERT_TRUE(sink);
        EXPECT_STREQ(gst_plugin_feature_get_name(gst_element_get_factory(sink)), "fakesink");
        gboolean sync = FALSE, async = FALSE;
        g_object_get(sink, "sync", &sync, "async", &async, nullptr);
        EXPECT_TRUE(sync);
        EXPECT_EQ(async, c.prerolls);

        // Into a real pipeline: the voice's sink reaches PAUSED at once, the player's prerolls.
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* source = make("audiotestsrc");
        ASSERT_TRUE(source);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        ASSERT_TRUE(gst_element_link(source, sink));
        GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
        EXPECT_EQ(change, c.prerolls ? GST_STATE_CHANGE_ASYNC : GST_STATE_CHANGE_SUCCESS);
        GstState state = GST_STATE_VOID_PENDING;
        EXPECT_EQ(gst_element_get_state(pipeline, &state, nullptr, 5 * GST_SECOND),
                  GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(state, GST_STATE_PAUSED);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

// The suite runs with ZZ_AUDIO_SOURCE=test: recordings come from a live tone, never a microphone.
TEST(AudioInput, TheTestSettingGivesALiveToneToRecordFrom) {
    ASSERT_EQ(audioSourceSetting(), AudioSourceSetting::TestTone);
    GstElement* source = makeCaptureSource();
    ASSERT_TRUE(source);
    gst_object_ref_sink(source);
    EXPECT_STREQ(gst_plugin_feature_get_name(gst_element_get_factory(source)), "audiotestsrc");
    gboolean live = FALSE;
    g_object_get(source, "is-live", &live, nullptr);
    EXPECT_TRUE(live);
    gst_object_unref(source);
}

TEST(Elements, MakeNamesTheElementAndGivesNothingForAMissingPlugin) {
    GstElement* named = make("fakesink", "out");
    ASSERT_TRUE(named);
    gst_object_ref_sink(named);
    EXPECT_STREQ(GST_OBJECT_NAME(named), "out");
    gst_object_unref(named);
    EXPECT_EQ(make("zz-no-such-element"), nullptr);
}

}  // namespace
}  // namespace platform::gst
