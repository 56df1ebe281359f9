/*
 * Wraps a platform::js::Runtime for tests. The constructor creates it on a bundle, installs a log
 * sink, starts it and blocks until it is idle; the destructor stops it. eval turns a failed
 * evaluation into a null Value, and waitFor polls a JavaScript condition every 10 ms until a
 * deadline.
 */
#include "runtime_harness.h"

#include <algorithm>
#include <thread>


namespace apptest {

RuntimeHarness::RuntimeHarness(const std::filesystem::path& bundle, platform::js::Value props,
                               std::shared_ptr<platform::ui::View> rootView)
    : runtime_(std::make_shared<platform::js::Runtime>(bundle, "Zevozid", std::move(props))) {
    runtime_->setRootView(std::move(rootView));
    runtime_->setLogSink([this](const std::string& line) {
        // The lock pairs with logLines and logged, which read lines_ from the test's thread.
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
    runtime_->start();
    runtime_->waitForIdle();
}

RuntimeHarness::~RuntimeHarness() { runtime_->stop(); }

platform::js::Value RuntimeHarness::eval(const std::string& source) {
    auto result = runtime_->evaluate(source);
    return result.ok ? result.value : platform::js::Value();
}

bool RuntimeHarness::waitFor(const std::string& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // "!!()" coerces any truthy result to true. A throwing condition yields null, which is not
        // true, so polling just continues.
        if (eval("!!(" + condition + ")") == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> RuntimeHarness::logLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RuntimeHarness::logged(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ZZ_APP_FIXTURES) / name;
}

}  // namespace apptest
