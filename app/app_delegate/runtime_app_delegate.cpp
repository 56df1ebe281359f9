/*
 * Launches the JavaScript interface and shuts it down. At launch the delegate snapshots its module
 * name and initial properties, builds the runtime and a screen-sized window around a RootView,
 * stores both under mutex_, then wires up and starts the runtime. At termination it stops whatever
 * runtime was stored. Every accessor reads or writes its field under mutex_.
 */
#include "app_delegate/runtime_app_delegate.h"

#include "packages/app_events.h"
#include "platform/ui/screen.h"
#include "platform/ui/view_controller.h"

bool RuntimeAppDelegate::didFinishLaunchingWithOptions(platform::ui::Application& app,
                                                       const platform::ui::LaunchOptions& options) {
    auto name = moduleName();
    auto props = initialProps();
    // The name and props are each read once, so the runtime and the root view get the same values
    // even if a setter runs meanwhile.
    auto runtime = std::make_shared<platform::js::Runtime>(bundleURL(), name, props);

    auto bounds = platform::ui::Screen::main().bounds;
    auto rootView = std::make_shared<RootView>(bounds, name, props);
    auto controller = std::make_shared<platform::ui::ViewController>();
    controller->setView(rootView);
    auto window = std::make_shared<platform::ui::Window>(bounds);
    window->setRootViewController(controller);
    {
        // Stored before the window is shown and the runtime started, so window() and runtime()
        // already return them during those calls; the lock covers only the stores.
        std::lock_guard lock(mutex_);
        runtime_ = runtime;
        window_ = window;
    }
    runtime->setRootView(rootView);
    AppEvents::setRuntime(runtime);
    window->makeKeyAndVisible();
    runtime->start();
    return true;
}

void RuntimeAppDelegate::applicationWillTerminate(platform::ui::Application& app) {
    std::shared_ptr<platform::js::Runtime> runtime;
    {
        std::lock_guard lock(mutex_);
        // Before launch runtime_ is null and nothing is stopped; stop runs after the lock is
        // released.
        runtime = runtime_;
    }
    if (runtime) runtime->stop();
}

std::shared_ptr<platform::ui::Window> RuntimeAppDelegate::window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

std::string RuntimeAppDelegate::moduleName() const {
    std::lock_guard lock(mutex_);
    return moduleName_;
}

void RuntimeAppDelegate::setModuleName(std::string name) {
    std::lock_guard lock(mutex_);
    moduleName_ = std::move(name);
}

platform::js::Value RuntimeAppDelegate::initialProps() const {
    std::lock_guard lock(mutex_);
    return initialProps_;
}

void RuntimeAppDelegate::setInitialProps(platform::js::Value props) {
    std::lock_guard lock(mutex_);
    initialProps_ = std::move(props);
}

std::shared_ptr<platform::js::Runtime> RuntimeAppDelegate::runtime() const {
    std::lock_guard lock(mutex_);
    return runtime_;
}
