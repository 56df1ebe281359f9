#pragma once

#include <chrono>
#include <functional>

namespace platform {

// The process's main run loop. Whichever thread calls run() becomes the main thread until run()
// returns; work posted from any thread before or during the run is executed there in FIFO order.
class MainLoop {
public:
    using Task = std::function<void()>;

    // Runs the loop on the calling thread until stop(). Returns at once if another thread runs it.
    static void run();
    // Runs the loop on the calling thread until pred() is true or the timeout passes; returns pred().
    static bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    static void stop();
    // Runs the work that is ready now on the calling thread, without waiting (tests, fuzzers).
    static void poll();

    static void post(Task task);
    // Runs the task on the main thread and waits for it; runs it inline when already there.
    static void sync(const Task& task);
    static bool isMainThread();
    static bool isRunning();
};

// Runs the task once on the main queue after the delay (truncated to whole nanoseconds).
void dispatchAfter(double seconds, MainLoop::Task task);

}  // namespace platform
