/*
 * Tests the Utils SDP rewriters, Utils::delay and the Application Support path helper. Most SDP
 * rules run as a table: each RewriteCase carries a function pointer to one wrapper (munge,
 * preferOpus, preferOpus40 or bitrates) plus input and expected text, and its name becomes the
 * test name. The path tests repoint HOME and the main bundle per test, and each writes its own
 * Info.plist so the bundle identifier, or its absence, drives the result.
 */
#include "utils/utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/plist/plist.h"
#include "support/test_support.h"

using visitor::Utils;

namespace {

// Lines joined by CR LF, with a final CR LF.
std::string sdp(std::initializer_list<const char*> lines) {
    // Every line, including the last, gets CR LF. Cases that need text without a final line break
    // are therefore written out by hand.
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    return text;
}

// Session-level lines with no m= line. They pass through the rewriters untouched and serve as a
// common prefix.
const std::string kSession = sdp({"v=0", "o=- 4611731400430051336 2 IN IP4 127.0.0.1", "s=-",
                                  "t=0 0", "a=group:BUNDLE 0"});

TEST(MungeSDPMessage, RewritesAudioSectionToSingleOpusPayload) {
    // The offer has two payloads, feedback and format lines for Opus, a PCMU rtpmap, a maxptime of
    // 60 and an ssrc line.
    const std::string offer =
        kSession + sdp({"m=audio 9 UDP/TLS/RTP/SAVPF 111 0", "c=IN IP4 0.0.0.0",
                        "a=rtcp:9 IN IP4 0.0.0.0", "a=rtpmap:111 opus/48000/2",
                        "a=rtcp-fb:111 transport-cc", "a=fmtp:111 minptime=10;useinbandfec=1",
                        "a=rtpmap:0 PCMU/8000", "a=maxptime:60", "a=ssrc:1 cname:x"});
    // Expected result: the payload list becomes 101 alone, b=AS:32 follows the c= line, and the
    // Opus rtpmap is renumbered to 101. The fmtp line is replaced by fixed 8000 parameters with
    // maxptime=20, and a=maxptime becomes 20. The rtcp-fb and PCMU lines are gone, and the ssrc
    // line stays.
    const std::string expected =
        kSession +
        sdp({"m=audio 9 UDP/TLS/RTP/SAVPF 101", "c=IN IP4 0.0.0.0", "b=AS:32",
             "a=rtcp:9 IN IP4 0.0.0.0", "a=rtpmap:101 opus/48000/2",
             "a=fmtp:101 maxplaybackrate=8000; sprop-maxcapturerate=8000; "
             "maxaveragebitrate=8000; maxptime=20",
             "a=maxptime:20", "a=ssrc:1 cname:x"});
    EXPECT_EQ(Utils::mungeSDPMessage(offer, ConnectionConfig()), expected);
}

struct RewriteCase {
    const char* name;
    std::string (*rewrite)(const std::string&);
    std::string input;
    std::string expected;
};

// GoogleTest prints a parameter with this overload, so failures name the case instead of dumping
// its fields.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

// Builds a ConnectionConfig that differs from the default only in maxPTime.
ConnectionConfig config(std::int64_t maxPTime) {
    ConnectionConfig c;
    c.maxPTime = maxPTime;
    return c;
}

// These wrappers fit the RewriteCase function-pointer type. bitrates asks for video 0 and audio
// 32.
std::string munge(const std::string& s) { return Utils::mungeSDPMessage(s, ConnectionConfig()); }
std::string preferOpus(const std::string& s) { return Utils::preferOpus(s, ConnectionConfig()); }
std::string preferOpus40(const std::string& s) { return Utils::preferOpus(s, config(40)); }
std::string bitrates(const std::string& s) { return Utils::setMediaBitrates(s, 0, 32); }

// This is the format line preferOpus writes under a default ConnectionConfig. The maxptime=20 in
// it comes from the config, as the preferOpus40 case shows with 40.
const char* kFmtp8000 =
    "a=fmtp:101 maxplaybackrate=8000; sprop-maxcapturerate=8000; maxaveragebitrate=8000; "
    "maxptime=20";

class SdpRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(SdpRewrite, GivesExpectedText) {
    const auto& c = GetParam();
    EXPECT_EQ(c.rewrite(c.input), c.expected);
}

// Notable rules in the cases below. Video gets b=AS:0 after any i= and c= lines. Any line starting
// with b there is replaced, even "bogus". Only the first audio section gets bandwidth. The m= test
// is case-sensitive, but upper-case A=RTPMAP and OPUS lines still count. With maxPTime 40, only
// the fmtp parameter changes while a=maxptime stays 20. Every later audio m= line is replaced by
// the first one's rewrite, port included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpRewrite,
    testing::Values(
        RewriteCase{"NoVideoSectionLeavesVideoStepOut", bitrates,
                    sdp({"v=0", "m=audio 9 RTP/AVP 0", "a=x"}),
                    sdp({"v=0", "m=audio 9 RTP/AVP 0", "b=AS:32", "a=x"})},
        RewriteCase{"VideoGetsZeroAfterInfoAndConnectionLines", bitrates,
                    sdp({"m=video 9 RTP/AVP 96", "i=cam", "c=IN IP4 0.0.0.0", "a=x"}),
                    sdp({"m=video 9 RTP/AVP 96", "i=cam", "c=IN IP4 0.0.0.0", "b=AS:0", "a=x"})},
        RewriteCase{"LineStartingWithBIsReplaced", bitrates,
                    sdp({"m=audio 9 RTP/AVP 0", "c=IN IP4 0.0.0.0", "bogus", "a=x"}),
                    sdp({"m=audio 9 RTP/AVP 0", "c=IN IP4 0.0.0.0", "b=AS:32", "a=x"})},
        RewriteCase{"OnlyFirstAudioSectionGetsBandwidth", bitrates,
                    sdp({"m=audio 1 RTP/AVP 0", "a=x", "m=audio 2 RTP/AVP 0", "a=y"}),
                    sdp({"m=audio 1 RTP/AVP 0", "b=AS:32", "a=x", "m=audio 2 RTP/AVP 0", "a=y"})},
        RewriteCase{"MediaLineLastWithoutLineBreakGetsLineAppended", bitrates,
                    "v=0\r\nm=audio 9 RTP/AVP 0", "v=0\r\nm=audio 9 RTP/AVP 0\r\nb=AS:32"},
        RewriteCase{"MediaLineTestIsCaseSensitive", bitrates, sdp({"M=AUDIO 9 RTP/AVP 0", "a=x"}),
                    sdp({"M=AUDIO 9 RTP/AVP 0", "a=x"})},
        RewriteCase{"WithoutOpusPreferOpusChangesNothing", preferOpus,
                    sdp({"m=audio 9 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x"}),
                    sdp({"m=audio 9 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x"})},
        RewriteCase{"WithoutOpusMungeStillAddsBandwidthAndDropsBlankLines", munge,
                    "m=audio 9 RTP/AVP 0\r\n\r\n\na=rtpmap:0 PCMU/8000\r\n",
                    sdp({"m=audio 9 RTP/AVP 0", "b=AS:32", "a=rtpmap:0 PCMU/8000"})},
        RewriteCase{"UpperCaseOpusAndFormatLinesCount", munge,
                    sdp({"m=audio 9 RTP/AVP 109", "A=RTPMAP:109 OPUS/48000/2", "A=FMTP:109 x",
                         "A=RTCP-FB:109 nack", "A=MAXPTIME:60"}),
                    sdp({"m=audio 9 RTP/AVP 101", "b=AS:32", "a=rtpmap:101 opus/48000/2",
                         kFmtp8000, "a=maxptime:20"})},
        RewriteCase{"TwoOpusLinesMaxptimeAfterLastFormatLineOnly", munge,
                    sdp({"m=audio 9 RTP/AVP 111 112", "a=rtpmap:111 opus/48000/2",
                         "a=rtpmap:112 opus/48000/2"}),
                    sdp({"m=audio 9 RTP/AVP 101", "b=AS:32", "a=rtpmap:101 opus/48000/2",
                         kFmtp8000, "a=rtpmap:101 opus/48000/2", kFmtp8000, "a=maxptime:20"})},
        RewriteCase{"MaxPTimeSetsOnlyTheFormatParameter", preferOpus40,
                    "m=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2",
                    "m=audio 9 RTP/AVP 101\r\na=rtpmap:101 opus/48000/2\r\n"
                    "a=fmtp:101 maxplaybackrate=8000; sprop-maxcapturerate=8000; "
                    "maxaveragebitrate=8000; maxptime=40\r\na=maxptime:20"},
        RewriteCase{"EveryAudioLineBecomesTheFirstOnesRewrite", preferOpus,
                    "m=audio 9 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\nm=audio 7 X 0",
                    "m=audio 9 RTP/AVP 101\r\na=rtpmap:101 opus/48000/2\r\n" +
                        std::string(kFmtp8000) + "\r\na=maxptime:20\r\nm=audio 9 RTP/AVP 101"},
        RewriteCase{"ShortAudioLineKeepsItsPayloads", preferOpus,
                    "m=audio 9\r\na=rtpmap:111 opus/48000/2",
                    "m=audio 9\r\na=rtpmap:101 opus/48000/2\r\n" + std::string(kFmtp8000) +
                        "\r\na=maxptime:20"}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

// A step whose expression gives up part way (ICU's backtracking stack overflows on a long run of
// blank lines) leaves the text as it was, instead of half rewritten.
TEST(MungeSDPMessage, AStepThatCannotFinishLeavesTheTextUnchanged) {
    const std::string head = "v=0\r\n\r\nm=audio 9 RTP/AVP 0\r\n";
    std::string blank;
    // 300000 CR LF pairs: a blank run long enough to make the blank-line step give up.
    for (int i = 0; i < 300000; ++i) blank += "\r\n";
    // The bandwidth line is still added, but the whole blank-line step is undone. Even the single
    // blank after v=0, which a short run would lose, stays.
    EXPECT_EQ(munge(head + blank + "a=x\r\n"),
              "v=0\r\n\r\nm=audio 9 RTP/AVP 0\r\nb=AS:32\r\n" + blank + "a=x\r\n");
    // A run the expression can take is still removed, with the others.
    EXPECT_EQ(munge(head + blank.substr(0, 2000) + "a=x\r\n"),
              sdp({"v=0", "m=audio 9 RTP/AVP 0", "b=AS:32", "a=x"}));
}

TEST(Delay, RunsOnMainQueueAfterTheDelayFromAnyThread) {
    // The time is kept as a tick count so it fits a std::atomic.
    std::atomic<bool> ran{false}, onMain{false};
    auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::time_point::rep> ranAt{0};
    // delay is called on another thread that is joined at once, so delay must only schedule the
    // work, not block for the 0.3 s.
    std::thread caller([&] {
        Utils::delay(0.3, [&] {
            onMain = platform::MainLoop::isMainThread();
            ranAt = std::chrono::steady_clock::now().time_since_epoch().count();
            ran = true;
        });
    });
    caller.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);
    auto elapsed = std::chrono::steady_clock::time_point(
                       std::chrono::steady_clock::duration(ranAt.load())) - start;
    // 0.3 seconds means at least 300 ms between the start and the callback.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
}

class ApplicationSupport : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        // The bundle folder is created up front so the plist can be written into it.
        std::filesystem::create_directories(bundle.path());
        platform::Bundle::setMainBundlePath(bundle.path());
    }
    void TearDown() override { platform::Bundle::setMainBundlePath({}); }
    void setIdentifier(const char* id) {
        platform::json::Json info = platform::json::Json::object();
        // With a null id the plist has no CFBundleIdentifier key.
        if (id) info["CFBundleIdentifier"] = id;
        ASSERT_TRUE(platform::plist::writeFile(bundle.path() / "Info.plist", info));
    }
    std::filesystem::path support() const {
        return home.path() / "Library" / "Application Support";
    }

    testsupport::TempDir home, bundle;
};

