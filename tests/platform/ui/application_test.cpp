/*
 * Tests the process-wide Application as a run loop. `run` or `applicationMain` calls the
 * delegate's launch hook on the main loop, then returns the status that ends the run: terminate, a
 * termination signal or an uncaught exception. The lifecycle notifications posted through the
 * default NotificationCenter are collected by LifecycleRecorder and compared in order.
 * Application::shared() is one object for every test, so delegates, state and the key window carry
 * from one test to the next; the state test's cases in particular build on each other. The last
 * tests cover background task bookkeeping and the window that becomes the key window.
 */
#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/dispatch/main_loop.h"
#include "platform/notification_center/notification_center.h"
#include "platform/ui/window.h"

namespace {

using platform::NotificationCenter;
using platform::ui::Application;
using platform::ui::ApplicationState;

// Records the life-cycle notifications in order.
class LifecycleRecorder {
public:
    LifecycleRecorder() {
        for (const char* name :
             {platform::ui::UIApplicationDidFinishLaunchingNotification,
              platform::ui::UIApplicationDidBecomeActiveNotification,
              platform::ui::UIApplicationWillResignActiveNotification,
              platform::ui::UIApplicationDidEnterBackgroundNotification,
              platform::ui::UIApplicationWillEnterForegroundNotification,
              platform::ui::UIApplicationWillTerminateNotification}) {
            // Each observer is registered under `this`, so the destructor can remove all six with
            // one call.
            NotificationCenter::defaultCenter().addObserver(this, name, [this](auto& n) {
                // The callback and `take` lock the same mutex, so names recorded from another
                // thread do not race with reading them.
                std::lock_guard lock(mutex_);
                names_.push_back(n.name);
            });
        }
    }
    // Removing the observers stops callbacks that capture `this` from running after the recorder
    // is gone.
    ~LifecycleRecorder() { NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Returns the names seen so far and empties the list, so each check sees only what
        // followed the previous take.
        return std::exchange(names_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

class ScriptedDelegate : public platform::ui::ApplicationDelegate {
public:
    // Runs inside the launch hook, letting a test act from within the running loop.
    std::function<void()> onLaunch;
    // These are atomic because the launch hook and the test can run on different threads.
    std::atomic<bool> launchedOnMainThread{false};
    std::atomic<int> terminateCalls{0};
    platform::ui::LaunchOptions options;

    bool didFinishLaunchingWithOptions(Application&, const platform::ui::LaunchOptions& o) override {
        launchedOnMainThread = platform::MainLoop::isMainThread();
        options = o;
        if (onLaunch) onLaunch();
        // Returning true reports a successful launch, so the run goes on until something ends it.
        return true;
    }
    void applicationWillTerminate(Application&) override { ++terminateCalls; }
};

TEST(Application, LaunchesOnTheMainLoopAndTerminatesWithTheRequestedStatus) {
    LifecycleRecorder recorder;
    auto delegate = std::make_shared<ScriptedDelegate>();
    std::thread terminator;
    delegate->onLaunch = [&] {
        // From another thread, as a native module would.
        terminator = std::thread([] { Application::shared().terminate(3); });
    };
    int status = Application::shared().run(delegate, {{"launch", true}});
    terminator.join();

    EXPECT_EQ(status, 3);
    EXPECT_TRUE(delegate->launchedOnMainThread);
    EXPECT_EQ(delegate->options, (nlohmann::json{{"launch", true}}));
    EXPECT_EQ(delegate->terminateCalls, 1);
    // A run ended by terminate posts exactly these three notifications, in this order.
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{platform::ui::UIApplicationDidFinishLaunchingNotification,
                                        platform::ui::UIApplicationDidBecomeActiveNotification,
                                        platform::ui::UIApplicationWillTerminateNotification}));
    // The application still holds the delegate after the run ends.
    EXPECT_EQ(Application::shared().delegate(), delegate);
}

TEST(Application, EndsCleanlyOnTerminationSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        LifecycleRecorder recorder;
        auto delegate = std::make_shared<ScriptedDelegate>();
        // The signal is raised while the loop runs. It must end the run with status 0, after one
        // applicationWillTerminate and a final WillTerminate notification.
        delegate->onLaunch = [signal] { std::raise(signal); };
        EXPECT_EQ(Application::shared().run(delegate), 0);
        EXPECT_EQ(delegate->terminateCalls, 1);
        auto names = recorder.take();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), platform::ui::UIApplicationWillTerminateNotification);
    }
}

// An exception leaving the launch hook ends the run with EXIT_FAILURE and prints "name: reason" to
// stderr. applicationWillTerminate is not called.
TEST(Application, UncaughtExceptionEndsTheRunWithItsNameAndReason) {
    auto delegate = std::make_shared<ScriptedDelegate>();
    delegate->onLaunch = [] { throw platform::ui::UncaughtException("InvalidThing", "it broke"); };
    testing::internal::CaptureStderr();
    int status = Application::shared().run(delegate);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, EXIT_FAILURE);
    EXPECT_NE(err.find("InvalidThing: it broke"), std::string::npos) << err;
    EXPECT_EQ(delegate->terminateCalls, 0);
}

