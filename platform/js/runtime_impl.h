#pragma once

// The runtime's internals, shared by runtime.cpp (threads, loop, bridge) and runtime_natives.cpp
// (the functions the prelude calls).

#include <pthread.h>

#include <atomic>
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
#include "platform/js/method_signature.h"
#include "platform/js/runtime.h"

namespace platform::js {

// Lets the runtime attach modules without widening NativeModule's public interface.
struct RuntimeAccess {
    static void attach(NativeModule& module, std::weak_ptr<detail::Bridge> bridge, std::string name) {
        module.attach(std::move(bridge), std::move(name));
    }
};

struct ModuleRecord {
    std::shared_ptr<NativeModule> module;
    std::unique_ptr<SerialQueue> queue;  // null when the module runs on the main loop
    std::map<std::string, MethodSignature> methods;
    std::vector<std::string> methodOrder;
    Value constants;
};

struct Runtime::Impl final : detail::Bridge, std::enable_shared_from_this<Runtime::Impl> {
    Impl(std::filesystem::path bundlePath, std::string rootName, Value initialProperties,
         RuntimeLimits limits);

    // Any thread.
    void log(const std::string& line) override;
    void invokeCallback(std::uint64_t callId, Value args) override;
    void settlePromise(std::uint64_t callId, bool resolved, Value payload) override;
    void releaseCall(std::uint64_t callId) override;
    void emitEvent(const std::string& name, Value body) override;
    std::shared_ptr<ModuleRecord> findModule(const std::string& name) const;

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

    std::mutex contextMutex;  // guards liveContext for interrupt requests from other threads
    JSContext* liveContext = nullptr;

    mutable std::mutex modulesMutex;
    std::map<std::string, std::shared_ptr<ModuleRecord>> modules;

    // The JavaScript thread only.
    std::unique_ptr<Engine> engine;
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> unhandledRejections;
    std::size_t uncountedRejections = 0;
};

// The prelude's private native interface.
const JSFunctionSpec* runtimeNatives();
bool interruptRuntime(JSContext* cx);
void trackPromiseRejection(JSContext* cx, bool mutedErrors, JS::HandleObject promise,
                           JS::PromiseRejectionHandlingState state, void* data);

}  // namespace platform::js
