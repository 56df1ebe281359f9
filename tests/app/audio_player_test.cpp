/*
 * Tests for the AudioPlayer module, driven the way a script would drive it: each method is called
 * by name with a script-literal argument string, and the reply array is checked. A success reply
 * is [null] or [null, {duration, position}] in milliseconds, and errors are read through
 * codeAndMessage. An id must be prepared before the other methods reach it, and unknown ids answer
 * notfound. Events for a player arrive under RCTAudioPlayerEvent:<id> once listened for. Side
 * effects are read from the shared audio session, the application's background task count and the
 * module's pooled players.
 */
#include "audio/audio_player.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "audio_fixture.h"
#include "http_file_server.h"
#include "platform/bundle/bundle.h"
#include "platform/media/audio_session.h"
#include "platform/media/url.h"
#include "process_runner.h"
#include "platform/ui/application.h"
#include "support/test_support.h"

namespace {

using apptest::codeAndMessage;
using platform::js::Value;
namespace media = platform::media;

// Adds helpers to the audio module fixture: direct access to the module and its players, a WAV of
// a chosen length in Documents, and readers for a status reply.
class AudioPlayerTest : public apptest::AudioModuleTest {
protected:
    // Gives tests the live module instance, so a pooled player's rate, volume or currentTime can
    // be checked beyond what replies carry.
    std::shared_ptr<AudioPlayer> module() {
        return js_.runtime().module<AudioPlayer>("AudioPlayer");
    }
    // A WAV file in Documents; its name as the bundle passes it.
    std::string documentsWav(double seconds, const std::string& suffix = ".wav") {
        // A fresh name per call keeps tests apart, and the suffix lets one test make two distinct
        // files, such as -1.wav and -2.wav.
        auto name = unique(suffix);
        apptest::writeFile(documents() / name, apptest::wavBytes(seconds));
        // Returns the bare name, not the path, because prepare looks bare names up in Documents
        // and then in the main bundle.
        return name;
    }
    // Both readers expect a success reply of the form [null, {duration, position}], with each
    // value in milliseconds.
    double durationOf(const Value& statusReply) { return statusReply[1]["duration"].get<double>(); }
    double positionOf(const Value& statusReply) { return statusReply[1]["position"].get<double>(); }
};

// Each bad argument must produce exactly its own error, and only the prepare that created a player
// may leave a side effect.
TEST_F(AudioPlayerTest, BadInputGetsItsErrorAndNothingElse) {
    auto notes = unique(".wav");
    apptest::writeFile(documents() / notes, "these are words, not sound");
    // Taken before any prepare, so the count after the loop shows only the tasks these cases
    // began.
    const auto tasksBefore = platform::ui::Application::shared().backgroundTaskCount();
    // messageStart is matched as a prefix because the preparefail message ends with error text
    // from the platform.
    struct Case {
        std::string args, code, messageStart;
    } cases[] = {
        {"1, '', {}", "invalidpath", "Provided path was empty"},
        {"1, null, {}", "invalidpath", "Provided path was empty"},
        {"1, 'nothing-here.wav', {}", "invalidpath", "No file found at path"},
        {"1, 'udp://127.0.0.1:5000', {}", "invalidpath", "No file found at path"},
        {"2, " + quoted(notes) + ", {}", "preparefail", "Could not initialize player, error: "},
    };
    for (const auto& c : cases) {
        auto [code, message] = codeAndMessage(call("player.prepare", c.args));
        EXPECT_EQ(code, c.code) << c.args;
        // rfind(prefix, 0) only searches at position 0, so this is a starts-with test.
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.args << ": " << message;
    }
    // Only the prepare that got as far as a player began a background task.
    EXPECT_EQ(platform::ui::Application::shared().backgroundTaskCount(), tasksBefore + 1);
    // A failed item leaves its player pooled.
    EXPECT_EQ(call("player.getCurrentTime", "2")[0], nullptr);

    // Every method that needs a player answers an unknown id with the same notfound message. The
    // arguments only differ to fit each signature: seek takes a position in milliseconds, play a
    // foreground flag and set an options object.
    for (const char* method : {"seek", "play", "set", "stop", "pause", "resume", "getCurrentTime"}) {
        std::string args = std::string(method) == "seek"  ? "99, 10"
                           : std::string(method) == "play" ? "99, true"
                           : std::string(method) == "set"  ? "99, {}"
                                                           : "99";
        auto reply = call(std::string("player.") + method, args);
        EXPECT_EQ(codeAndMessage(reply),
                  (std::pair<std::string, std::string>{"notfound", "playerId 99 not found."}))
            << method;
    }
    // destroy is the exception: it succeeds with [null] even for an id that was never prepared.
    EXPECT_EQ(call("player.destroy", "99"), Value::array({nullptr}));
}

// Error objects carry err, message and stackTrace and nothing more, and the trace must reveal
// neither paths nor addresses.
TEST_F(AudioPlayerTest, ErrorObjectHasExactlyItsThreeKeys) {
    auto error = call("player.pause", "7")[0];
    ASSERT_TRUE(error.is_object());
    EXPECT_EQ(error.size(), 3u);
    EXPECT_EQ(error["err"], "notfound");
    EXPECT_EQ(error["message"], "playerId 7 not found.");
    ASSERT_TRUE(error["stackTrace"].is_array());
    ASSERT_FALSE(error["stackTrace"].empty());
    // The frames name functions but give away no address of this process's layout: no number
    // in them falls inside one of its mappings.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> mapped;
    // Each maps line starts with a start-end pair in hex, which together give the address ranges
    // of the test process.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t from = 0, to = 0;
        // SCNxPTR reads uintptr_t in hex, and lines without a leading pair are skipped.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &from, &to) == 2)
            mapped.emplace_back(from, to);
    }
    // An empty list would let the address check below pass without testing anything.
    ASSERT_FALSE(mapped.empty());
    // Any 0x-prefixed hex number in a frame is treated as a possible address.
    const std::regex hex("0x[0-9a-fA-F]+");
    for (const auto& frame : error["stackTrace"]) {
        ASSERT_TRUE(frame.is_string());
        auto text = frame.get<std::string>();
        // A slash would reveal a file system location, such as where a library lies.
        EXPECT_EQ(text.find('/'), std::string::npos) << text;
        for (std::sregex_iterator it(text.begin(), text.end(), hex), end; it != end; ++it) {
            // stoull with base 16 accepts the 0x prefix that the regex keeps.
            auto value = std::stoull(it->str(), nullptr, 16);
            for (auto [from, to] : mapped) EXPECT_FALSE(value >= from && value < to) << text;
        }
    }
}

