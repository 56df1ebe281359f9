#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/application_delegate.h"

namespace platform::ui {

class Window;

enum class ApplicationState { Active, Inactive, Background };

// Life-cycle notifications, posted on the default notification centre with the application as
// the object, on the thread that makes the change (the main thread in the running application).
inline constexpr const char* UIApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* UIApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// An error nobody catches: it ends the application with its name and reason on standard error and
// a failing exit status.
class UncaughtException : public std::runtime_error {
public:
    UncaughtException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }

private:
    std::string name_;
};

// The process's single application object.
class Application {
public:
    using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;

    static Application& shared();

    // Runs the application: creates the delegate registered under `delegateClassName`, launches it
    // on the main loop and runs the loop until terminate(), SIGINT or SIGTERM. Returns the exit
    // status; an UncaughtException escaping the loop is reported and gives EXIT_FAILURE.
    static int applicationMain(int argc, char** argv, const std::string& delegateClassName);
    static void registerDelegateClass(const std::string& name, DelegateFactory factory);

    // The same with a delegate object in hand (tests).
    int run(std::shared_ptr<ApplicationDelegate> delegate, LaunchOptions options = nullptr);
    // Posts the will-terminate notification, tells the delegate and ends the loop; run() then
    // returns `status`. Safe from any thread; the work happens on the main loop.
    void terminate(int status = 0);

    std::vector<std::string> arguments() const;
    void setArguments(std::vector<std::string> arguments);

    ApplicationState applicationState() const;
    std::shared_ptr<ApplicationDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<Window> keyWindow() const;
    void setKeyWindow(std::shared_ptr<Window> window);

    // State changes as the system makes them, each with its notification.
    void becomeActive();
    void resignActive();
    void enterBackground();
    void enterForeground();

    // Background tasks: the expiry handler runs when the system ends the task's grace time
    // (expireBackgroundTasks()); the task stays open until endBackgroundTask().
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t backgroundTaskCount() const;
    void expireBackgroundTasks();

private:
    Application() = default;
    void setState(ApplicationState state, const char* notification);
    void finishTermination(int status);

    mutable std::mutex mutex_;
    ApplicationState state_ = ApplicationState::Inactive;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<Window> keyWindow_;
    std::vector<std::string> arguments_;
    int exitStatus_ = 0;
    bool terminating_ = false;
    BackgroundTaskIdentifier nextTask_ = 1;
    std::map<BackgroundTaskIdentifier, std::shared_ptr<std::function<void()>>> tasks_;
};

}  // namespace platform::ui
