#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/js/runtime.h"
#include "platform/ui/application_delegate.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

// The view the root component renders into: it records which component runs with which
// properties.
class RootView : public platform::ui::View {
public:
    RootView(platform::ui::Rect frame, std::string moduleName, platform::js::Value initialProperties)
        : View(frame),
          moduleName_(std::move(moduleName)),
          initialProperties_(std::move(initialProperties)) {}
    const std::string& moduleName() const { return moduleName_; }
    const platform::js::Value& initialProperties() const { return initialProperties_; }

private:
    const std::string moduleName_;
    const platform::js::Value initialProperties_;
};

// Application-delegate base for an application whose interface is a JavaScript bundle. At launch
// it starts the runtime with the bundle, the root component and its initial properties, and
// shows a window the size of the main screen whose root view is the component's view. The runtime
// stops when the application terminates.
class RuntimeAppDelegate : public platform::ui::ApplicationDelegate {
public:
    bool didFinishLaunchingWithOptions(platform::ui::Application& app,
                                       const platform::ui::LaunchOptions& options) override;
    void applicationWillTerminate(platform::ui::Application& app) override;
    std::shared_ptr<platform::ui::Window> window() const override;

    // Where the bundle is; an empty path when there is none.
    virtual std::filesystem::path bundleURL() = 0;

    std::string moduleName() const;
    void setModuleName(std::string name);
    platform::js::Value initialProps() const;
    void setInitialProps(platform::js::Value props);
    std::shared_ptr<platform::js::Runtime> runtime() const;

private:
    mutable std::mutex mutex_;
    std::string moduleName_;
    platform::js::Value initialProps_ = platform::js::Value::object();
    std::shared_ptr<platform::js::Runtime> runtime_;
    std::shared_ptr<platform::ui::Window> window_;
};