// A refused TCP connection to an http URL must surface as preparefail, not as a missing file.
TEST_F(AudioPlayerTest, RefusedConnectionFailsPrepare) {
    // A port nobody listens on: bound, then closed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero-initialization, so bind lets the kernel choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads back the chosen port. The socket closes without ever listening, so
    // connecting to that port is refused.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // ntohs turns the port from network byte order into a host number for the URL.
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.wav";
    EXPECT_EQ(codeAndMessage(call("player.prepare", "3, " + quoted(url) + ", {}")).first,
              "preparefail");
}

// Walks one player through its life and checks the session and background-task effects at each
// step.
TEST_F(AudioPlayerTest, PreparesPlaysPausesSeeksAndEndsOnADocumentsFile) {
    auto name = documentsWav(1.0);
    listen("RCTAudioPlayerEvent:1");
    auto& application = platform::ui::Application::shared();
    const auto tasksBefore = application.backgroundTaskCount();
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    // Prepare begins one background task, which stays open until play.
    EXPECT_EQ(application.backgroundTaskCount(), tasksBefore + 1);
    EXPECT_EQ(media::AudioSession::shared().category(), media::AVAudioSessionCategoryPlayback);

    auto paused = call("player.getCurrentTime", "1");
    // A 1.0 s file reports about 1000 ms, and the 5 ms tolerance allows for rounding of the
    // length.
    EXPECT_NEAR(durationOf(paused), 1000, 5);
    EXPECT_EQ(positionOf(paused), 0);

    // seek replies with the new status, so the position is read from its reply without a separate
    // getCurrentTime.
    auto seeked = call("player.seek", "1, 500");
    EXPECT_NEAR(positionOf(seeked), 500, 5);

    // In the background, other audio is lowered; playing ends the background task.
    auto playing = call("player.play", "1, false");
    EXPECT_NEAR(durationOf(playing), 1000, 5);
    EXPECT_EQ(media::AudioSession::shared().categoryOptions(),
              media::AVAudioSessionCategoryOptionDuckOthers);
    // Back to the count from before prepare: the task that prepare began has ended.
    EXPECT_EQ(application.backgroundTaskCount(), tasksBefore);
    EXPECT_EQ(module()->playerForKey(1)->rate(), 1.0f);

    // After the seek to 500 ms, about half a second of the 1 s file remains before the single
    // ended event.
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:1", 1));
    EXPECT_EQ(bodiesOf("RCTAudioPlayerEvent:1"),
              Value::array({{{"event", "ended"}, {"data", nullptr}}}));
    // Rewound to the start, paused, still pooled.
    EXPECT_TRUE(js_.waitFor("true"));
    // The rewind may land after the event is delivered, so currentTime is polled instead of read
    // once.
    ASSERT_TRUE(testsupport::waitFor([&] { return module()->playerForKey(1)->currentTime() == 0; }));
    EXPECT_EQ(module()->playerForKey(1)->rate(), 0.0f);

    // In the foreground nothing is lowered.
    call("player.play", "1, true");
    // Playing in the foreground leaves no category options at all, so the value is 0.
    EXPECT_EQ(media::AudioSession::shared().categoryOptions(), 0u);
    auto pausedAgain = call("player.pause", "1");
    EXPECT_EQ(pausedAgain[0], nullptr);
    EXPECT_EQ(module()->playerForKey(1)->rate(), 0.0f);
    // Pausing deactivates the session and notifies other audio that it may resume.
    EXPECT_FALSE(media::AudioSession::shared().isActive());
    EXPECT_TRUE(media::AudioSession::shared().notifiedOthersOnDeactivation());

    EXPECT_EQ(call("player.destroy", "1"), Value::array({nullptr}));
    // After destroy the id is free, and further calls answer notfound.
    EXPECT_EQ(codeAndMessage(call("player.getCurrentTime", "1")).first, "notfound");
}

