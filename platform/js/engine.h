#pragma once

// One SpiderMonkey context with its global and the prelude's hooks. Created, used and destroyed
// on the JavaScript thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <jsapi.h>
#include <js/Promise.h>

namespace platform::js {

class Engine {
public:
    struct Options {
        std::size_t maxHeapBytes;
        std::size_t nativeStackQuota;
        void* contextPrivate;               // JS_GetContextPrivate in natives
        const JSFunctionSpec* nativeFunctions;  // the prelude's private interface
        JSInterruptCallback interrupt;
        JS::PromiseRejectionTrackerCallback rejectionTracker;
        JSGCCallback gcCallback;
        std::function<void()> reportPendingException;  // for exceptions of promise jobs
    };

    // Null (with the reason in error) when the engine cannot start.
    static std::unique_ptr<Engine> create(const Options& options, std::string* error);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    JSContext* context() const { return cx_; }

    // False with an exception pending (or none when terminated).
    bool evaluate(const char* utf8, std::size_t length, const std::string& fileName,
                  JS::MutableHandleValue result);
    // hooks[name](args...)
    bool callHook(const char* name, const JS::HandleValueArray& args);
    void runJobs();

private:
    class EnvironmentPreparer;
    Engine() = default;
    bool init(const Options& options, std::string* error);

    JSContext* cx_ = nullptr;
    JS::Realm* previousRealm_ = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::unique_ptr<JS::PersistentRootedObject> hooks_;
    std::unique_ptr<EnvironmentPreparer> preparer_;
};

}  // namespace platform::js
