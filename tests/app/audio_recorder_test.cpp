#include "audio/audio_recorder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/helpers.h"
#include "audio_fixture.h"
#include "platform/media/audio_recorder.h"
#include "platform/media/audio_session.h"
#include "process_runner.h"
#include "support/test_support.h"

namespace {

using apptest::codeAndMessage;
using platform::js::Value;
namespace media = platform::media;

class AudioRecorderTest : public apptest::AudioModuleTest {
protected:
    // The length in seconds that the player finds in a Documents file; -1 when it cannot prepare
    // the file.
    double playableSeconds(const std::string& name, int playerId) {
        auto prepared = call("player.prepare", std::to_string(playerId) + ", " + quoted(name) + ", {}");
        if (prepared != Value::array({nullptr})) {
            ADD_FAILURE() << name << " does not play: " << prepared.dump();
            return -1;
        }
        return call("player.getCurrentTime", std::to_string(playerId))[1]["duration"].get<double>() /
               1000;
    }
};

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether a thread of this process is inside a write to the file `file` (what the kernel shows
// of each thread's current system call: "running", or its number and arguments).
bool aThreadIsWritingTo(const struct stat& file) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        std::string fd;
        if (!(in >> number >> fd)) continue;
        if (number != SYS_write && number != SYS_writev && number != SYS_pwrite64 &&
            number != SYS_pwritev)
            continue;
        struct stat target {};
        const auto link = "/proc/self/fd/" + std::to_string(std::stoul(fd, nullptr, 16));
        if (::stat(link.c_str(), &target) == 0 && target.st_dev == file.st_dev &&
            target.st_ino == file.st_ino)
            return true;
    }
    return false;
}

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
    EXPECT_EQ(bodiesOf("RCTAudioRecorderEvent:1"),
              Value::array({{{"event", "ended"}, {"data", nullptr}}}));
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
    // A file that soon refuses every write, as on a full disk: this process may write files of
    // a few kilobytes only.
    auto name = unique(".m4a");
    std::filesystem::remove(documents() / name);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 8 << 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    listen("RCTAudioRecorderEvent:4");
    ASSERT_EQ(call("recorder.prepare", "4, " + quoted(name) + ", {}")[0], nullptr);
    call("recorder.record", "4");
    const bool reported = waitForEvents("RCTAudioRecorderEvent:4", 2);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(reported);
    EXPECT_EQ(eventsOf("RCTAudioRecorderEvent:4"), (Value{"ended", "error"}));
    auto error = js_.eval("events.filter((e) => e.name === 'RCTAudioRecorderEvent:4')[1].body");
    ASSERT_TRUE(error["data"].is_string());
    const auto text = error["data"].get<std::string>();
    EXPECT_FALSE(text.empty());
    // Not where the file lies.
    EXPECT_EQ(text.find('/'), std::string::npos) << text;
    EXPECT_EQ(codeAndMessage(call("recorder.record", "4")).first, "notfound");
}