// A bare name is found in Documents first and in the main bundle only when Documents lacks it.
TEST_F(AudioPlayerTest, DocumentsFileWinsOverBundleResource) {
    testsupport::TempDir bundle;
    auto name = unique(".wav");
    // Removing any Documents copy means the first prepare can only find the bundle's 2 s file.
    std::filesystem::remove(documents() / name);
    apptest::writeFile(bundle.path() / name, apptest::wavBytes(2.0));
    platform::Bundle::setMainBundlePath(bundle.path());

    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    EXPECT_NEAR(durationOf(call("player.getCurrentTime", "1")), 2000, 5);

    // A 1 s file of the same name in Documents now shadows the bundle file. A new id keeps the
    // first player in place.
    apptest::writeFile(documents() / name, apptest::wavBytes(1.0));
    ASSERT_EQ(call("player.prepare", "2, " + quoted(name) + ", {}"), Value::array({nullptr}));
    EXPECT_NEAR(durationOf(call("player.getCurrentTime", "2")), 1000, 5);
    // Resets the bundle path so later tests do not look names up in this temporary folder.
    platform::Bundle::setMainBundlePath({});
}

// With looping on, reaching the end sends looped instead of ended, and playback restarts.
TEST_F(AudioPlayerTest, LoopingPlayerLoopsAndNeverEnds) {
    // At 0.3 s per pass, three loops arrive within about a second.
    auto name = documentsWav(0.3);
    listen("RCTAudioPlayerEvent:4");
    ASSERT_EQ(call("player.prepare", "4, " + quoted(name) + ", {}"), Value::array({nullptr}));
    EXPECT_EQ(call("player.set", "4, {looping: true}"), Value::array({nullptr}));
    call("player.play", "4, true");
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:4", 3));
    // Each "looped" goes out just before the player starts again: it must be playing shortly after.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (module()->playerForKey(4)->rate() != 1.0f && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(module()->playerForKey(4)->rate(), 1.0f);
    // Stopping before the events are read keeps more loops from arriving during the check.
    call("player.stop", "4");
    auto heard = bodiesOf("RCTAudioPlayerEvent:4");
    // Every event heard, however many, must be looped with null data, so no ended slipped in.
    for (const auto& body : heard) EXPECT_EQ(body, (Value{{"event", "looped"}, {"data", nullptr}}));
}

