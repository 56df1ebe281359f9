// The shipped application joins a guide whose device runs an independent WebRTC stack (aiortc,
// in Python): in both negotiation modes and in the shapes such stacks offer, the whole tour
// arrives (the picture's bytes, the slide, the stop), the guide's voice plays at the visitor, and
// the visitor's muted track keeps reaching the guide (RTP and sender reports) until the stop,
// every packet of it with the payload type the guide agreed to receive opus on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "process_runner.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr double kTourSeconds = 8.0;
// The muted track sends one frame in 20 (every 400 ms).
constexpr double kLongestRtpGap = 1.5;
// RTCP sends a report every 2.5 to 7.5 s with the default 5 s interval.
constexpr double kLongestReportGap = 8.0;

bool aiortcInstalled() {
    const std::string command = std::string(ZZ_PYTHON) + " -c 'import aiortc' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The JSON printed after `label` on its first line in the output, or null.
json printed(const std::string& output, const std::string& label) {
    auto at = output.find(label + " ");
    if (at == std::string::npos) return nullptr;
    auto start = at + label.size() + 1;
    return json::parse(output.substr(start, output.find('\n', start) - start), nullptr, false);
}

// The longest stretch of [from, to] without one of the times.
double longestGap(std::vector<double> times, double from, double to) {
    times.push_back(from);
    times.push_back(to);
    std::sort(times.begin(), times.end());
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] < from || times[i - 1] > to) continue;
        longest = std::max(longest, std::min(times[i], to) - std::max(times[i - 1], from));
    }
    return longest;
}

// Frames of the guide's voice the visitor played, from its adapter's closing line.
long long voiceFramesPlayed(const std::string& output) {
    const std::string mark = "frames of the remote voice played";
    long long most = -1;
    for (std::size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        auto start = output.rfind(' ', at - 2);
        most = std::max(most, std::atoll(output.c_str() + start + 1));
    }
    return most;
}

// The payload type of the first opus codec a description lists, or -1.
int opusPayloadType(const std::string& sdp) {
    std::smatch match;
    static const std::regex rtpmap(R"(a=rtpmap:(\d+) opus/)", std::regex::icase);
    return std::regex_search(sdp, match, rtpmap) ? std::stoi(match[1]) : -1;
}

struct GuideShape {
    const char* name;
    const char* mode;
    std::vector<std::string> flags;
};

class IndependentGuide : public ::testing::TestWithParam<GuideShape> {};