// Opening a FIFO for writing waits for a reader, on the media layer's thread: such files, and
// anything else that is not a regular file, are refused at once, and the module answers on.
TEST_F(AudioRecorderTest, FileThatCouldBlockIsRefusedAtOnce) {
    const auto fifo = documents() / unique(".fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto linked = documents() / unique("-link.m4a");
    std::filesystem::remove(linked);
    std::filesystem::create_symlink(fifo, linked);
    const auto device = documents() / unique("-device.m4a");
    std::filesystem::remove(device);
    std::filesystem::create_symlink("/dev/full", device);
    const auto folder = documents() / unique("-folder.m4a");
    std::filesystem::create_directories(folder);
    int id = 30;
    for (const auto& file : {fifo, linked, device, folder}) {
        SCOPED_TRACE(file.filename().string());
        const auto started = Clock::now();
        auto [code, message] = codeAndMessage(
            call("recorder.prepare", std::to_string(++id) + ", " + quoted(file.filename()) + ", {}",
                 std::chrono::seconds(10)));
        EXPECT_LT(secondsSince(started), 5.0);
        EXPECT_EQ(code, "preparefail");
        EXPECT_EQ(message, "Failed to initialize recorder, error: The file \"" +
                               file.filename().string() + "\" is not a regular file");
        EXPECT_EQ(call("recorder.destroy", std::to_string(id), std::chrono::seconds(5)),
                  Value::array({nullptr}));
    }
    // Recording goes on as before.
    ASSERT_EQ(call("recorder.prepare", "40, " + quoted(unique(".m4a")) + ", {}")[0], nullptr);
    EXPECT_EQ(call("recorder.record", "40"), Value::array({nullptr}));
    EXPECT_EQ(call("recorder.destroy", "40"), Value::array({nullptr}));
    std::filesystem::remove(linked);
    std::filesystem::remove(fifo);
}

TEST_F(AudioRecorderTest, DestroyOrTeardownMidRecordingLeavesACompleteFile) {
    // Teardown is what the application runs at exit: the runtime stops and releases its modules.
    enum class End { Destroy, Teardown };
    struct Case {
        const char* what;
        bool paused;
        End end;
    } cases[] = {
        {"destroy while recording", false, End::Destroy},
        {"destroy while paused", true, End::Destroy},
        {"teardown while recording", false, End::Teardown},
        {"teardown while paused", true, End::Teardown},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        const auto name = unique("-" + std::to_string(id) + ".m4a");
        const auto ids = std::to_string(id);
        apptest::RuntimeHarness app(apptest::fixture("audio_events.js"));
        app.eval("listen('RCTAudioRecorderEvent:" + ids + "')");
        ASSERT_EQ(callIn(app, "recorder.prepare", ids + ", " + quoted(name) + ", {}")[0], nullptr);
        const auto started = Clock::now();
        ASSERT_EQ(callIn(app, "recorder.record", ids), Value::array({nullptr}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        double recorded = 0;
        if (c.paused) {
            ASSERT_EQ(callIn(app, "recorder.pause", ids), Value::array({nullptr}));
            recorded = secondsSince(started);
            // Not recorded: longer than the tolerance below, so that a file holding it fails.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        if (c.end == End::Destroy) {
            if (!c.paused) recorded = secondsSince(started);
            EXPECT_EQ(callIn(app, "recorder.destroy", ids), Value::array({nullptr}));
            ASSERT_TRUE(app.waitFor("eventsOf('RCTAudioRecorderEvent:" + ids + "').length >= 1"));
            EXPECT_EQ(app.eval("eventsOf('RCTAudioRecorderEvent:" + ids + "')"), Value{"ended"});
        } else {
            if (!c.paused) recorded = secondsSince(started);
            app.runtime().stop();
        }
        EXPECT_NEAR(playableSeconds(name, id), recorded, 0.5);
    }
}

// A write that never returns (a full pipe nobody reads) holds the recorder's streaming thread:
// releasing the recorder still returns after the bounded finish, and the media layer answers on.
// Such a file is refused when the recorder is made, so the pipe takes the file's place after
// that check and before the file sink opens it, as a file swapped by another process would.
TEST_F(AudioRecorderTest, StuckWriteDoesNotHoldDestroy) {
    const auto fifo = documents() / unique(".m4a");
    std::filesystem::remove(fifo);
    std::string error;
    auto recorder = media::AudioRecorder::recorderWithPath(
        fifo, Helpers::recorderSettingsFromOptions(Value::object()), &error);
    ASSERT_TRUE(recorder) << error;

    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct stat piped {};
    ASSERT_EQ(::stat(fifo.c_str(), &piped), 0);
    // With a reader present the sink's open returns at once; the pipe is full before it opens.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    char block[4096] = {};
    while (::write(filler, block, sizeof block) > 0) {
    }
    ASSERT_TRUE(recorder->prepareToRecord());
    ::close(filler);
    ASSERT_TRUE(recorder->record());
    const auto waiting = Clock::now();
    while (!aThreadIsWritingTo(piped) && secondsSince(waiting) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(aThreadIsWritingTo(piped)) << "the recorder never wrote to the pipe";

    const auto released = Clock::now();
    recorder.reset();
    const double destroySeconds = secondsSince(released);
    RecordProperty("destroy_ms", static_cast<int>(destroySeconds * 1000));
    EXPECT_LT(destroySeconds,
              std::chrono::duration<double>(media::AudioRecorder::kFinishBound).count() + 5);
    // Returned while the write is still stuck, not because it came free.
    EXPECT_TRUE(aThreadIsWritingTo(piped));

    // The module records on meanwhile, on the same media layer.
    listen("RCTAudioRecorderEvent:20");
    ASSERT_EQ(call("recorder.prepare", "20, " + quoted(unique("-after.m4a")) + ", {}",
                   std::chrono::seconds(5))[0],
              nullptr);
    EXPECT_EQ(call("recorder.record", "20", std::chrono::seconds(5)), Value::array({nullptr}));
    EXPECT_EQ(call("recorder.destroy", "20", std::chrono::seconds(5)), Value::array({nullptr}));
    EXPECT_TRUE(waitForEvents("RCTAudioRecorderEvent:20", 1, std::chrono::seconds(5)));

    // Reading frees the stuck write; the pipeline left behind then stops and closes the pipe.
    bool closed = false;
    const auto draining = Clock::now();
    while (!closed && secondsSince(draining) < 20) {
        pollfd ready{reader, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const auto got = ::read(reader, block, sizeof block);
        closed = got == 0;
    }
    EXPECT_TRUE(closed) << "the stopped pipeline kept the pipe open";
    ::close(reader);
    std::filesystem::remove(fifo);
}

// The application ended by its bundle while recording: the recording is complete when the
// process is gone.
TEST_F(AudioRecorderTest, ApplicationExitMidRecordingLeavesACompleteFile) {
    const auto name = unique(".m4a");
    std::filesystem::remove(documents() / name);
    testsupport::TempDir app;
    std::ostringstream bundle;
    bundle << R"(
'use strict';
const recorder = NativeModules.AudioRecorder;
const exitApp = (status) => NativeModules.RNApplicationExit.exitApp(status);
recorder.prepare(1, )" << quoted(name) << R"(, {}, (error) => {
  if (error) { console.log('FAILED ' + JSON.stringify(error.message)); exitApp(1); return; }
  recorder.record(1, (error) => {
    const started = Date.now();
    setTimeout(() => { console.log('RECORDED ' + (Date.now() - started)); exitApp(0); }, 1200);
  });
});
AppRegistry.registerComponent('Zevozid', () => () => {});
)";
    apptest::Process process(apptest::shippedAppWithBundle(app.path(), bundle.str()).string(), {});
    ASSERT_TRUE(process.wait(std::chrono::seconds(60))) << process.output();
    ASSERT_EQ(process.exitStatus(), 0) << process.output();
    auto output = process.output();
    auto at = output.find("RECORDED ");
    ASSERT_NE(at, std::string::npos) << output;
    double recorded = std::stod(output.substr(at + 9)) / 1000;
    EXPECT_NEAR(playableSeconds(name, 1), recorded, 0.5) << output;
}

}  // namespace
