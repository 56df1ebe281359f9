#include "platform/dispatch/signal_watch.h"

#include <asio.hpp>

#include "platform/dispatch/io_context.h"

namespace platform {

// Asio stays in this library: a second copy of its per-thread state in another one would not see
// that the main loop is running.
struct SignalWatch::Impl {
    asio::signal_set set{mainIoContext()};
};

SignalWatch::SignalWatch(std::initializer_list<int> signals, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    for (int signal : signals) impl_->set.add(signal);
    impl_->set.async_wait([handler = std::move(handler)](const asio::error_code& ec, int signal) {
        if (!ec) handler(signal);
    });
}

SignalWatch::~SignalWatch() {
    asio::error_code ignored;
    impl_->set.cancel(ignored);
}

}  // namespace platform
