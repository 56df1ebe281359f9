#pragma once

// Native modules the test bundles call, plus helpers shared by the runtime tests.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/js/native_module.h"
#include "platform/js/runtime.h"
#include "platform/js/view_manager.h"

namespace jstest {

using platform::js::Value;

// Every call records the thread it ran on; methods cover each result style.
class TestModule : public platform::js::EventEmitter {
public:
    TestModule();
    ~TestModule() override;
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
    Value constantsToExport() override;
    std::vector<std::string> supportedEvents() const override;

    struct Call {
        std::string method;
        Value args;
        std::thread::id thread;
    };
    std::vector<Call> calls() const;

    static std::atomic<int> instances;
    // Run by the method "runHook" on the module's queue.
    static std::function<void()> hook;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Runs on the main loop; answers with whether it did.
class MainQueueModule : public platform::js::NativeModule {
public:
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
    bool requiresMainQueue() const override { return true; }
};

// Registered under a declared name instead of its class name.
class RenamedModule : public platform::js::NativeModule {
public:
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;
};

// Reports "onPresent" with the path each time its filePath is set, "onDismiss" when removed.
class PreviewView : public platform::js::NativeView {
public:
    void setProperty(const std::string& name, const Value& value) override;
    void willBeRemoved() override;

    std::mutex mutex;
    Value properties = Value::array();  // [name, value] pairs in the order they came
    bool removed = false;
};

// The component "Preview".
class PreviewManager : public platform::js::ViewManager {
public:
    std::vector<platform::js::ViewProperty> viewProperties() const override;
    std::shared_ptr<platform::js::NativeView> createView() override;

    std::shared_ptr<PreviewView> lastView() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<PreviewView> last_;
};

std::filesystem::path fixture(const std::string& name);

// Collects the runtime's log lines.
class LogCapture {
public:
    platform::js::LogSink sink();
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    // Pumps the main loop until a line contains text.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Polls a JavaScript expression (pumping the main loop) until its value is neither null nor
// false; returns that value, or null on timeout.
Value waitForJs(platform::js::Runtime& runtime, const std::string& expression,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace jstest