TEST(Application, RunsTheDelegateClassRegisteredUnderItsName) {
    // Static, because the factory lambda captures nothing yet the test must reach the delegate it
    // made.
    static std::shared_ptr<ScriptedDelegate> made;
    Application::registerDelegateClass("TestDelegate", [] {
        made = std::make_shared<ScriptedDelegate>();
        made->onLaunch = [] { Application::shared().terminate(7); };
        return made;
    });
    char arg0[] = "prog", arg1[] = "-flag";
    char* argv[] = {arg0, arg1, nullptr};
    // applicationMain builds the delegate from the registered factory and records argv as the
    // arguments. It returns the status passed to terminate.
    EXPECT_EQ(Application::applicationMain(2, argv, "TestDelegate"), 7);
    ASSERT_TRUE(made);
    EXPECT_EQ(Application::shared().arguments(), (std::vector<std::string>{"prog", "-flag"}));

    testing::internal::CaptureStderr();
    // An unregistered name fails with EXIT_FAILURE and names the missing class on stderr.
    EXPECT_EQ(Application::applicationMain(1, argv, "NoSuchDelegate"), EXIT_FAILURE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NoSuchDelegate"), std::string::npos);
}

TEST(Application, StateChangesPostTheirNotificationsInOrder) {
    using platform::ui::UIApplicationDidBecomeActiveNotification;
    using platform::ui::UIApplicationDidEnterBackgroundNotification;
    using platform::ui::UIApplicationWillEnterForegroundNotification;
    using platform::ui::UIApplicationWillResignActiveNotification;
    struct Case {
        const char* what;
        std::function<void()> change;
        ApplicationState state;
        std::vector<std::string> notifications;
    };
    auto& app = Application::shared();
    // The cases run in order, and each starts from the state the previous one left.
    // enterBackground posts WillResignActive first only when the application is still Active.
    const Case cases[] = {
        {"become active", [&] { app.becomeActive(); }, ApplicationState::Active,
         {UIApplicationDidBecomeActiveNotification}},
        {"background from active", [&] { app.enterBackground(); }, ApplicationState::Background,
         {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification}},
        {"foreground", [&] { app.enterForeground(); }, ApplicationState::Active,
         {UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}},
        {"resign", [&] { app.resignActive(); }, ApplicationState::Inactive,
         {UIApplicationWillResignActiveNotification}},
        {"background from inactive", [&] { app.enterBackground(); },
         ApplicationState::Background, {UIApplicationDidEnterBackgroundNotification}},
    };
    LifecycleRecorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(app.applicationState(), c.state);
        EXPECT_EQ(recorder.take(), c.notifications);
    }
}

TEST(Application, BackgroundTasks) {
    auto& app = Application::shared();
    std::atomic<int> expired{0};
    auto first = app.beginBackgroundTask([&] { ++expired; });
    platform::ui::BackgroundTaskIdentifier second = platform::ui::kInvalidBackgroundTask;
    // `second` is captured by reference, so the handler sees the identifier assigned after
    // beginBackgroundTask returns.
    second = app.beginBackgroundTask([&] {
        ++expired;
        app.endBackgroundTask(second);  // ending itself from its expiry handler must not deadlock
    });
    EXPECT_NE(first, platform::ui::kInvalidBackgroundTask);
    EXPECT_NE(second, platform::ui::kInvalidBackgroundTask);
    EXPECT_NE(first, second);
    EXPECT_EQ(app.backgroundTaskCount(), 2u);

    // Ending the invalid identifier or one never handed out changes nothing.
    app.endBackgroundTask(platform::ui::kInvalidBackgroundTask);
    app.endBackgroundTask(first + second + 100);
    EXPECT_EQ(app.backgroundTaskCount(), 2u);

    app.endBackgroundTask(first);
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    app.endBackgroundTask(first);  // twice is harmless
    // Only `second` is still registered, so exactly one expiry handler runs, and expiring leaves
    // no tasks behind.
    app.expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
}

TEST(Window, MakeKeyAndVisibleMakesItTheKeyWindow) {
    auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 480});
    auto other = std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 10, 10});
    EXPECT_FALSE(window->isVisible());
    window->makeKeyAndVisible();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(Application::shared().keyWindow(), window);
    // Another window taking key status leaves the first one visible.
    other->makeKeyAndVisible();
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->frame(), (platform::ui::Rect{0, 0, 320, 480}));

    auto controller = std::make_shared<platform::ui::ViewController>();
    window->setRootViewController(controller);
    EXPECT_EQ(window->rootViewController(), controller);
    // Clears the key window on the shared application so that this window does not outlive the
    // test there.
    Application::shared().setKeyWindow(nullptr);
}

}  // namespace
