// The example bundle in the real application joins a simulated guide: the tour arrives, a slide
// follows, and the guide's "stop" ends the tour and the application. Then the joins that once
// crashed the shipped application: a guide that floods it with junk first, a guide that offers
// with all its candidates at once, and the demo's join again and again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "process_runner.h"
#include "support/test_support.h"

#if ZZ_HAVE_GUIDE_SIMULATOR
#include "guide_simulator.h"
#include "junk_tour.h"
#include "platform/text/base64.h"
#endif

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The JSON printed after `label` on its first line in the output, or null.
json printed(const std::string& output, const std::string& label) {
    auto at = output.find(label + " ");
    if (at == std::string::npos) return nullptr;
    auto start = at + label.size() + 1;
    return json::parse(output.substr(start, output.find('\n', start) - start), nullptr, false);
}

#if ZZ_HAVE_GUIDE_SIMULATOR
void useSuiteRegistry() {
    // One GStreamer registry for the suite, for this process and the application: a fresh one per
    // process takes long to build.
#ifdef ZZ_GST_REGISTRY_FILE
    ::setenv("GST_REGISTRY", ZZ_GST_REGISTRY_FILE, 0);
    ::setenv("GST_REGISTRY_FORK", "no", 0);
#endif
}

// What no clean run prints: GLib's criticals and warnings, sanitizer reports. One critical is
// GStreamer's own: rtpsession's RTCP thread finds its source table changed while it writes a
// report (rtp_session_on_timeout); it costs one report and comes from no call of ours.
std::optional<std::string> trouble(const std::string& output) {
    std::size_t from = 0;
    while (from < output.size()) {
        auto end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        const auto line = output.substr(from, end - from);
        from = end + 1;
        if (line.find("g_hash_table_foreach: assertion 'version == hash_table->version'") !=
            std::string::npos) {
            continue;
        }
        for (const char* sign : {"-CRITICAL **", "-WARNING **", "Sanitizer", "runtime error:"}) {
            if (line.find(sign) != std::string::npos) return line;
        }
    }
    return std::nullopt;
}

// The application's arguments for joining the guide at `host` and awaiting the tour and picture.
std::vector<std::string> joinArguments(const std::string& host) {
    return {"-initialProperties",
            json{{"guideIp", host}, {"packages", "tourData,tourImage"}, {"timeoutSeconds", 90}}
                .dump()};
}

// The demo's join, once: the application joins the guide, gets the tour and its picture, and
// ends when the guide stops the tour. Empty when all went well, else what went wrong. With
// junkChunks, that many small chunks of parts that never complete go ahead of the tour.
std::string demoJoin(guide::GuideSimulator& guide, const std::string& host,
                     std::size_t junkChunks = 0) {
    testsupport::TempDir home;
    apptest::Process app(ZEVOZID_PATH, joinArguments(host), {"HOME=" + home.path().string()});
    auto failure = [&](const std::string& what) {
        std::string ended;
        if (app.exited()) {
            ended = app.exitedNormally()
                        ? ", the application ended with status " + std::to_string(app.exitStatus())
                        : ", the application died of a signal";
        }
        return what + " (guide's ICE " + platform::webrtc::toString(guide.iceState()) + ended +
               "); output:\n" + app.output();
    };
    // A guide that served an earlier visitor still holds that session until this one's "init".
    auto joined = [&, before = guide.sessions()] {
        return guide.sessions() > before && guide.channelOpen();
    };
    if (!testsupport::waitFor([&] { return joined() || app.exited(); }, 60s) || !joined()) {
        return failure("the data channel never opened");
    }
    const json tour = {{"id", "tour-3"},
                       {"metadata", {{"title", "Harbour"}, {"description", "Quays"}}}};
    const std::vector<std::uint8_t> picture(3000, 0x70);
    if (!guide.sendJunkChunks(junkChunks) || !guide.sendPart("tourData", tour.dump()) ||
        !guide.sendPart("tourImage", platform::text::base64Encode(picture))) {
        return failure("the channel closed while the tour was sent");
    }
    if (!app.waitForOutput("TOUR_CONNECTED", 45s)) return failure("the tour never joined");
    guide.sendStop();
    if (!app.wait(30s)) return failure("the application did not end after \"stop\"");
    if (!app.exitedNormally() || app.exitStatus() != 0) return failure("the run was not clean");
    if (auto line = trouble(app.output())) return failure("the application reported: " + *line);
    return {};
}
#endif

