/*
 * Tests the diagnostic log. configure turns a comma-separated selection of bare levels and
 * category:level entries into per-category thresholds, and enabled checks against them. The
 * writers print "category level: message" lines only when that category and level are enabled.
 * systemLine prints its text unchanged whatever the selection. Lines written from many threads at
 * once come out whole. The fixture captures stderr around each writer and restores the default
 * selection after every test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"

namespace zlog = platform::log;
using zlog::Level;

namespace {

// Each test chooses its selection; the next one starts from the default again.
class DiagnosticLog : public ::testing::Test {
protected:
    // An empty selection is the default, which shows Info and above for every category but not
    // Debug.
    void TearDown() override { zlog::configure(""); }

    static std::string written(const std::function<void()>& writer) {
        testing::internal::CaptureStderr();
        writer();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST_F(DiagnosticLog, SelectionChoosesLevelsPerCategory) {
    struct Case {
        const char* selection;
        const char* category;
        Level level;
        bool shown;
    } cases[] = {
        {"", "webrtc", Level::Info, true},
        {"", "webrtc", Level::Debug, false},
        {"webrtc:debug", "webrtc", Level::Debug, true},
        {"webrtc:debug", "js", Level::Debug, false},
        {"webrtc:debug", "js", Level::Info, true},
        {"webrtc:debug,js:info", "js", Level::Info, true},
        {"js:warning", "js", Level::Info, false},
        {"js:warning", "js", Level::Warning, true},
        {"js:warn", "js", Level::Warning, true},
        {"error", "ui", Level::Warning, false},
        {"error", "ui", Level::Error, true},
        {"off", "ui", Level::Error, false},
        {"*:debug", "anything", Level::Debug, true},
        {"debug,js:off", "js", Level::Error, false},
        {"debug,js:off", "webrtc", Level::Debug, true},
        {"js:off,debug", "js", Level::Debug, true},  // a later bare level applies to all
        {" webrtc : debug ", "webrtc", Level::Debug, true},
        // Malformed entries are skipped, the rest still applies.
        {"webrtc:loud,js:debug", "webrtc", Level::Debug, false},
        {"webrtc:loud,js:debug", "js", Level::Debug, true},
        {":debug,,webrtc", "webrtc", Level::Debug, false},
        {"webrtc:debug", "webrtc", Level::Off, false},
    };
    // Entries apply left to right, so a bare level after "js:off" reaches js again. Spaces around
    // names are trimmed, and "warn" stands for warning. An unknown level, an empty category, an
    // empty entry or a category without a level skips only that entry. Off is never enabled.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.selection) + " " + c.category);
        zlog::configure(c.selection);
        EXPECT_EQ(zlog::enabled(c.category, c.level), c.shown);
    }
    // An overlong selection is no selection: the default applies.
    zlog::configure("webrtc:debug," + std::string(10000, 'x'));
    EXPECT_FALSE(zlog::enabled("webrtc", Level::Debug));
    EXPECT_TRUE(zlog::enabled("webrtc", Level::Info));
}

TEST_F(DiagnosticLog, LinesNameCategoryAndLevelAndOnlySelectedOnesAppear) {
    zlog::configure("webrtc:debug,js:warning");
    const std::string long_(2000, 'x');
    auto out = written([&] {
        zlog::debug("webrtc", "cannot link the received stream");
        // The 2000-character argument checks that formatted text is not cut short.
        zlog::writef("webrtc", Level::Debug, "payload type %d, %s", 101, long_.c_str());
        zlog::info("js", "hidden");
        zlog::warning("js", "careful");
        zlog::writef("js", Level::Debug, "%s", "hidden too");
    });
    // Each line is the category, a space, the level name, a colon, a space and the message.
    EXPECT_EQ(out, "webrtc debug: cannot link the received stream\n"
                   "webrtc debug: payload type 101, " + long_ + "\n"
                   "js warning: careful\n");
}

TEST_F(DiagnosticLog, SystemLinesAppearExactlyWhateverTheSelection) {
    zlog::configure("off");
    auto out = written([] {
        zlog::systemLine("[getActiveTour]: Old Town");
        // An empty system line still writes its newline.
        zlog::systemLine("");
        // Under "off" even an error is hidden, while system lines still appear.
        zlog::error("js", "hidden");
    });
    EXPECT_EQ(out, "[getActiveTour]: Old Town\n\n");
}

TEST_F(DiagnosticLog, LinesFromManyThreadsStayWhole) {
    zlog::configure("test:info");
    const std::string body(300, 'y');
    auto out = written([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    zlog::info("test", body);
                    zlog::systemLine(body);
                }
            });
        for (auto& thread : threads) thread.join();
    });
    std::size_t lines = 0, start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        auto line = out.substr(start, end - start);
        // Any line that is neither exact form would mean two writes were interleaved.
        EXPECT_TRUE(line == body || line == "test info: " + body) << line;
        ++lines;
        start = end + 1;
    }
    // 8 threads each write 200 info lines and 200 system lines, 3200 in all.
    EXPECT_EQ(lines, 8u * 200u * 2u);
}