TEST_P(IndependentGuide, DeliversTheWholeTourAndHearsTheVisitorThroughout) {
    if (!aiortcInstalled()) GTEST_SKIP() << "python3-aiortc is not installed (tools/deps.sh)";
    const auto& shape = GetParam();
    testsupport::TempDir work;
    std::string picture(120000, '\0');
    std::mt19937 random(7);
    for (auto& byte : picture) byte = static_cast<char>(random());
    std::ofstream(work.path() / "picture.jpg", std::ios::binary) << picture;

    const auto host = testsupport::uniqueLoopbackHost();
    const auto summaryPath = work.path() / "summary.json";
    std::vector<std::string> guideArgs = {ZZ_AIORTC_GUIDE,
                                          "--host", host,
                                          "--mode", shape.mode,
                                          "--picture", (work.path() / "picture.jpg").string(),
                                          "--tour-id", "tour-31",
                                          "--tour-seconds", std::to_string(kTourSeconds),
                                          "--summary", summaryPath.string()};
    guideArgs.insert(guideArgs.end(), shape.flags.begin(), shape.flags.end());
    apptest::Process guide(ZZ_PYTHON, guideArgs);
    ASSERT_TRUE(guide.waitForOutput("guide: listening", 30s)) << guide.output();

    testsupport::TempDir home;
    apptest::Process app(
        ZEVOZID_PATH,
        {"-initialProperties",
         json{{"guideIp", host}, {"packages", "tourData,tourImage"}, {"timeoutSeconds", 90}}.dump()},
        {"HOME=" + home.path().string(), "ZZ_LOG=webrtc:debug"});
    ASSERT_TRUE(app.wait(90s)) << app.output() << "\nguide:\n" << guide.output();
    ASSERT_TRUE(guide.wait(30s)) << guide.output();
    const auto output = app.output();
    const auto context = "\napplication:\n" + output + "\nguide:\n" + guide.output();
    EXPECT_EQ(app.exitStatus(), 0) << context;
    EXPECT_EQ(guide.exitStatus(), 0) << context;

    // The tour, its picture byte for byte, the slide, then the stop.
    auto connected = printed(output, "TOUR_CONNECTED");
    ASSERT_TRUE(connected.is_object()) << context;
    EXPECT_EQ(connected.value("tour", ""), "Harbour Walk");
    const std::string asset = connected.value("asset", "");
    EXPECT_TRUE(asset.ends_with("tour-31.jpg")) << asset;
    EXPECT_TRUE(readFile(asset) == picture) << "the stored picture differs from the guide's";
    EXPECT_EQ(printed(output, "TOUR_SLIDE_RECEIVED"),
              (json{{"asset", "https://example.com/light.jpg"},
                    {"title", "Lighthouse"},
                    {"description", "The old light"}}))
        << context;
    ASSERT_NE(output.find("TOUR_STOPPED"), std::string::npos) << context;
    EXPECT_LT(output.find("TOUR_SLIDE_RECEIVED"), output.find("TOUR_STOPPED"));
    // Nothing was refused and no media chain stopped.
    EXPECT_EQ(output.find("webrtc error:"), std::string::npos) << context;

    const json summary = json::parse(readFile(summaryPath), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << context;
    ASSERT_TRUE(summary["error"].is_null()) << summary["error"] << context;
    const double open = summary["times"].value("channel_open", -1.0);
    const double stop = summary["times"].value("stop", -1.0);
    ASSERT_GE(open, 0.0);
    ASSERT_GT(stop, open + kTourSeconds - 0.5);

    // The guide's voice played at the visitor for most of the tour.
    EXPECT_GT(voiceFramesPlayed(output), static_cast<long long>(48000 * (stop - open) / 2)) << context;

    // The visitor's muted track reached the guide from the channel's opening to the stop.
    const auto rtp = summary["rtp"].get<std::vector<double>>();
    const auto reports = summary["sender_reports"].get<std::vector<double>>();
    EXPECT_LT(longestGap(rtp, open, stop), kLongestRtpGap)
        << rtp.size() << " RTP packets" << context;
    EXPECT_LT(longestGap(reports, open, stop), kLongestReportGap)
        << testing::PrintToString(reports) << context;
    EXPECT_GT(summary.value("decoded_frames", 0), 0) << "the guide decoded nothing from the visitor";

    // The guide receives opus on the payload type of its own description (the offer it made, or
    // its answer to the visitor's), from the very first packet on.
    const std::string guideSdp =
        summary[std::string(shape.mode) == "guide-offers" ? "offer" : "answer"].get<std::string>();
    const int agreed = opusPayloadType(guideSdp);
    ASSERT_GE(agreed, 96) << guideSdp;
    const auto types = summary["rtp_payload_types"].get<std::vector<int>>();
    ASSERT_FALSE(types.empty()) << context;
    EXPECT_EQ(types.front(), agreed) << "first packet; all: " << testing::PrintToString(types);
    EXPECT_EQ(std::count(types.begin(), types.end(), agreed), static_cast<long>(types.size()))
        << testing::PrintToString(types);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IndependentGuide,
    ::testing::Values(
        // aiortc's own offer: each section with its own ICE credentials and transport, header
        // extensions (audio level, mid), opus first.
        GuideShape{"GuideOffersAsItsStackDoes", "guide-offers", {}},
        GuideShape{"GuideOffersOpusLast", "guide-offers", {"--opus-last"}},
        GuideShape{"GuideOffersOneCredentialNoExtensions", "guide-offers",
                   {"--shared-credentials", "--no-extensions"}},
        // Opus at 111, as browsers offer it: not the payloader's default type.
        GuideShape{"GuideOffersOpusAsABrowserDoes", "guide-offers", {"--opus-payload-type", "111"}},
        GuideShape{"VisitorOffers", "visitor-offers", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