TEST(EndToEnd, ExampleBundleFollowsATourUntilTheGuideStopsIt) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    useSuiteRegistry();
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create({.host = host, .port = 3000});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";

    testsupport::TempDir home;
    apptest::Process app(ZEVOZID_PATH, joinArguments(host), {"HOME=" + home.path().string()});
    auto appSays = [&](const std::string& text, std::chrono::milliseconds timeout = 45s) {
        return testsupport::waitFor([&] { return app.output().find(text) != std::string::npos; },
                                    timeout);
    };

    // The guide's signalling runs on this process's main loop.
    ASSERT_TRUE(testsupport::waitFor([&] { return guide->channelOpen(); }, 45s))
        << "the visitor never opened the data channel; ICE "
        << platform::webrtc::toString(guide->iceState()) << ", guide heard "
        << testing::PrintToString(guide->receivedSignalTypes()) << "; output:\n"
        << app.output();

    const json tour = {{"id", "tour-17"},
                       {"name", "Old Town"},
                       {"metadata",
                        {{"title", "Old Town Walk"},
                         {"description", "Through the lanes"},
                         {"asset", {{"source", "https://example.com/old-town.jpg"}}}}}};
    ASSERT_TRUE(guide->sendPart("tourData", tour.dump()));
    const std::uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0, 'p', 'i', 'c'};
    ASSERT_TRUE(guide->sendPart("tourImage", platform::text::base64Encode(picture)));
    ASSERT_TRUE(appSays("ACTIVE_TOUR")) << app.output();

    const json slide = {{"id", "slide-1"},
                        {"title", "Market Square"},
                        {"description", "The old well"},
                        {"asset", {{"source", "https://example.com/square.jpg"}}},
                        {"sequence", 1}};
    ASSERT_TRUE(guide->sendPart("tourSlide", slide.dump()));
    ASSERT_TRUE(appSays("TOUR_SLIDE_RECEIVED"))
        << app.output() << "\nguide: sessions " << guide->sessions() << ", channel "
        << (guide->channelOpen() ? "open" : "closed") << ", ICE "
        << platform::webrtc::toString(guide->iceState()) << ", heard "
        << testing::PrintToString(guide->receivedSignalTypes());

    guide->sendStop();
    ASSERT_TRUE(appSays("TOUR_STOPPED")) << app.output();
    ASSERT_TRUE(app.wait(30s)) << app.output();
    EXPECT_EQ(app.exitStatus(), 0) << app.output();
    guide->stop();

    const auto output = app.output();
    // The tour picture was stored on the device; the event names that file.
    auto connected = printed(output, "TOUR_CONNECTED");
    EXPECT_EQ(connected.value("tour", ""), "Old Town Walk") << output;
    EXPECT_EQ(connected.value("description", ""), "Through the lanes") << output;
    EXPECT_TRUE(connected.value("asset", "").ends_with("tour-17.jpg")) << output;
    EXPECT_EQ(printed(output, "ACTIVE_TOUR"), connected) << output;
    EXPECT_EQ(printed(output, "TOUR_SLIDE_RECEIVED"),
              (json{{"asset", "https://example.com/square.jpg"},
                    {"title", "Market Square"},
                    {"description", "The old well"}}))
        << output;
    EXPECT_LT(output.find("TOUR_CONNECTED"), output.find("TOUR_SLIDE_RECEIVED"));
    EXPECT_LT(output.find("TOUR_SLIDE_RECEIVED"), output.find("TOUR_STOPPED"));
    EXPECT_NE(output.find("[tourConnected]"), std::string::npos);
    EXPECT_NE(output.find("[tourStopped]"), std::string::npos);
#endif
}

