/*
 * Small helpers shared by the tests. waitFor and pump both drive MainLoop::runUntil on the calling
 * thread. pump passes a predicate that never holds, so it always runs for the full duration.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "platform/dispatch/main_loop.h"

namespace testsupport {

std::string uniqueLoopbackHost(int salt) {
    // Salt is scaled by the prime 7919 so that different salts within one process land on
    // different addresses.
    unsigned pid = static_cast<unsigned>(::getpid()) + static_cast<unsigned>(salt) * 7919u;
    // For pid 12345 (0x3039) and salt 0: a = 1 + 0 % 250 = 1, b = 0x30 = 48, c = 2 + 0x39 % 250 =
    // 59, giving 127.1.48.59. The ranges are a in 1..250 and c in 2..251.
    unsigned a = 1 + (pid >> 16) % 250, b = (pid >> 8) & 0xff, c = 2 + (pid & 0xff) % 250;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return platform::MainLoop::runUntil(pred, timeout);
}

void pump(std::chrono::milliseconds duration) {
    platform::MainLoop::runUntil([] { return false; }, duration);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The name combines pid, a per-process counter and a random number, so directories made by
    // parallel processes or within one process do not collide.
    path_ = std::filesystem::temp_directory_path() /
            ("zz-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

std::filesystem::path sourceDir() {
    const char* dir = std::getenv("ZZ_SOURCE_DIR");
    // Falls back to the working directory when the variable is unset.
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace testsupport
