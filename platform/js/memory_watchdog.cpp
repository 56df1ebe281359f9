/*
 * Samples the process's malloc usage on its own thread every 100 ms while a task runs. taskStarted
 * bumps a sequence number that tells one task from the next; the first sample of a new task
 * becomes its baseline, and growth past the budget calls onExceeded once for that task.
 */
#include "platform/js/memory_watchdog.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZZ_SANITIZER_ALLOCATOR 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace platform::js {
namespace {
constexpr auto kTick = std::chrono::milliseconds(100);
}

MemoryWatchdog::MemoryWatchdog(std::size_t budgetBytes, std::function<void()> onExceeded)
    : budget_(budgetBytes), onExceeded_(std::move(onExceeded)), thread_([this] { watch(); }) {}

MemoryWatchdog::~MemoryWatchdog() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MemoryWatchdog::taskStarted() {
    taskSequence_.fetch_add(1);
    busy_.store(true);
}

void MemoryWatchdog::taskEnded() { busy_.store(false); }

std::size_t MemoryWatchdog::allocatedBytes() {
#ifdef ZZ_SANITIZER_ALLOCATOR
    // Under a sanitizer, malloc is served by the sanitizer's allocator, which mallinfo2 does not
    // see.
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // in use from the arenas, plus mmapped blocks
#endif
}

void MemoryWatchdog::watch() {
    std::uint64_t watchedTask = 0;
    std::size_t baseline = 0;
    bool reported = false;
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
        if (!busy_.load()) {
            // The sequence starts at 1, so zero never matches a task and the next busy sample
            // takes a fresh baseline.
            watchedTask = 0;
            continue;
        }
        const std::uint64_t task = taskSequence_.load();
        const std::size_t used = allocatedBytes();
        if (task != watchedTask) {
            watchedTask = task;
            baseline = used;
            reported = false;
            continue;
        }
        // used > baseline guards the unsigned subtraction when usage has fallen below the
        // baseline.
        if (!reported && used > baseline && used - baseline > budget_) {
            reported = true;
            // The callback runs without the mutex, so the destructor can set stop_ meanwhile.
            lock.unlock();
            onExceeded_();
            lock.lock();
        }
    }
}

}  // namespace platform::js
