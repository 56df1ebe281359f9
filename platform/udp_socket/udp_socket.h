#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/udp_socket/socket_address.h"

namespace platform {

class UdpSocket;

// Callbacks of the UDP socket; all of them run on the main queue.
class UdpSocketDelegate {
public:
    virtual ~UdpSocketDelegate() = default;
    virtual void udpSocketDidReceiveData(UdpSocket& socket, const std::string& data,
                                         const SocketAddress& fromAddress) = 0;
    // The socket closed by itself (a receive error); an explicit close() is not reported.
    virtual void udpSocketDidClose(UdpSocket& socket, std::optional<std::error_code> error) {}
    virtual void udpSocketDidSendData(UdpSocket& socket, long tag) {}
    virtual void udpSocketDidNotSendData(UdpSocket& socket, long tag, std::error_code error) {}
};

// An asynchronous UDP socket in the style the signalling layer expects: bind, receive with the
// sender's address, send to a host and port or to an address from any thread, close. Every method
// may be called from any thread; delegate callbacks come on the main queue.
class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
public:
    static constexpr std::size_t kMaxDatagram = 65535;

    static std::shared_ptr<UdpSocket> create(std::weak_ptr<UdpSocketDelegate> delegate);
    ~UdpSocket();

    bool isConnected() const { return false; }  // never connected to one remote host
    // Binds to a local port (0: any free port) on every local address; reopens a closed socket.
    std::error_code bind(std::uint16_t port);
    // Binds to one local address (the guide simulator uses its own loopback address).
    std::error_code bind(const std::string& host, std::uint16_t port);
    std::error_code beginReceiving();
    // Asks the kernel for a receive buffer of this many bytes (it may grant less, up to its
    // limit); applies to the socket bound now, so call it after bind().
    std::error_code setReceiveBufferSize(std::size_t bytes);
    // The receive buffer the kernel keeps for the bound socket, in bytes.
    std::optional<std::size_t> receiveBufferSize() const;
    std::optional<std::uint16_t> localPort() const;

    void send(std::string data, const std::string& host, std::uint16_t port, double timeout,
              long tag);
    void send(std::string data, const SocketAddress& address, double timeout, long tag);
    void close();
    bool isClosed() const;

    // Closes the socket as if the network had failed; the delegate hears udpSocketDidClose.
    void simulateUnexpectedClose();
    // Makes the next bind() of any socket in the process fail with this error (tests).
    static void failNextBindForTesting(std::error_code error);

private:
    struct Impl;
    explicit UdpSocket(std::weak_ptr<UdpSocketDelegate> delegate);
    void receiveNext();
    void reportClose(std::error_code error);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
