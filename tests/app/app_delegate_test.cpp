/*
 * Tests AppDelegate by launching the real application against a temporary bundle folder and
 * probing the running JavaScript runtime from a second thread. AppFolder writes Info.plist and
 * copies the launch fixture, then points the main bundle at that folder for as long as it lives.
 * launch runs the application on the calling thread while a driver thread waits for the runtime's
 * props, runs the test body and terminates the application. evaluateWhen polls a JavaScript
 * condition, so assertions can wait for the appEvents that the bundle records asynchronously. The
 * first test checks the window, the root view and its LaunchColour background; the second calls
 * the system callbacks on the main thread and checks the events the bundle hears.
 */
#include "app_delegate/app_delegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "packages/orientation_lock.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/main_loop.h"
#include "platform/plist/plist.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::js::Value;
using platform::ui::Application;

// An application bundle in a temporary folder: Info.plist and the launch fixture as its bundle.
class AppFolder {
public:
    explicit AppFolder(const Value& info) {
        // The main bundle path is set only after both files are in the folder.
        EXPECT_TRUE(platform::plist::writeFile(dir_.path() / "Info.plist", info));
        std::filesystem::copy_file(apptest::fixture("launch_bundle.js"),
                                   dir_.path() / "main.jsbundle");
        platform::Bundle::setMainBundlePath(dir_.path());
    }
    // Each loop case in the first test builds its own AppFolder, so the path is cleared here
    // before the next one is set.
    ~AppFolder() { platform::Bundle::setMainBundlePath({}); }

private:
    // Members are destroyed after the destructor body, so the bundle path is cleared before this
    // folder goes away.
    testsupport::TempDir dir_;
};

// Runs the application with an AppDelegate; `whileRunning` runs on a thread of its own once the
// root component has started, then the application is terminated.
void launch(const std::shared_ptr<AppDelegate>& delegate,
            const std::function<void(platform::js::Runtime&)>& whileRunning) {
    // Captures by reference: driver.join() below keeps delegate and whileRunning alive for as long
    // as this thread uses them.
    std::thread driver([&] {
        // Polls every 10 ms for up to 20 seconds; the launch counts as started once the bundle's
        // global props is an object.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        std::shared_ptr<platform::js::Runtime> runtime;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime = delegate->runtime();
            if (runtime && runtime->evaluate("typeof props").value == "object") break;
            std::this_thread::sleep_for(10ms);
        }
        // A runtime that never showed props still gets the body; with no runtime the body is
        // skipped, but terminate still runs, so run() returns and the test cannot hang.
        EXPECT_TRUE(runtime) << "the launch did not start the runtime";
        if (runtime) whileRunning(*runtime);
        Application::shared().terminate(0);
    });
    Application::shared().setArguments({"Zevozid"});
    // run() blocks this thread until the driver calls terminate, and returns the 0 passed there.
    EXPECT_EQ(Application::shared().run(delegate), 0);
    driver.join();
}

// Polls the condition, forced to a boolean by !!(...), every 10 ms for up to 10 seconds. It then
// evaluates `value` whether or not the condition ever held, so a timeout shows up as a wrong value
// in the caller's EXPECT.
Value evaluateWhen(platform::js::Runtime& runtime, const std::string& condition,
                   const std::string& value) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           runtime.evaluate("!!(" + condition + ")").value != true)
        std::this_thread::sleep_for(10ms);
    return runtime.evaluate(value).value;
}

TEST(AppDelegateLaunch, ColoursTheRootViewFromLaunchColour) {
    struct Case {
        const char* what;
        Value launchColour;  // null: no entry
        platform::ui::Color colour;
    };
    // "#1A2B3C" gives 0x1A = 26, 0x2B = 43, 0x3C = 60 over 255, and the eight-digit form is
    // expected to give the same colour. "blue" is expected to yield its leading hex digit b, 11,
    // as the blue channel. Missing text, text without a number and a number instead of text all
    // fall back to white.
    const Case cases[] = {
        {"hex text", "#1A2B3C", {26 / 255.0f, 43 / 255.0f, 60 / 255.0f, 1}},
        {"eight digits", "#FF1A2B3C", {26 / 255.0f, 43 / 255.0f, 60 / 255.0f, 1}},
        {"missing", nullptr, {1, 1, 1, 1}},
        {"no number", "green", {1, 1, 1, 1}},
        {"a word that starts like a number", "blue", {0, 0, 11 / 255.0f, 1}},
        {"not text", 0x1A2B3C, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value info = {{"CFBundleIdentifier", "com.example.launch"}};
        // A null case writes no key at all, rather than a null entry.
        if (!c.launchColour.is_null()) info["LaunchColour"] = c.launchColour;
        AppFolder folder(info);
        auto delegate = std::make_shared<AppDelegate>();
        Value props;
        launch(delegate, [&](platform::js::Runtime& runtime) {
            props = runtime.evaluate("props").value;
        });

        // props must be exactly this one flag, and the root view must hold the same value as its
        // initial properties.
        EXPECT_EQ(props, (Value{{"killedForMemPossibility", false}}));
        auto window = delegate->window();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(Application::shared().keyWindow(), window);
        EXPECT_EQ(window->frame(), platform::ui::Screen::main().bounds);
        auto root = std::dynamic_pointer_cast<RootView>(
            window->rootViewController()->view());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->moduleName(), "Zevozid");
        EXPECT_EQ(root->initialProperties(), props);
        EXPECT_EQ(root->backgroundColor(), c.colour);
        // Launching also makes the delegate the notification center's delegate.
        EXPECT_EQ(platform::ui::UserNotificationCenter::current().delegate(), delegate);
    }
}

