#include "platform/dispatch/timer.h"

#include <asio.hpp>
#include <mutex>

#include "platform/dispatch/io_context.h"
#include "platform/dispatch/main_loop.h"

namespace platform {

struct Timer::Impl {
    std::chrono::steady_clock::duration interval;
    mutable std::mutex mutex;
    Callback callback;
    bool valid = true;
    asio::steady_timer timer{mainIoContext()};
    std::chrono::steady_clock::time_point next;
};

Timer::Timer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Timer::~Timer() = default;

std::shared_ptr<Timer> Timer::scheduledTimer(std::chrono::duration<double> interval,
                                             Callback callback) {
    auto impl = std::make_unique<Impl>();
    impl->interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
    impl->callback = std::move(callback);
    std::shared_ptr<Timer> timer(new Timer(std::move(impl)));
    timer->impl_->next = std::chrono::steady_clock::now() + timer->impl_->interval;
    // asio timers are not thread safe: arm on the main loop, which is where every tick runs.
    MainLoop::post([timer] { timer->arm(); });
    return timer;
}

void Timer::arm() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->valid) return;
    impl_->timer.expires_at(impl_->next);
    // The pending wait holds the timer: a scheduled timer lives until it is invalidated.
    impl_->timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec) return;
        Callback callback;
        {
            std::lock_guard lock(self->impl_->mutex);
            if (!self->impl_->valid) return;
            callback = self->impl_->callback;
        }
        callback(*self);
        self->scheduleNext();
        self->arm();
    });
}

void Timer::scheduleNext() {
    std::lock_guard lock(impl_->mutex);
    // A loop that stalled past several ticks gets one tick, not a burst of catch-up ticks: the
    // next tick is the first one of the original schedule that still lies ahead.
    auto& next = impl_->next;
    const auto interval = impl_->interval;
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    if (next <= now && interval.count() > 0) next += ((now - next) / interval + 1) * interval;
}

void Timer::invalidate() {
    Callback released;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->valid) return;
        impl_->valid = false;
        released = std::move(impl_->callback);
        impl_->callback = nullptr;
    }
    // Cancelling must happen on the main loop too; the pending wait then ends with an error.
    MainLoop::post([self = shared_from_this()] {
        std::lock_guard lock(self->impl_->mutex);
        self->impl_->timer.cancel();
    });
}

bool Timer::isValid() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->valid;
}

}  // namespace platform