// autoDestroy removes the player from the pool after stop and after playback ends.
TEST_F(AudioPlayerTest, AutoDestroyedPlayerIsGoneAfterStopOrEnd) {
    auto name = documentsWav(0.5);
    listen("RCTAudioPlayerEvent:5");
    listen("RCTAudioPlayerEvent:6");
    ASSERT_EQ(call("player.prepare", "5, " + quoted(name) + ", {autoDestroy: true}"),
              Value::array({nullptr}));
    call("player.play", "5, true");
    // stop still replies with the player's status before it goes, here the 0.5 s file's 500 ms.
    auto stopped = call("player.stop", "5");
    EXPECT_EQ(stopped[0], nullptr);
    EXPECT_NEAR(durationOf(stopped), 500, 5);
    EXPECT_EQ(codeAndMessage(call("player.getCurrentTime", "5")).first, "notfound");

    // The same file is reused under a new id, and this player plays to its end.
    ASSERT_EQ(call("player.prepare", "6, " + quoted(name) + ", {autoDestroy: true}"),
              Value::array({nullptr}));
    call("player.play", "6, true");
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:6", 1));
    EXPECT_EQ(bodiesOf("RCTAudioPlayerEvent:6"),
              Value::array({{{"event", "ended"}, {"data", nullptr}}}));
    EXPECT_EQ(codeAndMessage(call("player.getCurrentTime", "6")).first, "notfound");
    // A player destroyed before its end reports nothing.
    EXPECT_EQ(eventsOf("RCTAudioPlayerEvent:5"), Value::array());
}

// Destroying a playing player silences it, and its end never produces an event.
TEST_F(AudioPlayerTest, DestroyedPlayerSendsNoEventAtItsEnd) {
    auto name = documentsWav(0.4);
    listen("RCTAudioPlayerEvent:8");
    listen("RCTAudioPlayerEvent:9");
    ASSERT_EQ(call("player.prepare", "8, " + quoted(name) + ", {}"), Value::array({nullptr}));
    ASSERT_EQ(call("player.prepare", "9, " + quoted(name) + ", {}"), Value::array({nullptr}));
    call("player.play", "8, true");
    call("player.destroy", "8");
    // Both files last 0.4 s and 9 starts after 8. Had 8 kept playing, it would have ended before
    // 9's event arrived.
    call("player.play", "9, true");
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:9", 1));
    EXPECT_EQ(eventsOf("RCTAudioPlayerEvent:8"), Value::array());
}

// speed is stored on the player but becomes its rate only while playing, and a rate of 0 means
// paused.
TEST_F(AudioPlayerTest, SpeedAppliesAtOnceOnlyWhilePlaying) {
    auto name = documentsWav(3.0);
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    auto player = module()->playerForKey(1);
    EXPECT_EQ(player->speed, 1.0f);

    // While paused, the new speed waits, but the volume applies at once.
    EXPECT_EQ(call("player.set", "1, {speed: 1.5, volume: 0.25}"), Value::array({nullptr}));
    EXPECT_EQ(player->speed, 1.5f);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(player->volume(), 0.25f);

    call("player.play", "1, true");
    EXPECT_EQ(player->rate(), 1.5f);
    // While playing, a new speed changes the rate immediately.
    call("player.set", "1, {speed: 2}");
    EXPECT_EQ(player->rate(), 2.0f);
    // Waiting for 0.2 s of progress makes sure the pause happens mid-playback.
    EXPECT_TRUE(testsupport::waitFor([&] { return player->currentTime() > 0.2; }));
    call("player.pause", "1");
    // resume restores the stored speed of 2 rather than the default of 1.
    EXPECT_EQ(call("player.resume", "1"), Value::array({nullptr}));
    EXPECT_EQ(player->rate(), 2.0f);
}

// Once prepare replies, a local file is fully buffered: one loaded range covering all 4 seconds.
TEST_F(AudioPlayerTest, FourSecondFileIsReadyWithAllFourSecondsBuffered) {
    auto name = documentsWav(4.0);
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    // Loaded ranges are in seconds, while replies use milliseconds.
    auto ranges = module()->playerForKey(1)->currentItem()->loadedTimeRanges();
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_NEAR(ranges[0].duration, 4.0, 0.01);
}

