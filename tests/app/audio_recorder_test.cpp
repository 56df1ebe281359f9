#include "audio/audio_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/helpers.h"
#include "audio_fixture.h"
#include "platform/media/audio_session.h"

namespace {

using apptest::codeAndMessage;
using platform::js::Value;
namespace media = platform::media;

using AudioRecorderTest = apptest::AudioModuleTest;

TEST_F(AudioRecorderTest, SettingsFollowTheOptions) {
    const Value defaults = {{"AVFormatIDKey", 0x61616320},     {"AVSampleRateKey", 44100},
                            {"AVNumberOfChannelsKey", 2},      {"AVEncoderBitRateKey", 128000},
                            {"AVLinearPCMBitDepthKey", 16},    {"AVLinearPCMIsBigEndianKey", false},
                            {"AVLinearPCMIsFloatKey", false}};
    EXPECT_EQ(Helpers::recorderSettingsFromOptions(Value::object()), defaults);
    EXPECT_EQ(Helpers::recorderSettingsFromOptions(nullptr), defaults);
    // "format" and "quality" change nothing.
    EXPECT_EQ(Helpers::recorderSettingsFromOptions({{"format", "ac3"}, {"quality", "max"}}),
              defaults);
    Value chosen = defaults;
    chosen["AVSampleRateKey"] = 16000;
    chosen["AVNumberOfChannelsKey"] = 1;
    chosen["AVEncoderBitRateKey"] = 32000;
    EXPECT_EQ(Helpers::recorderSettingsFromOptions(
                  {{"sampleRate", 16000}, {"channels", 1}, {"bitrate", 32000}}),
              chosen);
}

TEST_F(AudioRecorderTest, RecordsTestToneIntoADocumentsFileThatPlays) {
    auto name = unique(".m4a");
    listen("RCTAudioRecorderEvent:1");
    auto prepared = call("recorder.prepare", "1, " + quoted(name) + ", {}");
    EXPECT_EQ(prepared, (Value{nullptr, documents().string() + "/" + name}));
    EXPECT_EQ(media::AudioSession::shared().category(), media::AVAudioSessionCategoryRecord);
    EXPECT_EQ(media::AudioSession::shared().categoryOptions(),
              media::AVAudioSessionCategoryOptionAllowBluetooth);
    EXPECT_TRUE(media::AudioSession::shared().isActive());

    // A second prepare on the id is refused and keeps the first recorder.
    EXPECT_EQ(codeAndMessage(call("recorder.prepare", "1, 'other.m4a', {}")),
              (std::pair<std::string, std::string>{"invalidpath",
                                                   "Recorder with that id already exists"}));

    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(call("recorder.record", "1"), Value::array({nullptr}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the length of the recording
    EXPECT_EQ(call("recorder.pause", "1"), Value::array({nullptr}));
    auto recorded = std::chrono::steady_clock::now() - started;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // paused: not recorded
    started = std::chrono::steady_clock::now();
    ASSERT_EQ(call("recorder.record", "1"), Value::array({nullptr}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(call("recorder.stop", "1"), Value::array({nullptr}));
    recorded += std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(waitForEvents("RCTAudioRecorderEvent:1", 1));
    EXPECT_EQ(eventsOf("RCTAudioRecorderEvent:1"), Value{"ended"});
    EXPECT_EQ(codeAndMessage(call("recorder.record", "1")),
              (std::pair<std::string, std::string>{"notfound",
                                                   "Recorder with that id was not found"}));
    ASSERT_TRUE(std::filesystem::is_regular_file(documents() / name));

    // The file decodes and lasts about as long as was recorded.
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    double seconds = call("player.getCurrentTime", "1")[1]["duration"].get<double>() / 1000;
    double expected = std::chrono::duration<double>(recorded).count();
    EXPECT_NEAR(seconds, expected, 0.5);
}

TEST_F(AudioRecorderTest, BadInputGetsItsError) {
    listen("RCTAudioRecorderEvent:2");
    listen("RCTAudioRecorderEvent:3");
    const std::string wrongSettings = "Failed to prepare recorder. Settings" +
                                      std::string(30, ' ') + "are probably wrong.";
    struct Case {
        std::string args, code, messageStart;
    } cases[] = {
        {"2, '', {}", "invalidpath", "Provided path was empty"},
        {"2, null, {}", "invalidpath", "Provided path was empty"},
        {"2, 'no-such-folder/a.m4a', {}", "preparefail", "Failed to initialize recorder, error: "},
        {"2, '../outside.m4a', {}", "preparefail", "Failed to initialize recorder, error: "},
        {"2, " + quoted(unique("-rate.m4a")) + ", {sampleRate: 12345}", "preparefail",
         wrongSettings},
    };
    for (const auto& c : cases) {
        auto [code, message] = codeAndMessage(call("recorder.prepare", c.args));
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.args << ": " << message;
    }
    EXPECT_FALSE(std::filesystem::exists(documents().parent_path() / "outside.m4a"));
    // Only the recorder that was pooled, then failed to prepare, ended.
    ASSERT_TRUE(waitForEvents("RCTAudioRecorderEvent:2", 1));
    EXPECT_EQ(eventsOf("RCTAudioRecorderEvent:2"), Value{"ended"});

    for (const char* method : {"record", "stop", "pause"}) {
        EXPECT_EQ(codeAndMessage(call(std::string("recorder.") + method, "9")),
                  (std::pair<std::string, std::string>{"notfound",
                                                       "Recorder with that id was not found"}))
            << method;
    }
    EXPECT_EQ(call("recorder.destroy", "3"), Value::array({nullptr}));

    // Destroying a prepared recorder ends it once.
    ASSERT_EQ(call("recorder.prepare", "3, " + quoted(unique(".m4a")) + ", {}")[0], nullptr);
    EXPECT_EQ(call("recorder.destroy", "3"), Value::array({nullptr}));
    ASSERT_TRUE(waitForEvents("RCTAudioRecorderEvent:3", 1));
    EXPECT_TRUE(js_.waitFor("true"));
    EXPECT_EQ(eventsOf("RCTAudioRecorderEvent:3"), Value{"ended"});
}

TEST_F(AudioRecorderTest, EncodingErrorEndsTheRecorderThenReportsTheError) {
    // A file that refuses every write: the device that is always full.
    auto name = unique(".m4a");
    std::filesystem::remove(documents() / name);
    std::filesystem::create_symlink("/dev/full", documents() / name);
    listen("RCTAudioRecorderEvent:4");
    ASSERT_EQ(call("recorder.prepare", "4, " + quoted(name) + ", {}")[0], nullptr);
    call("recorder.record", "4");
    ASSERT_TRUE(waitForEvents("RCTAudioRecorderEvent:4", 2));
    EXPECT_EQ(eventsOf("RCTAudioRecorderEvent:4"), (Value{"ended", "error"}));
    auto error = js_.eval("events.filter((e) => e.name === 'RCTAudioRecorderEvent:4')[1].body");
    EXPECT_TRUE(error["data"].is_string());
    EXPECT_FALSE(error["data"].get<std::string>().empty());
    EXPECT_EQ(codeAndMessage(call("recorder.record", "4")).first, "notfound");
}

}  // namespace
