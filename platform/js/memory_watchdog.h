#pragma once

// Guards the machine against a runaway script. The engine's own heap limit only counts GC cells;
// array elements, strings' characters and buffers live in malloc memory it does not cap. While one
// task keeps running, this watchdog samples the process's malloc usage and calls onExceeded once
// the task has grown it by more than the budget.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::js {

class MemoryWatchdog {
public:
    MemoryWatchdog(std::size_t budgetBytes, std::function<void()> onExceeded);
    ~MemoryWatchdog();
    MemoryWatchdog(const MemoryWatchdog&) = delete;
    MemoryWatchdog& operator=(const MemoryWatchdog&) = delete;

    // The JavaScript thread, around every task it runs.
    void taskStarted();
    void taskEnded();

    static std::size_t allocatedBytes();

private:
    void watch();

    const std::size_t budget_;
    const std::function<void()> onExceeded_;
    std::atomic<std::uint64_t> taskSequence_{0};
    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace platform::js