// For an http URL, prepare returns with about 4 seconds already loaded, and the stream then plays
// to its end.
TEST_F(AudioPlayerTest, RemoteFileLoadsByRangesAndPlays) {
    apptest::HttpFileServer server(apptest::wavBytes(4.0));
    listen("RCTAudioPlayerEvent:1");
    ASSERT_EQ(call("player.prepare", "1, " + quoted(server.url("tour.wav")) + ", {}"),
              Value::array({nullptr}));
    auto item = module()->playerForKey(1)->currentItem();
    ASSERT_FALSE(item->loadedTimeRanges().empty());
    EXPECT_NEAR(item->loadedTimeRanges()[0].duration, 4.0, 0.01);
    EXPECT_NEAR(durationOf(call("player.getCurrentTime", "1")), 4000, 5);

    // Seeking to 3500 ms leaves half a second, so the ended event comes quickly.
    call("player.seek", "1, 3500");
    call("player.play", "1, true");
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:1", 1));
    EXPECT_EQ(eventsOf("RCTAudioPlayerEvent:1"), Value{"ended"});
    // At least one request shows the audio was fetched from the server.
    EXPECT_GE(server.requests(), 1);
}

// A server that never sends data makes prepare fail with preparefail, and the 60 s timeout leaves
// room for the module's own limit.
TEST_F(AudioPlayerTest, StalledStreamFailsPrepareWithinItsBound) {
    apptest::HttpFileServer server("", apptest::HttpFileServer::Mode::Stall);
    auto reply = call("player.prepare", "1, " + quoted(server.url("live.wav")) + ", {}",
                      std::chrono::seconds(60));
    EXPECT_EQ(codeAndMessage(reply).first, "preparefail");
    // The module's queue is free again.
    EXPECT_EQ(call("player.destroy", "1", std::chrono::seconds(5)), Value::array({nullptr}));
}

// Opening a FIFO for reading waits for a writer on the module's queue: such files, and anything
// else that is not a regular file, fail at once, naming the file but not where it lies.
TEST_F(AudioPlayerTest, FileThatCouldBlockFailsAtOnceAndTheModuleAnswers) {
    // A FIFO and a folder, both named like WAV files, and neither of them a regular file.
    const auto fifo = documents() / unique("-fifo.wav");
    // Removing any leftover file first lets mkfifo create the pipe.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = documents() / unique("-folder.wav");
    std::filesystem::create_directories(folder);
    const std::pair<std::string, std::string> cases[] = {
        {fifo.filename(), fifo.filename()},
        {platform::media::Url::fileUrlWithPath(fifo).absoluteString(), fifo.filename()},
        {folder.filename(), folder.filename()},
    };
    // ++id gives 41, 42 and 43, a fresh player id for each case.
    int id = 40;
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        auto [code, message] = codeAndMessage(call(
            "player.prepare", std::to_string(++id) + ", " + quoted(path) + ", {}", std::chrono::seconds(10)));
        // The call is allowed 10 s, so a blocking open would show up as running past 5.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(code, "preparefail");
        EXPECT_EQ(message, "Could not initialize player, error: The file \"" + name +
                               "\" is not a regular file");
        // A quick notfound proves that the module's queue still answers after the refusal.
        EXPECT_EQ(codeAndMessage(call("player.getCurrentTime", "99", std::chrono::seconds(5))).first,
                  "notfound");
    }
    // A file that plays still does.
    EXPECT_EQ(call("player.prepare", "50, " + quoted(documentsWav(0.5)) + ", {}"),
              Value::array({nullptr}));
    std::filesystem::remove(fifo);
}