TEST(EndToEnd, TheDemosGuideCommandsGivenAtOnceDeliverTheTourBeforeTheStop) {
#if !ZZ_HAVE_GUIDE_COMMAND
    GTEST_SKIP() << "needs the guide command (tools/guide, target zz-guide), not built here";
#else
#ifdef ZZ_GST_REGISTRY_FILE
    ::setenv("GST_REGISTRY", ZZ_GST_REGISTRY_FILE, 0);
    ::setenv("GST_REGISTRY_FORK", "no", 0);
#endif
    // The demo's files beside its command file, which the guide reads in one go, as it does from
    // a shell that wrote every line while the guide still waited for the channel.
    testsupport::TempDir work;
    const std::filesystem::path demo = ZZ_DEMO_DIR;
    for (const char* name : {"tour.json", "slide.json"})
        std::filesystem::copy_file(demo / name, work.path() / name);
    std::ofstream(work.path() / "tour.b64") << "/9j/4AAQSkZJRgABAQ==";
    std::ofstream(work.path() / "slide.b64") << "/9j/4AAQc2xpZGU=";
    const auto host = testsupport::uniqueLoopbackHost(1);
    apptest::Process guide("/bin/sh",
                           {"-c", "cd \"$1\" && exec \"$0\" --host \"$2\" <\"$3\"", ZZ_GUIDE_PATH,
                            work.path().string(), host, (demo / "guide-commands.txt").string()});
    ASSERT_TRUE(guide.waitForOutput("guide listening", 30s)) << guide.output();

    testsupport::TempDir home;
    apptest::Process app(ZEVOZID_PATH, joinArguments(host), {"HOME=" + home.path().string()});
    ASSERT_TRUE(app.wait(120s)) << app.output() << "\nguide:\n" << guide.output();
    ASSERT_TRUE(guide.wait(30s)) << guide.output();

    const auto output = app.output();
    const auto said = guide.output();
    EXPECT_NE(said.find("channel open"), std::string::npos) << said;
    EXPECT_EQ(said.find("unknown command"), std::string::npos) << said;
    EXPECT_EQ(said.find("channel not open"), std::string::npos) << said;
    // The tour and the slide arrived before the guide's stop ended the application.
    ASSERT_NE(output.find("TOUR_CONNECTED"), std::string::npos) << output << "\nguide:\n" << said;
    EXPECT_TRUE(printed(output, "TOUR_CONNECTED").value("asset", "").ends_with("demo-tour.jpg"))
        << output;
    EXPECT_LT(output.find("TOUR_CONNECTED"), output.find("TOUR_SLIDE_RECEIVED"))
        << output << "\nguide:\n" << said;
    EXPECT_LT(output.find("TOUR_SLIDE_RECEIVED"), output.find("TOUR_STOPPED"))
        << output << "\nguide:\n" << said;
    EXPECT_EQ(app.exitStatus(), 0) << output;
#endif
}

// Thousands of junk datagrams (random bytes, cut gzip, gzip of non-JSON, JSON of the wrong shape),
// some from a third address, arrive before the guide answers: the application drops them all,
// keeps running and joins.
TEST(EndToEnd, AFloodOfJunkBeforeTheAnswerLeavesTheJoinIntact) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    useSuiteRegistry();
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create(
        {.host = host,
         .port = 3000,
         .junkDatagrams = 4000,
         .junkHost = testsupport::uniqueLoopbackHost(1)});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";
    EXPECT_EQ(demoJoin(*guide, host), "");
    guide->stop();
#endif
}

// Junk keeps arriving from the application's first join request through the tour and the
// guide's "stop": the depth bomb (a few hundred bytes that expand to 240 KB of nested JSON) and a
// mixed flood from another host, and offers no connection can take from the guide's own host on
// another port. The tour joins, the stop ends it at once, the application's threads and
// descriptors stay where the join left them and its memory where a quiet tour's stays.
// (bench/junk_bench runs these for 30 s.)
struct JunkCase {
    const char* name;
    apptest::Junk junk;
    double perSecond;
    bool fromGuidesHost;
};

void PrintTo(const JunkCase& c, std::ostream* out) { *out << c.name; }

class JunkDuringATour : public ::testing::TestWithParam<JunkCase> {};

// How far the application's resident memory rose above the join, and its course, for a failure.
long residentGrowthKiB(const apptest::JunkTourRun& run) {
    return run.peak().residentKiB - run.atJoin.residentKiB;
}

std::string residentCourse(const apptest::JunkTourRun& run) {
    std::string text = "resident KiB at the first join request " +
                       std::to_string(run.atStart.residentKiB) + ", at the join " +
                       std::to_string(run.atJoin.residentKiB) + ", then each second:";
    for (const auto& sample : run.samples) text += " " + std::to_string(sample.residentKiB);
    return text;
}

