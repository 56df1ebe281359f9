#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/json/lenient.h"
#include "platform/udp_socket/udp_socket.h"

// A guide that only speaks UDP: it records the visitor's datagrams (decoded) and sends what the
// test tells it to. Enough for the transport; negotiation tests use the real guide simulator.
class ScriptedGuide : public platform::UdpSocketDelegate {
public:
    static std::shared_ptr<ScriptedGuide> bind(const std::string& host, std::uint16_t port = 3000);

    std::vector<platform::json::Json> received() const;
    std::size_t count(const std::string& type) const;
    platform::SocketAddress lastSender() const;
    // Sends one gzip JSON datagram (or raw bytes) to the visitor's last address.
    void send(const platform::json::Json& message);
    void sendRaw(const std::string& bytes);

    void udpSocketDidReceiveData(platform::UdpSocket&, const std::string& data,
                                 const platform::SocketAddress& from) override;

private:
    std::shared_ptr<platform::UdpSocket> socket_;
    mutable std::mutex mutex_;
    std::vector<platform::json::Json> received_;
    platform::SocketAddress lastSender_;
};
