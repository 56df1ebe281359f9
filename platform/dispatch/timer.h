#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A repeating timer on the main run loop, whichever thread schedules it. The first tick comes one
// interval after scheduling; ticks that a busy loop missed are not made up for: the loop gets one
// tick when it is free again, and the next one at the next time of the original schedule. The
// callback holds whatever it captures until invalidate() is called (like a scheduled timer holding
// its target), so invalidate() is what ends those holds.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;

    static std::shared_ptr<Timer> scheduledTimer(std::chrono::duration<double> interval,
                                                 Callback callback);
    ~Timer();

    // Stops further ticks and releases the callback. Safe from any thread, any number of times.
    void invalidate();
    bool isValid() const;

private:
    struct Impl;
    explicit Timer(std::unique_ptr<Impl> impl);
    void arm();
    void scheduleNext();
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
