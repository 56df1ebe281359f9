/*
 * Runs the process's main queue on one Asio io_context held in a LoopState that is never
 * destroyed. A thread becomes the main thread by claiming the owner field through OwnerScope,
 * which clears it when run or runUntil returns. isMainThread and isRunning read that field under
 * the same mutex. post, dispatchAfter and sync only queue work on the context. The work runs when
 * the owner calls run or runUntil, or when any thread calls poll. The work guard keeps run from
 * returning when the queue empties, so only stop ends it.
 */
#include "platform/dispatch/main_loop.h"

#include "platform/dispatch/io_context.h"

#include <asio.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

struct LoopState {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::mutex mutex;
    std::thread::id owner;
};

LoopState& state() {
    // Never destroyed: callbacks may still be posted while static objects are torn down.
    static auto* s = new LoopState;
    return *s;
}

class OwnerScope {
public:
    explicit OwnerScope(bool& acquired) : acquired_(acquired) {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Only the first claimant wins. A nested run on the owning thread does not acquire and
        // returns at once, leaving ownership with the outer scope.
        if (s.owner == std::thread::id()) {
            s.owner = std::this_thread::get_id();
            acquired_ = true;
        }
    }
    ~OwnerScope() {
        if (!acquired_) return;
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.owner = std::thread::id();
    }

private:
    bool& acquired_;
};

}  // namespace

asio::io_context& mainIoContext() { return state().context; }

void MainLoop::run() {
    bool acquired = false;
    OwnerScope scope(acquired);
    if (!acquired) return;
    auto& s = state();
    // After stop(), run would return immediately until restart is called; this lets the loop run
    // again after an earlier stop.
    if (s.context.stopped()) s.context.restart();
    s.context.run();
}

bool MainLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    bool acquired = false;
    OwnerScope scope(acquired);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto& s = state();
    while (!pred()) {
        auto now = std::chrono::steady_clock::now();
        // At the deadline pred is asked once more, so a condition met by the last task still
        // counts.
        if (now >= deadline) return pred();
        if (acquired) {
            if (s.context.stopped()) s.context.restart();
            // Slices of at most 20 ms let pred be rechecked even when no work arrives.
            s.context.run_one_for(std::min<std::chrono::steady_clock::duration>(
                deadline - now, std::chrono::milliseconds(20)));
        } else {
            // A thread that doesn't own the loop never runs the context; it rechecks pred every 5
            // ms while the owner runs the work.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

void MainLoop::stop() {
    state().context.stop();
}

void MainLoop::poll() {
    auto& s = state();
    if (s.context.stopped()) s.context.restart();
    // Runs ready work on whichever thread calls, owner or not, so isMainThread is false inside
    // those tasks unless the caller owns the loop.
    s.context.poll();
}

void MainLoop::post(Task task) { asio::post(state().context, std::move(task)); }

void MainLoop::sync(const Task& task) {
    if (isMainThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // task is captured by reference and stays valid because the caller waits below; done is shared
    // so the promise lives as long as the posted closure.
    post([&task, done] {
        task();
        done->set_value();
    });
    // Returns only after some thread runs the context and reaches this task.
    future.wait();
}

bool MainLoop::isMainThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.owner == std::this_thread::get_id();
}

bool MainLoop::isRunning() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.owner != std::thread::id();
}

void dispatchAfter(double seconds, MainLoop::Task task) {
    // 0.5 seconds gives 500000000 ns; fractions of a nanosecond are truncated.
    auto nanos = std::chrono::nanoseconds(static_cast<long long>(seconds * 1'000'000'000.0));
    auto timer = std::make_shared<asio::steady_timer>(mainIoContext(), nanos);
    // The handler keeps the timer alive through its shared_ptr until the wait completes; a wait
    // that ends with an error, such as a cancellation, skips the task.
    timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) {
        if (!ec) task();
    });
}

}  // namespace platform