TEST_P(JunkDuringATour, TheTourJoinsAndStopsAndTheApplicationStaysFlat) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    useSuiteRegistry();
    const auto& c = GetParam();
    const auto run = apptest::runJunkTour(
        {ZEVOZID_PATH, c.junk, c.perSecond, std::chrono::seconds(8), c.fromGuidesHost});
    ASSERT_EQ(run.failure, "") << run.output;
    EXPECT_LT(run.stopSeconds, 5.0);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // The junk flowed (a sanitizer build of this process sends below the full rate).
    EXPECT_GT(run.sent, static_cast<std::uint64_t>(c.perSecond * 2));
    if (auto line = trouble(run.output)) ADD_FAILURE() << *line;
    const auto peak = run.peak();
    EXPECT_LE(peak.threads, run.atJoin.threads + 4) << "threads at the join " << run.atJoin.threads;
    EXPECT_LE(peak.descriptors, run.atJoin.descriptors + 4)
        << "descriptors at the join " << run.atJoin.descriptors;
    // Memory is held against a quiet tour of the same length run here: what a tour costs on this
    // machine (its allocator, the JavaScript heap, its plugin registry) is not the junk's doing.
    const auto quiet = apptest::runJunkTour(
        {ZEVOZID_PATH, c.junk, 0, std::chrono::seconds(8), c.fromGuidesHost});
    ASSERT_EQ(quiet.failure, "") << quiet.output;
    EXPECT_LE(residentGrowthKiB(run), residentGrowthKiB(quiet) + 32 * 1024)
        << "with junk: " << residentCourse(run) << "\nquiet: " << residentCourse(quiet);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Junk, JunkDuringATour,
    ::testing::Values(
        JunkCase{"DepthBombFromAnotherHost", apptest::Junk::DepthBomb, 300, false},
        JunkCase{"MixedFloodFromAnotherHost", apptest::Junk::Mixed, 5000, false},
        // From the guide's own host every datagram is decoded: at a rate that a sanitizer build
        // can follow too (bench/junk_bench sends 5,000/s to the release build).
        JunkCase{"WrongOffersFromTheGuidesHost", apptest::Junk::WrongOffers, 500, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A guide that sends thousands of small chunks, each of a part of its own that never completes,
// ahead of its tour: the application keeps up with them and joins the tour behind them.
TEST(EndToEnd, AFloodOfSmallChunksAheadOfTheTourLeavesTheJoinIntact) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    useSuiteRegistry();
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create(
        {.host = host, .port = 3000, .negotiation = guide::Negotiation::GuideOffers});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";
    EXPECT_EQ(demoJoin(*guide, host, 20000), "");
    guide->stop();
#endif
}

// The guide makes the offer and sends every candidate right behind it, so datagrams arrive while
// the previous one is still being handled.
TEST(EndToEnd, JoinsAGuideThatOffersWithAllItsCandidatesAtOnce) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    useSuiteRegistry();
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create({.host = host,
                                                .port = 3000,
                                                .negotiation = guide::Negotiation::GuideOffers,
                                                .candidatesAtOnce = true});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";
    EXPECT_EQ(demoJoin(*guide, host), "");
    guide->stop();
#endif
}

#if ZZ_HAVE_GUIDE_SIMULATOR
class RepeatedJoin : public ::testing::TestWithParam<guide::Negotiation> {};

// The demo's join twenty times in a row with one guide, each run clean from start to end.
TEST_P(RepeatedJoin, TheDemosJoinTwentyTimesInARow) {
    useSuiteRegistry();
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide =
        guide::GuideSimulator::create({.host = host, .port = 3000, .negotiation = GetParam()});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";
    for (int run = 1; run <= 20; ++run) {
        auto problem = demoJoin(*guide, host);
        ASSERT_EQ(problem, "") << "run " << run;
    }
    guide->stop();
}

INSTANTIATE_TEST_SUITE_P(BothModes, RepeatedJoin,
                         ::testing::Values(guide::Negotiation::VisitorOffers,
                                           guide::Negotiation::GuideOffers),
                         [](const auto& info) {
                             return info.param == guide::Negotiation::VisitorOffers
                                        ? std::string("VisitorOffers")
                                        : std::string("GuideOffers");
                         });
#endif

}  // namespace