// SIGTERM ends the shipped application within a few seconds even while a module's queue is held
// (a stalled stream holds prepare for up to 30 seconds).
TEST_F(AudioPlayerTest, ApplicationEndsPromptlyOnSigtermWhileAModuleIsBusy) {
    // The stalled server keeps the app's prepare waiting while the signal is sent.
    apptest::HttpFileServer server("", apptest::HttpFileServer::Mode::Stall);
    testsupport::TempDir app;
    // Builds the shipped app with a script that starts a prepare against the stalled server and
    // logs PREPARING right after issuing it.
    const auto executable = apptest::shippedAppWithBundle(app.path(), R"(
'use strict';
NativeModules.AudioPlayer.prepare(1, )" + quoted(server.url("live.wav")) + R"(, {}, (error) => {
  console.log('PREPARED ' + JSON.stringify(error));
});
console.log('PREPARING');
AppRegistry.registerComponent('Zevozid', () => () => {});
)");
    testsupport::TempDir home;
    // A fresh HOME keeps the app's files apart from the test's own.
    apptest::Process process(executable.string(), {}, {"HOME=" + home.path().string()});
    ASSERT_TRUE(process.waitForOutput("PREPARING", std::chrono::seconds(30))) << process.output();
    // Waiting for a request makes sure the prepare is really under way when SIGTERM arrives.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.requests() > 0; }));
    const auto signalled = std::chrono::steady_clock::now();
    process.signal(SIGTERM);
    ASSERT_TRUE(process.wait(std::chrono::seconds(20))) << process.output();
    const auto took = std::chrono::steady_clock::now() - signalled;
    // A normal exit with status 0 means the app handled SIGTERM and exited itself, rather than
    // being killed by the signal.
    EXPECT_TRUE(process.exitedNormally()) << process.output();
    EXPECT_EQ(process.exitStatus(), 0) << process.output();
    // Well before the stalled prepare gives up.
    EXPECT_LT(took, std::chrono::seconds(12)) << process.output();
    // This log line shows shutdown moved on without waiting for the busy prepare.
    EXPECT_NE(process.output().find("The module AudioPlayer is still busy"), std::string::npos)
        << process.output();
}

// A seek whose player is destroyed mid-seek still answers with that player's values, not an error.
TEST_F(AudioPlayerTest, SeekRepliesThePlayersValuesEvenWhenDestroyedMeanwhile) {
    auto name = documentsWav(1.0);
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    // Both calls queue at once: the destroy runs before the seek has completed.
    js_.eval("player.seek(1, 500, reply('seek')); player.destroy(1, reply('destroy'))");
    // Allows 20 seconds because both replies arrive only after the queued calls complete.
    ASSERT_TRUE(js_.waitFor("replies.seek && replies.destroy", std::chrono::seconds(20)));
    auto seeked = js_.eval("replies.seek");
    ASSERT_EQ(seeked[0], nullptr) << seeked.dump();
    // is_number rules out a null duration in the reply.
    ASSERT_TRUE(seeked[1]["duration"].is_number()) << seeked.dump();
    EXPECT_NEAR(durationOf(seeked), 1000, 5);
    EXPECT_NEAR(positionOf(seeked), 500, 5);
    EXPECT_EQ(codeAndMessage(call("player.getCurrentTime", "1")).first, "notfound");
}

// The category option maps 2 to Ambient and 3 to SoloAmbient. The values 1 and 4, an empty object
// and null all give Playback.
TEST_F(AudioPlayerTest, CategoryOptionChoosesTheSessionCategory) {
    auto name = documentsWav(0.2);
    auto& session = media::AudioSession::shared();
    const std::pair<std::string, std::string> cases[] = {
        {"{category: 2}", media::AVAudioSessionCategoryAmbient},
        {"{category: 3}", media::AVAudioSessionCategorySoloAmbient},
        {"{category: 1}", media::AVAudioSessionCategoryPlayback},
        {"{category: 4}", media::AVAudioSessionCategoryPlayback},
        {"{}", media::AVAudioSessionCategoryPlayback},
        {"null", media::AVAudioSessionCategoryPlayback},
    };
    for (const auto& [options, category] : cases) {
        // Each case starts from Record with Bluetooth, so prepare is seen to change the category
        // and to clear the options to 0.
        session.setCategory(media::AVAudioSessionCategoryRecord,
                            media::AVAudioSessionCategoryOptionAllowBluetooth);
        // Reusing id 1 replaces the previous case's player each time.
        ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", " + options),
                  Value::array({nullptr}))
            << options;
        EXPECT_EQ(session.category(), category) << options;
        EXPECT_EQ(session.categoryOptions(), 0u) << options;
    }
}

