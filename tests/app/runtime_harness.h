#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/js/runtime.h"
#include "platform/ui/view.h"

namespace apptest {

// A real runtime on a bundle file, with its log captured.
class RuntimeHarness {
public:
    explicit RuntimeHarness(const std::filesystem::path& bundle,
                            platform::js::Value props = platform::js::Value::object(),
                            std::shared_ptr<platform::ui::View> rootView = nullptr);
    ~RuntimeHarness();

    platform::js::Runtime& runtime() { return *runtime_; }
    std::shared_ptr<platform::js::Runtime> shared() { return runtime_; }
    // The completion value of `source` (null when it throws).
    platform::js::Value eval(const std::string& source);
    // Polls `condition` (JavaScript) until it is true.
    bool waitFor(const std::string& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<std::string> logLines() const;
    bool logged(const std::string& line) const;

private:
    std::shared_ptr<platform::js::Runtime> runtime_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A fixture bundle from tests/app/fixtures.
std::filesystem::path fixture(const std::string& name);

}  // namespace apptest