TEST_F(ApplicationSupport, FolderIsNamedAfterMainBundleAndCreatedEachCall) {
    setIdentifier("com.example.app");
    auto expected = support() / "com.example.app" / "tour-1.jpg";
    EXPECT_EQ(Utils::getApplicationSupportDirectoryPathForFile("tour-1.jpg"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected.parent_path()));
    testing::internal::CaptureStdout();
    // A second call with the folder already present prints nothing.
    EXPECT_EQ(Utils::getApplicationSupportDirectoryPathForFile("tour-1.jpg"), expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // After removal, the next call creates the folder again. A name that is only an extension,
    // such as ".jpg", is appended as it stands.
    std::filesystem::remove_all(support());
    EXPECT_EQ(Utils::getApplicationSupportDirectoryPathForFile(".jpg"),
              support() / "com.example.app" / ".jpg");
    EXPECT_TRUE(std::filesystem::is_directory(expected.parent_path()));
}

TEST_F(ApplicationSupport, NameThatLooksAbsoluteStaysInsideTheFolder) {
    setIdentifier("com.example.app");
    // An absolute name would replace the base if joined with operator/, yet the result must still
    // start with the bundle's folder.
    auto path = Utils::getApplicationSupportDirectoryPathForFile("/etc/passwd");
    EXPECT_EQ(path.native().rfind((support() / "com.example.app").native(), 0), 0u);
}

TEST_F(ApplicationSupport, WithoutBundleIdentifierGivesEmptyPath) {
    setIdentifier(nullptr);
    EXPECT_TRUE(Utils::getApplicationSupportDirectoryPathForFile("x.jpg").empty());
    // No identifier gives an empty path, and nothing is created under Application Support.
    EXPECT_FALSE(std::filesystem::exists(support()));
}

TEST_F(ApplicationSupport, FolderCreationFailurePrintsAndGivesEmptyPath) {
    setIdentifier("com.example.app");
    std::filesystem::create_directories(support());
    // A regular file where the folder should be makes creating the folder fail.
    std::ofstream(support() / "com.example.app") << "a file in the way";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(Utils::getApplicationSupportDirectoryPathForFile("x.jpg").empty());
    // The failure prints a message starting with this prefix and returns an empty path.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Ooops! Something went wrong: ", 0), 0u);
}

}  // namespace