// stop pauses and rewinds but, without autoDestroy, keeps the same player pooled.
TEST_F(AudioPlayerTest, StopRewindsToTheStartAndKeepsThePlayer) {
    auto name = documentsWav(3.0);
    ASSERT_EQ(call("player.prepare", "1, " + quoted(name) + ", {}"), Value::array({nullptr}));
    call("player.play", "1, true");
    auto player = module()->playerForKey(1);
    // Playing past 0.3 s first makes the rewind to 0 visible.
    ASSERT_TRUE(testsupport::waitFor([&] { return player->currentTime() > 0.3; }));
    auto stopped = call("player.stop", "1");
    EXPECT_EQ(stopped[0], nullptr);
    EXPECT_NEAR(durationOf(stopped), 3000, 5);
    EXPECT_EQ(player->rate(), 0.0f);
    ASSERT_TRUE(testsupport::waitFor([&] { return player->currentTime() == 0; }));
    EXPECT_EQ(positionOf(call("player.getCurrentTime", "1")), 0);
    // Same pointer: stop did not swap or drop the pooled player.
    EXPECT_EQ(module()->playerForKey(1), player);
}

// A second prepare on a taken id replaces the player rather than refusing it.
TEST_F(AudioPlayerTest, SecondPrepareWithTheSameIdReplacesThePlayer) {
    auto shorter = documentsWav(1.0, "-1.wav");
    auto longer = documentsWav(2.0, "-2.wav");
    ASSERT_EQ(call("player.prepare", "1, " + quoted(shorter) + ", {}"), Value::array({nullptr}));
    auto first = module()->playerForKey(1);
    // Volume 0.5 marks the first player, so any later change to it would show.
    call("player.set", "1, {volume: 0.5}");
    ASSERT_EQ(call("player.prepare", "1, " + quoted(longer) + ", {}"), Value::array({nullptr}));
    auto second = module()->playerForKey(1);
    ASSERT_NE(second, first);
    EXPECT_NEAR(durationOf(call("player.getCurrentTime", "1")), 2000, 5);
    // Calls reach the new player only.
    call("player.set", "1, {volume: 0.25}");
    EXPECT_EQ(second->volume(), 0.25f);
    // The old player keeps 0.5, so the set reached only the new player.
    EXPECT_EQ(first->volume(), 0.5f);
}

// Each path that deactivates the session logs its own failure line while another player still
// plays.
TEST_F(AudioPlayerTest, FailedDeactivationsAreLoggedWithTheirOperation) {
    // The session cannot be deactivated while another player plays.
    auto longName = documentsWav(5.0, "-long.wav");
    auto shortName = documentsWav(0.3, "-short.wav");
    listen("RCTAudioPlayerEvent:2");
    ASSERT_EQ(call("player.prepare", "1, " + quoted(longName) + ", {}"), Value::array({nullptr}));
    ASSERT_EQ(call("player.prepare", "2, " + quoted(shortName) + ", {}"), Value::array({nullptr}));
    ASSERT_EQ(call("player.prepare", "3, " + quoted(shortName) + ", {}"), Value::array({nullptr}));
    call("player.play", "1, true");
    // Player 1 must already drive audio output, so every later deactivation fails.
    ASSERT_TRUE(testsupport::waitFor([] { return media::AudioSession::shared().isIORunning(); }));

    // Player 2's end triggers itemDidFinishPlaying, and then pause and destroy of player 3 each
    // try to deactivate too.
    call("player.play", "2, true");
    ASSERT_TRUE(waitForEvents("RCTAudioPlayerEvent:2", 1));
    call("player.pause", "3");
    call("player.destroy", "3");
    // Each line must begin with the tag, the operation and the fixed text, followed by an error
    // description.
    for (const char* operation : {"itemDidFinishPlaying", "pause", "destroyPlayerWithId"}) {
        const std::string start = std::string("[REVAV] ") + operation +
                                  ": Could not deactivate current audio session. Error: ";
        ASSERT_TRUE(js_.waitFor("true"));
        auto lines = js_.logLines();
        auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            // Being longer than the prefix means some error text follows it.
            return line.rfind(start, 0) == 0 && line.size() > start.size();
        });
        EXPECT_NE(found, lines.end()) << operation;
    }
    // The session stays active because player 1 is still playing its 5 s file.
    EXPECT_TRUE(media::AudioSession::shared().isActive());
    // Destroying player 1 ends the long playback before the test returns.
    call("player.destroy", "1");
}

}  // namespace
