#pragma once

// The runtime's internals, shared by runtime.cpp (threads, loop, bridge) and runtime_natives.cpp
// (the functions the prelude calls).

#include <pthread.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <jsapi.h>

#include "platform/dispatch/serial_queue.h"
#include "platform/js/bridge.h"
#include "platform/js/engine.h"
#include "platform/js/event_loop.h"
#include "platform/js/js_values.h"
#include "platform/js/memory_watchdog.h"
#include "platform/js/method_signature.h"
#include "platform/js/runtime.h"
#include "platform/js/view_manager.h"
#include "platform/log/log.h"

namespace platform::js {

// Lets the runtime attach modules without widening NativeModule's public interface.
struct RuntimeAccess {
    static void attach(NativeModule& module, std::weak_ptr<detail::Bridge> bridge, std::string name) {
        module.attach(std::move(bridge), std::move(name));
    }
    static void attach(NativeView& view, std::weak_ptr<detail::Bridge> bridge, int tag) {
        view.attach(std::move(bridge), tag);
    }
    static void setChildren(NativeView& view, std::vector<std::shared_ptr<NativeView>> children) {
        view.setChildren(std::move(children));
    }
};

// The tag of the root view; the bundle's own views are numbered from 2.
inline constexpr int kRootViewTag = 1;
// The runtime's category in the diagnostic log.
inline constexpr const char* kLogCategory = "js";

struct ModuleRecord {
    std::shared_ptr<NativeModule> module;
    std::unique_ptr<SerialQueue> queue;  // null when the module runs on the main loop
    std::map<std::string, MethodSignature> methods;
    std::vector<std::string> methodOrder;
    Value constants;
    std::map<std::string, std::string> viewProperties;  // name -> type, for a ViewManager
};

struct Runtime::Impl final : detail::Bridge, std::enable_shared_from_this<Runtime::Impl> {
    Impl(std::filesystem::path bundlePath, std::string rootName, Value initialProperties,
         RuntimeLimits limits);

    // Any thread. log() is the system log of the modules (a line exactly as given); diagnose()
    // writes the runtime's own diagnostics and the bundle's console to the diagnostic log. Both
    // also reach the log sink.
    void log(const std::string& line) override;
    void diagnose(log::Level level, const std::string& line);
    void toSink(const std::string& text);
    void invokeCallback(std::uint64_t callId, Value args) override;
    void settlePromise(std::uint64_t callId, bool resolved, Value payload) override;
    void releaseCall(std::uint64_t callId) override;
    void emitEvent(const std::string& name, Value body) override;
    void emitDirectEvent(int viewTag, const std::string& name, Value body) override;
    std::shared_ptr<ModuleRecord> findModule(const std::string& name) const;

    // Posts work that enters JavaScript; false when the loop has stopped.
    bool postToJs(std::function<void()> work);

    // The JavaScript thread.
    void threadMain();
    void runBundle();
    void afterEach();
    void fireTimer(std::uint64_t id);
    void reportPendingException();
    void reportError(JS::HandleValue error);
    std::shared_ptr<ModuleRecord> moduleForScript(const std::string& name);  // creates on first use
    bool invoke(const std::string& moduleName, const std::string& methodName, JS::HandleValue args,
                std::uint64_t callId);
    // View operations, posted to the main loop in the order the bundle makes them.
    bool createView(const std::string& managerName, int tag, JS::HandleValue props);
    bool updateView(const std::string& managerName, int tag, JS::HandleValue props);
    void dropView(int tag);
    void setChildren(int parentTag, Value childTags);
    void setLayout(int tag, double x, double y, double width, double height);
    void closeViews();  // stop(): every remaining view is removed on the calling thread
    // The main loop, viewsMutex held: gives `parentTag` exactly `childTags` in the view records
    // (less those that would make a cycle, listed in refusedTags); returns the parents whose lists
    // changed, for applyChildren() once the lock is released.
    std::vector<int> recordChildren(int parentTag, std::vector<int> childTags,
                                    std::vector<int>* refusedTags = nullptr);
    void applyChildren(int parentTag);
    JSContext* cx() const { return engine->context(); }
    ConversionLimits conversionLimits() const { return {limits.maxValueDepth, 1u << 20}; }

    const std::filesystem::path bundlePath;
    const std::string rootName;
    const Value initialProperties;
    const RuntimeLimits limits;
    EventLoop loop;

    std::mutex sinkMutex;
    LogSink sink;

    std::mutex lifeMutex;
    bool started = false;
    bool stopped = false;
    bool threadStarted = false;
    pthread_t thread{};
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<SerialQueue>> orphanedQueues;  // guarded by lifeMutex

    std::mutex contextMutex;  // guards liveContext for interrupt requests from other threads
    JSContext* liveContext = nullptr;

    std::mutex viewsMutex;
    std::map<int, std::shared_ptr<NativeView>> views;
    std::map<int, std::vector<int>> childrenOf;  // parent tag (kRootViewTag too) -> child tags
    std::map<int, int> parentOf;
    std::shared_ptr<platform::ui::View> rootView;
    bool viewsClosed = false;

    mutable std::mutex modulesMutex;
    std::map<std::string, std::shared_ptr<ModuleRecord>> modules;

    std::atomic<bool> memoryExceeded{false};

    // The JavaScript thread only.
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MemoryWatchdog> watchdog;
    int busyDepth = 0;
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> unhandledRejections;
    std::size_t uncountedRejections = 0;
};

// Brackets one piece of work on the JavaScript thread: the memory watchdog watches it, and an
// out-of-memory verdict reached for earlier work does not carry over to it.
class BusyScope {
public:
    explicit BusyScope(Runtime::Impl& impl) : impl_(impl) {
        if (impl_.busyDepth++ > 0) return;  // nested: the outermost scope is the task
        impl_.memoryExceeded.store(false);
        if (impl_.watchdog) impl_.watchdog->taskStarted();
    }
    ~BusyScope() {
        if (--impl_.busyDepth == 0 && impl_.watchdog) impl_.watchdog->taskEnded();
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    Runtime::Impl& impl_;
};

// The prelude's private native interface.
const JSFunctionSpec* runtimeNatives();
bool interruptRuntime(JSContext* cx);
void afterGarbageCollection(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data);
void trackPromiseRejection(JSContext* cx, bool mutedErrors, JS::HandleObject promise,
                           JS::PromiseRejectionHandlingState state, void* data);

}  // namespace platform::js
