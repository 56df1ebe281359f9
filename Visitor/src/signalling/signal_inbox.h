#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/serial_queue.h"
#include "platform/udp_socket/socket_address.h"
#include "signalling/signal_message.h"

namespace visitor {

// Decodes the guide's datagrams on a queue of its own and hands the messages to the main queue in
// the order they arrived, so that expanding and parsing them never holds up the main queue.
// The backlog (taken and not yet handled on the main queue) is bounded: past it, datagrams are
// dropped unread, as the network would drop them.
class SignalInbox {
public:
    static constexpr std::size_t kMaxBacklog = 64;

    using Deliver =
        std::function<void(signal_message::Received message, const platform::SocketAddress& from)>;
    // Runs on the decoding queue: false drops a message that could only fail on the main queue.
    using Screen = std::function<bool(const signal_message::Received& message)>;

    // deliver runs on the main queue, once per well-formed datagram that passes screen, in
    // arrival order.
    explicit SignalInbox(Deliver deliver, Screen screen = {});
    // Finishes the decoding under way; messages already decoded are still delivered.
    ~SignalInbox();
    SignalInbox(const SignalInbox&) = delete;
    SignalInbox& operator=(const SignalInbox&) = delete;

    // Takes a datagram for decoding; false when the backlog is full and it was dropped.
    bool take(std::string datagram, const platform::SocketAddress& from);
    std::size_t dropped() const;

private:
    struct State {
        Deliver deliver;
        Screen screen;
        std::atomic<std::size_t> backlog{0};
        std::atomic<std::size_t> dropped{0};
    };
    std::shared_ptr<State> state_;
    platform::SerialQueue queue_;
};

}  // namespace visitor
