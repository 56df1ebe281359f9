#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace testsupport {

// A loopback address of this test process's own (127.x.y.z from its PID), so that tests running in
// parallel can each bind port 3000 as a guide would.
std::string uniqueLoopbackHost(int salt = 0);

// Pumps the main loop on the calling thread until pred() holds or the timeout passes.
bool waitFor(const std::function<bool()>& pred,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Pumps the main loop for the given time.
void pump(std::chrono::milliseconds duration);

// A fresh empty directory, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// How many file descriptors this process holds open now.
std::size_t openDescriptors();

// The source tree (ZZ_SOURCE_DIR, set by CTest), for fixtures kept in the repository.
std::filesystem::path sourceDir();

}  // namespace testsupport
