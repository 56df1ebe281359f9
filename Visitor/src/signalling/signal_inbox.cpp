/*
 * Decodes datagrams off the main queue; the shared State lets queued tasks keep the callbacks and
 * counters alive after the inbox is gone.
 */
#include "signalling/signal_inbox.h"

#include "platform/dispatch/main_loop.h"

namespace visitor {

SignalInbox::SignalInbox(Deliver deliver, Screen screen)
    : state_(std::make_shared<State>()), queue_("signal decoding") {
    state_->deliver = std::move(deliver);
    state_->screen = std::move(screen);
}

SignalInbox::~SignalInbox() = default;

bool SignalInbox::take(std::string datagram, const platform::SocketAddress& from) {
    // Reserves a slot first; it is returned when the message is screened out or delivered. With 64
    // outstanding, fetch_add returns 64, the slot is returned and the datagram counts as dropped.
    if (state_->backlog.fetch_add(1) >= kMaxBacklog) {
        state_->backlog.fetch_sub(1);
        state_->dropped.fetch_add(1);
        return false;
    }
    queue_.async([state = state_, datagram = std::move(datagram), from] {
        auto message = signal_message::decode(datagram);
        if (!message || (state->screen && !state->screen(*message))) {
            state->backlog.fetch_sub(1);
            return;
        }
        // One serial queue posting in order keeps the guide's order on the main queue.
        platform::MainLoop::post([state, message = std::move(*message), from]() mutable {
            state->backlog.fetch_sub(1);
            state->deliver(std::move(message), from);
        });
    });
    return true;
}

std::size_t SignalInbox::dropped() const { return state_->dropped.load(); }

}  // namespace visitor
