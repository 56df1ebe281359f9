#pragma once

// The JavaScript thread's loop: tasks posted from any thread (mutex + condition variable) and
// timers armed from the JavaScript thread itself. Knows nothing of SpiderMonkey.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace platform::js {

class EventLoop {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    EventLoop(std::size_t maxPendingTasks, std::size_t maxTimers);

    // Any thread. False when the loop has stopped or is full (the task is dropped).
    bool post(Task task);
    void requestStop();
    bool stopRequested() const;
    // True once the loop waits with nothing queued; false on timeout or after stop.
    bool waitForIdle(std::chrono::milliseconds timeout);

    // The loop's own thread: runs tasks in order, then due timers, calling afterEach() after
    // every task and timer, until requestStop(). Tasks still queued then are dropped.
    void run(const std::function<void(std::uint64_t timerId)>& fireTimer,
             const std::function<void()>& afterEach);

    // Drops work still queued (after run() returns, or when it never ran).
    void discardPending();

    // The loop's own thread only. Delays are clamped to [0, 2^31-1] ms (at least 1 ms for a
    // repeating timer). False when the timer limit is reached.
    bool armTimer(std::uint64_t id, double delayMs, bool repeat);
    void disarmTimer(std::uint64_t id);

private:
    struct TimerInfo {
        Clock::time_point due;
        Clock::duration interval;
        bool repeat;
    };
    bool timerDue(Clock::time_point now) const;
    void fireDueTimers(const std::function<void(std::uint64_t)>& fireTimer,
                       const std::function<void()>& afterEach);

    const std::size_t maxPendingTasks_;
    const std::size_t maxTimers_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idleChanged_;
    std::deque<Task> queue_;
    bool stop_ = false;
    bool idle_ = false;
    bool dropWarned_ = false;

    // Owned by the loop's thread: no lock.
    std::map<std::uint64_t, TimerInfo> timers_;
    std::set<std::pair<Clock::time_point, std::uint64_t>> timerOrder_;
};

}  // namespace platform::js
