#pragma once

// The JavaScript UI runtime: one SpiderMonkey context on a thread of its own, with an event loop
// (promise jobs, timers, calls and events posted from native threads), the bundle, and the
// globals bundle authors expect: NativeModules, NativeEventEmitter, DeviceEventEmitter,
// AppRegistry, console, setTimeout/setInterval/clearTimeout/clearInterval.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/js/native_module.h"
#include "platform/ui/view.h"

namespace platform::js {

// Receives every log line of the runtime (console output, errors, dropped events, the modules'
// system-log lines), on whichever thread wrote it, whatever ZZ_LOG selects; lines also go to
// standard error (diagnostics through the diagnostic log, category "js").
using LogSink = std::function<void(const std::string& line)>;

struct EvalResult {
    bool ok = false;
    Value value;        // the completion value as JSON (undefined -> null) when ok
    std::string error;  // the exception's message and stack when not ok
};

struct RuntimeLimits {
    std::size_t maxBundleBytes = 64u << 20;
    std::size_t maxHeapBytes = 512u << 20;
    int maxValueDepth = 64;            // deeper JavaScript values cross to native as null
    std::size_t maxPendingTasks = 1u << 17;  // work posted to the JS thread beyond this is dropped
    std::size_t maxTimers = 100000;
};

class Runtime {
public:
    // bundlePath empty or unreadable: the error is logged and no bundle runs (the loop still runs,
    // so evaluate() works). rootModuleName is the AppRegistry component started after the bundle;
    // initialProperties is handed to it (an object).
    Runtime(std::filesystem::path bundlePath, std::string rootModuleName, Value initialProperties,
            RuntimeLimits limits = {});
    ~Runtime();  // stop()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Captures the log (usually set before start(), so nothing is missed).
    void setLogSink(LogSink sink);
    // The view the bundle's top-level components go into (UIManager.rootTag). Without one they
    // are placed nowhere.
    void setRootView(std::shared_ptr<platform::ui::View> view);

    // Starts the JavaScript thread: evaluates the bundle, then runs the root component. Once only.
    void start();
    // Ends the loop (interrupting running JavaScript), joins the thread, then drains the modules'
    // queues and releases the modules, waiting for them no longer than a few seconds (a module
    // still busy then is left to finish on its own, and logged). Idempotent, from any thread; on
    // the JavaScript thread itself it only ends the loop, and the owner's later stop() or
    // destructor joins.
    void stop();
    bool isRunning() const;

    // An application event for DeviceEventEmitter listeners, from any thread.
    void sendAppEvent(const std::string& name, Value body);

    // The module created under that name, or nullptr when the bundle has not used it yet.
    std::shared_ptr<NativeModule> moduleNamed(const std::string& name) const;
    template <class T>
    std::shared_ptr<T> module(const std::string& name) const {
        return std::dynamic_pointer_cast<T>(moduleNamed(name));
    }

    // Evaluates source on the JavaScript thread and waits for its completion value (not for
    // the promise jobs it queues). Not from the JavaScript thread. A thrown exception is logged.
    EvalResult evaluate(const std::string& source,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the JavaScript thread has no queued work and no promise jobs (pending timers
    // do not count). False on timeout or when not running.
    bool waitForIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::js