TEST(AppDelegateLaunch, AnswersTheSystemsCallbacks) {
    AppFolder folder({{"CFBundleIdentifier", "com.example.launch"}, {"LaunchColour", "#000000"}});
    auto delegate = std::make_shared<AppDelegate>();
    auto& app = Application::shared();
    // Stderr is captured across the whole launch, so the fetch log line written during the run can
    // be found afterwards.
    testing::internal::CaptureStderr();
    launch(delegate, [&](platform::js::Runtime& runtime) {
        // Everything the system says arrives on the main thread.
        platform::MainLoop::sync([&] {
            // Both answer true, and the restoration handler is not called while
            // continueUserActivity runs.
            EXPECT_TRUE(delegate->openURL(app, "zevozid://tour/1", Value::object()));
            bool restored = false;
            EXPECT_TRUE(delegate->continueUserActivity(app, {{"type", "browsing"}},
                                                       [&](const Value&) { restored = true; }));
            EXPECT_FALSE(restored);

            EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(app, delegate->window()),
                      OrientationLock::mask());

            // These three bytes are expected to reach JavaScript as the lowercase text "dead01".
            delegate->didRegisterForRemoteNotificationsWithDeviceToken(app, {0xde, 0xad, 0x01});
            delegate->didFailToRegisterForRemoteNotificationsWithError(
                app, {"push", 3010, "not available"});
            int fetchCompletions = 0;
            delegate->didReceiveRemoteNotification(
                app, {{"aps", {{"alert", "Hi"}}}},
                [&](platform::ui::BackgroundFetchResult) { ++fetchCompletions; });
            delegate->performFetchWithCompletionHandler(
                app, [&](platform::ui::BackgroundFetchResult) { ++fetchCompletions; });
            // Both fetch handlers must have run once each before sync returns.
            EXPECT_EQ(fetchCompletions, 2);

            std::uint32_t shown = 0;
            platform::ui::UserNotificationCenter::current().presentNotification(
                {"n1", {{"title", "Tour starts"}}}, [&](std::uint32_t options) { shown = options; });
            EXPECT_EQ(shown, 7u);  // badge, sound and alert
            bool responseCompleted = false;
            platform::ui::UserNotificationCenter::current().deliverResponse(
                {{"n1", {{"title", "Tour starts"}}}, "open"}, [&] { responseCompleted = true; });
            EXPECT_FALSE(responseCompleted);  // the package's affair
        });

        // The comparison covers the whole array, so these five events must have arrived in this
        // order. The URL, the user activity and the presentation add no events of their own.
        auto events = evaluateWhen(runtime, "appEvents.length >= 5", "appEvents");
        EXPECT_EQ(events, (Value{
                              {{"name", "remoteNotificationsRegistered"},
                               {"body", {{"deviceToken", "dead01"}}}},
                              {{"name", "remoteNotificationRegistrationError"},
                               {"body", {{"domain", "push"}, {"code", 3010},
                                         {"message", "not available"}}}},
                              {{"name", "remoteNotificationReceived"},
                               {"body", {{"aps", {{"alert", "Hi"}}}}}},
                              {{"name", "fetch"}, {"body", {{"applicationState", "active"}}}},
                              {{"name", "localNotificationResponse"},
                               {"body", {{"identifier", "n1"},
                                         {"actionIdentifier", "open"},
                                         {"content", {{"title", "Tour starts"}}}}}},
                          }));

        // The bundle locks the orientation; the system then hears the new mask.
        runtime.evaluate("NativeModules.Orientation.lockToLandscape()");
        // The sixth event carries the landscape mask; afterwards the delegate must answer that
        // mask on the main thread.
        auto lock = evaluateWhen(runtime, "appEvents.length >= 6", "appEvents[5]");
        EXPECT_EQ(lock, (Value{{"name", "orientationLockDidChange"},
                               {"body", {{"mask", platform::ui::kOrientationMaskLandscape}}}}));
        platform::MainLoop::sync([&] {
            EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(app, delegate->window()),
                      static_cast<std::uint32_t>(platform::ui::kOrientationMaskLandscape));
        });
        runtime.evaluate("NativeModules.Orientation.unlockAllOrientations()");
        // Waiting for a seventh event lets the unlock finish before the driver terminates the
        // application; its value is not checked.
        evaluateWhen(runtime, "appEvents.length >= 7", "null");
    });
    // Read after launch returns, so the log holds all of the run's stderr.
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[BackgroundFetch] AppDelegate received fetch event\n"), std::string::npos)
        << log;
}

}  // namespace
