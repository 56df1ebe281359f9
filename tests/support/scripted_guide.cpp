/*
 * Implements the scripted guide. bind makes the guide the delegate of its own socket, then binds
 * it and starts it receiving. Each datagram that arrives is decoded, and its body is kept. Its
 * sender becomes the address that send and sendRaw reply to. A mutex guards the received list and
 * the last sender, because receive callbacks and test reads may run on different threads.
 */
#include "support/scripted_guide.h"

#include <stdexcept>

#include "signalling/signal_message.h"

std::shared_ptr<ScriptedGuide> ScriptedGuide::bind(const std::string& host, std::uint16_t port) {
    auto guide = std::make_shared<ScriptedGuide>();
    guide->socket_ = platform::UdpSocket::create(guide);
    // The check treats a truthy result from either call as failure, and the guide is then never
    // returned.
    if (guide->socket_->bind(host, port) || guide->socket_->beginReceiving())
        throw std::runtime_error("cannot bind the scripted guide to " + host);
    return guide;
}

std::vector<platform::json::Json> ScriptedGuide::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t ScriptedGuide::count(const std::string& type) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // Counts the stored bodies whose "type" string equals the given type exactly.
    for (auto& message : received_) n += platform::json::string(message, "type") == type;
    return n;
}

platform::SocketAddress ScriptedGuide::lastSender() const {
    std::lock_guard lock(mutex_);
    return lastSender_;
}

void ScriptedGuide::send(const platform::json::Json& message) {
    sendRaw(*visitor::signal_message::encode(message));
}

// Replies go to whoever sent the latest datagram; before any datagram arrives this is a
// default-constructed address.
void ScriptedGuide::sendRaw(const std::string& bytes) { socket_->send(bytes, lastSender(), -1, 0); }

void ScriptedGuide::udpSocketDidReceiveData(platform::UdpSocket&, const std::string& data,
                                            const platform::SocketAddress& from) {
    auto message = visitor::signal_message::decode(data);
    std::lock_guard lock(mutex_);
    // The sender is updated even when decoding fails, but only bodies that decode are stored.
    lastSender_ = from;
    if (message) received_.push_back(message->body);
}
