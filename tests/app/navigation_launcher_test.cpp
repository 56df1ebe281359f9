/*
 * Drives the navigation launcher through a script runtime loaded with a navigation fixture, using
 * an offline road extract of a test town. SetUp points the extract variable at that file and puts
 * a root controller in the key window. Each launch presents a carrier screen on the root, which in
 * turn presents the turn-by-turn screen. launch() calls the script's launch() and waits for a new
 * entry in its results array, so the promise outcome is read without running the main loop. The
 * cases check that the promise settles first, the mode-to-profile table, the replacement of
 * earlier screens and error rejection.
 */
#include "navigation/rn_mapbox_navigation_launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "navigation/mapbox_navigation_vc.h"
#include "navigation/route_error_text.h"
#include "platform/navigation/extract_setting.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

namespace nav = platform::navigation;
using platform::js::Value;

// From the south-west of the test town (Hauptstraße) to its north (Nordstraße), and to a street
// that no road joins.
constexpr const char* kTownTrip = "52.5, 13.402, 52.504, 13.402";
constexpr const char* kIslandTrip = "52.5, 13.402, 52.506, 13.402";

class RecordingController : public platform::ui::ViewController {
public:
    // Empty until viewDidDisappear runs; it then holds the animated flag given to it.
    std::optional<bool> disappearedAnimated;

protected:
    void viewDidDisappear(bool animated) override { disappearedAnimated = animated; }
};

class NavigationLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(nav::kExtractEnvironmentVariable,
               (testsupport::sourceDir() / "tests/platform/navigation/fixtures/town.osm").c_str(), 1);
        window->setRootViewController(root);
        platform::ui::Application::shared().setKeyWindow(window);
    }
    void TearDown() override {
        platform::ui::Application::shared().setKeyWindow(nullptr);
        unsetenv(nav::kExtractEnvironmentVariable);
    }

    std::shared_ptr<MapboxNavigationVC> carrier() {
        // The carrier is whatever the root presents, and is null when nothing or another type is
        // shown.
        return std::dynamic_pointer_cast<MapboxNavigationVC>(root->presentedViewController());
    }
    std::shared_ptr<nav::NavigationViewController> turnByTurn() {
        auto shown = carrier();
        return shown ? std::dynamic_pointer_cast<nav::NavigationViewController>(shown->presentedViewController())
                     : nullptr;
    }
    // Launches and waits, without running the main loop, for the promise to settle.
    Value launch(const std::string& mode, const std::string& trip, const std::string& language) {
        // Counting results first means a result left by an earlier launch is never mistaken for
        // this one.
        const auto before = js.eval("results.length").get<int>();
        // Mode and language are placed in single quotes, but the trip is pasted in raw as four
        // arguments. This lets cases pass script expressions such as NaN, Infinity, null or a
        // quoted word.
        js.eval("launch('" + mode + "', " + trip + ", '" + language + "')");
        // On timeout a null Value comes back, so the caller's comparison fails rather than
        // hanging.
        if (!js.waitFor("results.length > " + std::to_string(before), std::chrono::seconds(30))) return nullptr;
        return js.eval("results[results.length - 1]");
    }

    apptest::RuntimeHarness js{apptest::fixture("navigation.js")};
    // A 390 by 844 window that SetUp makes key with `root` as its root controller.
    std::shared_ptr<platform::ui::Window> window =
        std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 390, 844});
    std::shared_ptr<platform::ui::ViewController> root = std::make_shared<platform::ui::ViewController>();
};

