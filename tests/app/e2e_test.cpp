// The example bundle in the real application joins a simulated guide: the tour arrives, a slide
// follows, and the guide's "stop" ends the tour and the application.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "process_runner.h"
#include "support/test_support.h"

#if ZZ_HAVE_GUIDE_SIMULATOR
#include "guide_simulator.h"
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

TEST(EndToEnd, ExampleBundleFollowsATourUntilTheGuideStopsIt) {
#if !ZZ_HAVE_GUIDE_SIMULATOR
    GTEST_SKIP() << "needs the guide simulator (tools/guide, target guide_sim), not built here";
#else
    // One GStreamer registry for the suite, for this process and the application: a fresh one per
    // process takes long to build.
#ifdef ZZ_GST_REGISTRY_FILE
    ::setenv("GST_REGISTRY", ZZ_GST_REGISTRY_FILE, 0);
    ::setenv("GST_REGISTRY_FORK", "no", 0);
#endif
    const auto host = testsupport::uniqueLoopbackHost();
    auto guide = guide::GuideSimulator::create({.host = host, .port = 3000});
    ASSERT_FALSE(guide->start()) << "run inside a network namespace with loopback up";

    testsupport::TempDir home;
    apptest::Process app(ZEVOZID_PATH,
                         {"-initialProperties",
                          json{{"guideIp", host},
                               {"packages", "tourData,tourImage"},
                               {"timeoutSeconds", 90}}
                              .dump()},
                         {"HOME=" + home.path().string()});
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
    ASSERT_TRUE(appSays("TOUR_SLIDE_RECEIVED")) << app.output();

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
    apptest::Process app(ZEVOZID_PATH,
                         {"-initialProperties",
                          json{{"guideIp", host},
                               {"packages", "tourData,tourImage"},
                               {"timeoutSeconds", 90}}
                              .dump()},
                         {"HOME=" + home.path().string()});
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
    EXPECT_LT(output.find("TOUR_CONNECTED"), output.find("TOUR_SLIDE_RECEIVED")) << output;
    EXPECT_LT(output.find("TOUR_SLIDE_RECEIVED"), output.find("TOUR_STOPPED")) << output;
    EXPECT_EQ(app.exitStatus(), 0) << output;
#endif
}

}  // namespace
