/*
 * Runs the process's single application object. applicationMain turns argv into arguments, looks
 * up the delegate factory registered under a name and hands the new delegate to run(). run()
 * resets state, watches SIGINT and SIGTERM, and queues the launch on the main loop: the delegate
 * callback, the did-finish-launching notification, then becoming active. It then blocks in
 * MainLoop::run until terminate() queues finishTermination, which stops the loop. State, delegate,
 * key window, arguments and exit status share mutex_, and notifications and delegate calls are
 * made after that lock is released.
 */
#include "platform/ui/application.h"

#include <csignal>
#include <cstdlib>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/signal_watch.h"
#include "platform/log/log.h"
#include "platform/notification_center/notification_center.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

// Guards every read and write of the factory registry, which belongs to no Application instance.
std::mutex gRegistryMutex;

std::map<std::string, Application::DelegateFactory>& registry() {
    // The map is allocated on the heap and never freed, like shared(), so it outlives static
    // destruction. Registering a name again replaces its factory.
    static auto* factories = new std::map<std::string, Application::DelegateFactory>;
    return *factories;
}

}  // namespace

Application& Application::shared() {
    // Never destroyed: threads may still ask for it while static objects are torn down.
    static auto* app = new Application;
    return *app;
}

void Application::registerDelegateClass(const std::string& name, DelegateFactory factory) {
    std::lock_guard lock(gRegistryMutex);
    registry()[name] = std::move(factory);
}

int Application::applicationMain(int argc, char** argv, const std::string& delegateClassName) {
    std::vector<std::string> args;
    // Copying stops at argc, at a null argv or at the first null entry, whichever comes first.
    for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
    auto& app = shared();
    app.setArguments(std::move(args));

    DelegateFactory factory;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = registry().find(delegateClassName);
        // The factory is copied out and called after the lock is released, so a factory may
        // register another class without relocking the non-recursive mutex.
        if (it != registry().end()) factory = it->second;
    }
    if (!factory) {
        log::error("ui", "Unable to instantiate the application delegate class " + delegateClassName);
        return EXIT_FAILURE;
    }
    // Whatever the factory returns is run, even null; the launch block checks for a null delegate.
    return app.run(factory());
}

int Application::run(std::shared_ptr<ApplicationDelegate> delegate, LaunchOptions options) {
    {
        // The reset lets a second run() on the same object terminate again and start Inactive.
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
        exitStatus_ = 0;
        terminating_ = false;
        state_ = ApplicationState::Inactive;
    }

    // The handler runs on the main loop, not in signal context.
    SignalWatch signals({SIGINT, SIGTERM}, [this](int) { terminate(0); });

    // The launch work is queued, so it runs once the loop is running. The captured delegate is the
    // one launched, even if setDelegate changes delegate_ first.
    MainLoop::post([this, delegate, options = std::move(options)] {
        if (delegate) delegate->didFinishLaunchingWithOptions(*this, options);
        NotificationCenter::defaultCenter().post(UIApplicationDidFinishLaunchingNotification, this);
        becomeActive();
    });

    int status = 0;
    try {
        // MainLoop::run returns once finishTermination stops the loop, and the status read here is
        // the one the first terminate() stored.
        MainLoop::run();
        std::lock_guard lock(mutex_);
        status = exitStatus_;
    } catch (const UncaughtException& e) {
        // The report of the exception that ended the process, whatever the diagnostic log shows.
        log::systemLine(e.name() + ": " + e.what());
        status = EXIT_FAILURE;
    } catch (const std::exception& e) {
        log::systemLine(std::string("Uncaught exception: ") + e.what());
        status = EXIT_FAILURE;
    }
    return status;
}

void Application::terminate(int status) {
    {
        std::lock_guard lock(mutex_);
        // Only the first call counts. Later calls, such as a second signal, neither change the
        // status nor queue another termination.
        if (terminating_) return;
        terminating_ = true;
        exitStatus_ = status;
    }
    // finishTermination is posted to the main loop, so the notification and the delegate call run
    // there even when terminate() comes from another thread.
    MainLoop::post([this, status] { finishTermination(status); });
}

void Application::finishTermination(int status) {
    NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification, this);
    // delegate() releases the lock before the callback runs, so the delegate may call back into
    // the application.
    if (auto d = delegate()) d->applicationWillTerminate(*this);
    MainLoop::stop();
}

std::vector<std::string> Application::arguments() const {
    std::lock_guard lock(mutex_);
    return arguments_;
}

void Application::setArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
}

ApplicationState Application::applicationState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    std::shared_ptr<ApplicationDelegate> previous;
    std::lock_guard lock(mutex_);
    // The old delegate is moved into `previous`, which is declared before the lock, so it is
    // destroyed after the lock is released. A destructor that calls back into the application
    // therefore cannot deadlock.
    previous = std::move(delegate_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<Window> Application::keyWindow() const {
    std::lock_guard lock(mutex_);
    return keyWindow_;
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
    std::shared_ptr<Window> previous;
    std::lock_guard lock(mutex_);
    // This uses the same pattern as setDelegate: the old window is released after the lock.
    previous = std::move(keyWindow_);
    keyWindow_ = std::move(window);
}

void Application::setState(ApplicationState state, const char* notification) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    // The notification is posted after the lock is released, so observers can call
    // applicationState() and see the new value.
    NotificationCenter::defaultCenter().post(notification, this);
}

void Application::becomeActive() {
    setState(ApplicationState::Active, UIApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
    setState(ApplicationState::Inactive, UIApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
    // From Active the application first resigns, so observers see will-resign before
    // did-enter-background; from Inactive only the background notification is posted.
    if (applicationState() == ApplicationState::Active) resignActive();
    setState(ApplicationState::Background, UIApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    // The will-enter notification comes while still in the background, as observers expect.
    NotificationCenter::defaultCenter().post(UIApplicationWillEnterForegroundNotification, this);
    // No Inactive step follows: the state goes straight from Background to Active.
    becomeActive();
}

}  // namespace platform::ui