TEST_F(NavigationLauncherTest, ResolvesTrueBeforeTheScreensAppearAndBothGoOnDismissal) {
    testing::internal::CaptureStdout();
    // Standard output is captured to check the coordinates and language the launcher prints.
    const Value result = launch("driving", kTownTrip, "de");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Value::parse(R"({"resolved":true})"));
    EXPECT_NE(printed.find("originLat: 52.5, originLng: 13.402, destLat: 52.504, destLng: 13.402\n"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("language: de\n"), std::string::npos) << printed;
    // The promise has resolved, yet nothing is presented: presentation is deferred to the main
    // loop.
    EXPECT_FALSE(root->presentedViewController());  // the main loop has not run yet

    ASSERT_TRUE(testsupport::waitFor([&] { return turnByTurn() != nullptr; }));
    auto screen = carrier();
    auto navigation = turnByTurn();
    EXPECT_EQ(navigation->modalPresentationStyle(), nav::ModalPresentationStyle::FullScreen);
    EXPECT_FALSE(navigation->navigationView()->speedLimitView()->superview());
    EXPECT_EQ(navigation->routeOptions(), screen->routeOptions());
    // The first instruction is in German because the launch asked for "de".
    EXPECT_EQ(navigation->currentStep()->instructions, "Richtung Osten auf Hauptstraße starten");

    // Ending navigation must dismiss both screens, the turn-by-turn one and the carrier under it.
    navigation->userDidEndNavigation();
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(NavigationLauncherTest, TheModeChoosesTheProfileAndItsOptions) {
    struct Case {
        const char* mode;
        const char* profile;
        bool prefersCycleways;
        std::optional<double> walkwayPriority, walkingSpeed;
    };
    // Only the exact words "driving", "walking", "cycling" and "driving-traffic" choose a profile.
    // Any other text, including "" and a full profile name like "mapbox/walking", gets the
    // traffic-avoiding automobile profile. Only walking sets a walkway priority of 0.0 and a speed
    // of 1.42.
    const Case cases[] = {
        {"driving", nav::kProfileAutomobile, false, {}, {}},
        {"walking", nav::kProfileWalking, false, 0.0, 1.42},
        {"cycling", nav::kProfileCycling, true, {}, {}},
        {"driving-traffic", nav::kProfileAutomobileAvoidingTraffic, false, {}, {}},
        {"", nav::kProfileAutomobileAvoidingTraffic, false, {}, {}},
        {"flying", nav::kProfileAutomobileAvoidingTraffic, false, {}, {}},
        {"mapbox/walking", nav::kProfileAutomobileAvoidingTraffic, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(launch(c.mode, kTownTrip, "en-GB"), Value::parse(R"({"resolved":true})"));
        ASSERT_TRUE(testsupport::waitFor([&] { return turnByTurn() != nullptr; }));
        auto options = carrier()->routeOptions();
        EXPECT_EQ(options->profileIdentifier, c.profile);
        EXPECT_EQ(options->prefersCycleways, c.prefersCycleways);
        EXPECT_EQ(options->walkwayPriority, c.walkwayPriority);
        EXPECT_EQ(options->walkingSpeed, c.walkingSpeed);
        // The locale always follows the language argument.
        EXPECT_EQ(options->locale, "en-GB");
        EXPECT_EQ(carrier()->response()->routes.at(0).profileIdentifier, c.profile);
        turnByTurn()->userDidEndNavigation();
        // This is an ASSERT so that the next case starts with nothing presented.
        ASSERT_FALSE(root->presentedViewController());
    }
}

TEST_F(NavigationLauncherTest, AScreenTheRootWasPresentingMakesWay) {
    auto earlier = std::make_shared<RecordingController>();
    ASSERT_TRUE(root->presentViewController(earlier, true, nullptr));
    ASSERT_EQ(launch("walking", kTownTrip, "en"), Value::parse(R"({"resolved":true})"));
    ASSERT_TRUE(testsupport::waitFor([&] { return turnByTurn() != nullptr; }));
    // The earlier screen must be dismissed without animation and fully detached from the root.
    EXPECT_EQ(earlier->disappearedAnimated, false);
    EXPECT_FALSE(earlier->presentingViewController());

    // A second launch replaces the first screens in the same way.
    auto first = carrier();
    ASSERT_EQ(launch("cycling", kTownTrip, "en"), Value::parse(R"({"resolved":true})"));
    // The wait is for a new carrier, not just any carrier, since the first one stays reachable
    // until it is replaced.
    ASSERT_TRUE(testsupport::waitFor([&] { return carrier() && carrier() != first && turnByTurn(); }));
    EXPECT_FALSE(first->presentingViewController());
}

TEST_F(NavigationLauncherTest, ACalculationErrorRejectsWithItsJsonAndShowsNothing) {
    const Value result = launch("driving", kIslandTrip, "en");
    ASSERT_TRUE(result.contains("rejected")) << result.dump();
    // The rejection carries the error's text as a JSON string; the fixture also records hasCode
    // and userInfo, and userInfo must equal the parsed text.
    EXPECT_EQ(result["hasCode"], false);
    const Value text = Value::parse(result["rejected"].get<std::string>());
    EXPECT_EQ(text, Value::parse(R"({"localizedDescription":"No route was found between the waypoints.",
        "errorDescription":"No route was found between the waypoints.",
        "failureReason":null,"recoverySuggestion":null,"helpAnchor":null})"));
    EXPECT_EQ(result["userInfo"], text);

    // Coordinates that are no places, and no extract at all, reject the same way.
    for (const char* trip : {"NaN, 13.4, 52.5, 13.4", "'north', 13.4, 52.5, 13.4", "91, 13.4, 52.5, 13.4",
                             "52.5, 13.4, 52.5, Infinity", "null, null, null, null"}) {
        const Value bad = launch("walking", trip, "en");
        ASSERT_TRUE(bad.contains("rejected")) << trip;
        EXPECT_TRUE(Value::parse(bad["rejected"].get<std::string>())["localizedDescription"].is_string()) << trip;
    }
    // With no extract configured, the rejection's recoverySuggestion must start with "Set ".
    unsetenv(nav::kExtractEnvironmentVariable);
    const Value unconfigured = launch("walking", kTownTrip, "en");
    ASSERT_TRUE(unconfigured.contains("rejected"));
    EXPECT_NE(unconfigured["rejected"].get<std::string>().find("\"recoverySuggestion\":\"Set "), std::string::npos);

    // Running the loop briefly gives any deferred presentation its chance, and none may happen
    // after a rejection.
    testsupport::pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(root->presentedViewController());
}

TEST(RouteErrorText, TextThatIsNotUtf8BecomesAnEmptyObject) {
    nav::RouteError error;
    error.localizedDescription = "fine";
    // A single 0xff byte is not valid UTF-8 and makes the whole text "{}", not just that field.
    error.failureReason = std::string("bad \xff byte");
    EXPECT_EQ(routeErrorText(error), "{}");
    error.failureReason.reset();
    // An absent optional field is written as null.
    EXPECT_EQ(Value::parse(routeErrorText(error))["failureReason"], nullptr);
}

}  // namespace
