/*
 * Runs the JavaScript thread's loop. Other threads post tasks into a bounded queue under a mutex,
 * and run takes the whole queue at once, runs each task, fires the due timers, then sleeps until a
 * post, a stop request or the earliest timer deadline. timers_ maps each id to its timer and
 * timerOrder_ orders (due, id) pairs, so the two are always updated together.
 */
#include "platform/js/event_loop.h"

#include <cmath>

#include "platform/log/log.h"

namespace platform::js {

EventLoop::EventLoop(std::size_t maxPendingTasks, std::size_t maxTimers)
    : maxPendingTasks_(maxPendingTasks), maxTimers_(maxTimers) {}

bool EventLoop::post(Task task) {
    bool warn = false;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        // A full queue drops the task, and only the first drop since the loop last took a batch is
        // logged.
        if (queue_.size() >= maxPendingTasks_) {
            warn = !dropWarned_;
            dropWarned_ = true;
        } else {
            queue_.push_back(std::move(task));
            idle_ = false;
        }
    }
    if (warn) {
        log::writef("js", log::Level::Warning,
                    "JavaScript thread queue is full (%zu tasks); dropping work", maxPendingTasks_);
        return false;
    }
    wake_.notify_one();
    return true;
}

void EventLoop::requestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        idle_ = false;
    }
    wake_.notify_all();
    idleChanged_.notify_all();
}

bool EventLoop::stopRequested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool EventLoop::waitForIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    idleChanged_.wait_for(lock, timeout, [&] { return stop_ || (idle_ && queue_.empty()); });
    // Returns false on timeout, on stop, or when work arrived after the wait ended.
    return !stop_ && idle_ && queue_.empty();
}

bool EventLoop::timerDue(Clock::time_point now) const {
    return !timerOrder_.empty() && timerOrder_.begin()->first <= now;
}

void EventLoop::run(const std::function<void(std::uint64_t)>& fireTimer,
                    const std::function<void()>& afterEach) {
    for (;;) {
        std::deque<Task> batch;
        {
            std::unique_lock lock(mutex_);
            if (stop_) break;
            // With nothing queued and no timer due, the loop marks itself idle and sleeps;
            // continue then re-checks everything, whatever woke it.
            if (queue_.empty() && !timerDue(Clock::now())) {
                idle_ = true;
                idleChanged_.notify_all();
                const auto ready = [&] { return stop_ || !queue_.empty(); };
                if (timerOrder_.empty()) {
                    wake_.wait(lock, ready);
                } else {
                    wake_.wait_until(lock, timerOrder_.begin()->first, ready);
                }
                idle_ = false;
                continue;
            }
            // Swapping takes the batch in one step, so tasks posted while it runs land in the next
            // batch.
            batch.swap(queue_);
            dropWarned_ = false;
        }
        for (auto& task : batch) {
            // A stop request abandons the rest of the batch, and those tasks are destroyed with
            // it.
            if (stopRequested()) return;
            task();
            afterEach();
        }
        fireDueTimers(fireTimer, afterEach);
    }
}

void EventLoop::discardPending() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    // Destroyed outside the lock: a task's captures may post or wake waiters.
}

void EventLoop::fireDueTimers(const std::function<void(std::uint64_t)>& fireTimer,
                              const std::function<void()>& afterEach) {
    // Only timers due now: one that re-arms itself with a short interval waits for the next round,
    // so posted work is never starved.
    const auto now = Clock::now();
    while (timerDue(now) && !stopRequested()) {
        const auto [due, id] = *timerOrder_.begin();
        timerOrder_.erase(timerOrder_.begin());
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;
        if (it->second.repeat) {
            // The next due time is one interval after the scheduled time but never in the past.
            // For example, due 100 ms, interval 10 ms and now 135 ms gives 135 rather than 110, so
            // a late loop fires no burst.
            it->second.due = std::max(due + it->second.interval, now);
            timerOrder_.emplace(it->second.due, id);
        } else {
            timers_.erase(it);
        }
        fireTimer(id);
        afterEach();
    }
}

bool EventLoop::armTimer(std::uint64_t id, double delayMs, bool repeat) {
    if (timers_.size() >= maxTimers_) return false;
    // NaN, infinite and negative delays become 0, and repeating timers get at least 1 ms so they
    // cannot spin.
    if (!std::isfinite(delayMs) || delayMs < 0) delayMs = 0;
    delayMs = std::min(delayMs, 2147483647.0);
    if (repeat) delayMs = std::max(delayMs, 1.0);
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(delayMs));
    // Re-arming an existing id replaces its old entry in both containers.
    disarmTimer(id);
    const auto due = Clock::now() + interval;
    timers_[id] = TimerInfo{due, interval, repeat};
    timerOrder_.emplace(due, id);
    return true;
}

void EventLoop::disarmTimer(std::uint64_t id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timerOrder_.erase({it->second.due, id});
    timers_.erase(it);
}

}  // namespace platform::js
