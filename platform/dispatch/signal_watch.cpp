#include "platform/dispatch/signal_watch.h"

#include <asio.hpp>
#include <atomic>

#include "platform/dispatch/io_context.h"

namespace platform {

// Asio stays in this library: a second copy of its per-thread state in another one would not see
// that the main loop is running.
struct SignalWatch::Impl {
    asio::signal_set set{mainIoContext()};
    // A signal's completion may already wait in the loop's queue when the watch goes; it must not
    // reach a handler whose captures are gone.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

SignalWatch::SignalWatch(std::initializer_list<int> signals, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    for (int signal : signals) impl_->set.add(signal);
    impl_->set.async_wait([live = impl_->live, handler = std::move(handler)](
                              const asio::error_code& ec, int signal) {
        if (!ec && *live) handler(signal);
    });
}

SignalWatch::~SignalWatch() {
    *impl_->live = false;
    asio::error_code ignored;
    impl_->set.cancel(ignored);
}

}  // namespace platform
