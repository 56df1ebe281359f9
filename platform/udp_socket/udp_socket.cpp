/*
 * Runs a UDP socket on the main Asio context and reports to a weakly held delegate. Impl keeps the
 * socket and the receive state behind one mutex. bind() opens and binds the socket, and
 * beginReceiving() starts a chain in which each completed receive hands its datagram to the
 * delegate and issues the next. close() and reportClose() end that chain by closing the socket and
 * bumping generation, so that handlers already queued drop out. Send outcomes and reported closes
 * are posted to MainLoop.
 */
#include "platform/udp_socket/udp_socket.h"

#include <asio.hpp>
#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/dispatch/io_context.h"
#include "platform/dispatch/main_loop.h"
#include "platform/udp_socket/endpoint.h"

namespace platform {

using asio::ip::udp;

namespace {
std::mutex gFaultMutex;
std::error_code gNextBindFault;

// exchange clears the fault, so a planted error fails exactly one bind(port) call; bind(host,
// port) does not read it.
std::error_code takeBindFault() {
    std::lock_guard lock(gFaultMutex);
    return std::exchange(gNextBindFault, std::error_code());
}
}  // namespace

void UdpSocket::failNextBindForTesting(std::error_code error) {
    std::lock_guard lock(gFaultMutex);
    gNextBindFault = error;
}

struct UdpSocket::Impl {
    std::weak_ptr<UdpSocketDelegate> delegate;
    mutable std::mutex mutex;  // guards socket; asio sockets are not safe across threads
    udp::socket socket{mainIoContext()};
    bool receiving = false;
    bool dualStack = false;
    std::uint64_t generation = 0;  // bumped by every close, so stale receive handlers stop
    std::vector<char> buffer = std::vector<char>(kMaxDatagram);
    udp::endpoint sender;

    // Sends from any thread; the outcome reaches the delegate on the main queue.
    void send(std::weak_ptr<UdpSocket> owner, std::string data, std::optional<udp::endpoint> to,
              long tag) {
        // This stays host_not_found when there is no endpoint, because the host text or the
        // SocketAddress could not be converted.
        asio::error_code ec = asio::error::host_not_found;
        if (to) {
            std::lock_guard lock(mutex);
            if (!socket.is_open()) {
                ec = asio::error::bad_descriptor;
            } else {
                udp::endpoint target = *to;
                if (dualStack && target.address().is_v4()) {
                    target = udp::endpoint(
                        asio::ip::make_address_v6(asio::ip::v4_mapped, target.address().to_v4()),
                        target.port());
                }
                ec = {};
                socket.send_to(asio::buffer(data), target, 0, ec);
            }
        }
        // The delegate hears on the main loop, after the send has already happened; a socket or
        // delegate gone by then gets no call.
        MainLoop::post([owner = std::move(owner), ec, tag] {
            auto self = owner.lock();
            if (!self) return;
            auto delegate = self->impl_->delegate.lock();
            if (!delegate) return;
            if (ec)
                delegate->udpSocketDidNotSendData(*self, tag, ec);
            else
                delegate->udpSocketDidSendData(*self, tag);
        });
    }
};

UdpSocket::UdpSocket(std::weak_ptr<UdpSocketDelegate> delegate) : impl_(new Impl) {
    impl_->delegate = std::move(delegate);
}

UdpSocket::~UdpSocket() {
    std::lock_guard lock(impl_->mutex);
    asio::error_code ec;
    impl_->socket.close(ec);
}

// weak_from_this() in send() and receiveNext() is empty unless a shared_ptr owns the object, as it
// does here; without that the callbacks would never run.
std::shared_ptr<UdpSocket> UdpSocket::create(std::weak_ptr<UdpSocketDelegate> delegate) {
    return std::shared_ptr<UdpSocket>(new UdpSocket(std::move(delegate)));
}

std::error_code UdpSocket::bind(std::uint16_t port) {
    if (auto fault = takeBindFault()) return fault;
    std::lock_guard lock(impl_->mutex);
    asio::error_code ec;
    if (impl_->socket.is_open()) impl_->socket.close(ec);
    // Prefer one dual-stack socket; fall back to IPv4 where IPv6 is unavailable.
    impl_->socket.open(udp::v6(), ec);
    if (!ec) {
        // Turning v6_only off lets the IPv6 socket also receive IPv4 traffic as mapped addresses.
        impl_->socket.set_option(asio::ip::v6_only(false), ec);
        if (!ec) impl_->socket.bind(udp::endpoint(udp::v6(), port), ec);
        if (!ec) {
            impl_->dualStack = true;
            return {};
        }
        asio::error_code ignored;
        // Any failure in the IPv6 attempt closes the socket, so the IPv4 attempt opens from a
        // closed socket.
        impl_->socket.close(ignored);
    }
    impl_->dualStack = false;
    impl_->socket.open(udp::v4(), ec);
    if (ec) return ec;
    impl_->socket.bind(udp::endpoint(udp::v4(), port), ec);
    if (ec) {
        // A failed bind leaves the socket closed, so isClosed() reports true and beginReceiving()
        // returns bad_descriptor.
        asio::error_code ignored;
        impl_->socket.close(ignored);
    }
    return ec;
}

std::error_code UdpSocket::bind(const std::string& host, std::uint16_t port) {
    std::lock_guard lock(impl_->mutex);
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return ec;
    if (impl_->socket.is_open()) impl_->socket.close(ec);
    impl_->dualStack = false;
    udp::endpoint endpoint(address, port);
    impl_->socket.open(endpoint.protocol(), ec);
    if (ec) return ec;
    impl_->socket.bind(endpoint, ec);
    if (ec) {
        asio::error_code ignored;
        impl_->socket.close(ignored);
    }
    return ec;
}

std::error_code UdpSocket::beginReceiving() {
    {
        // The flag makes repeated calls start only one receive chain. The lock is released before
        // receiveNext(), which takes the same non-recursive mutex.
        std::lock_guard lock(impl_->mutex);
        if (!impl_->socket.is_open()) return asio::error::bad_descriptor;
        if (impl_->receiving) return {};
        impl_->receiving = true;
    }
    receiveNext();
    return {};
}

std::error_code UdpSocket::setReceiveBufferSize(std::size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->socket.is_open()) return asio::error::bad_descriptor;
    asio::error_code ec;
    // The option takes an int, so larger requests are clamped to its maximum.
    const auto capped = std::min<std::size_t>(bytes, std::numeric_limits<int>::max());
    impl_->socket.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(capped)), ec);
    return ec;
}

std::optional<std::size_t> UdpSocket::receiveBufferSize() const {
    std::lock_guard lock(impl_->mutex);
    asio::socket_base::receive_buffer_size option;
    asio::error_code ec;
    impl_->socket.get_option(option, ec);
    if (ec || option.value() < 0) return std::nullopt;
    return static_cast<std::size_t>(option.value());
}

void UdpSocket::receiveNext() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->socket.is_open()) return;
    // The generation at issue time lets the handler tell whether close() or reportClose() has run
    // since.
    auto generation = impl_->generation;
    std::weak_ptr<UdpSocket> weak = weak_from_this();
    impl_->socket.async_receive_from(
        asio::buffer(impl_->buffer), impl_->sender,
        [weak, generation](const asio::error_code& ec, std::size_t size) {
            auto self = weak.lock();
            if (!self) return;
            std::string data;
            SocketAddress from;
            {
                std::lock_guard lock(self->impl_->mutex);
                if (generation != self->impl_->generation) return;  // closed meanwhile
                // An aborted receive ends the chain without a report; any other error is reported
                // as a close.
                if (ec == asio::error::operation_aborted) return;
                if (!ec) {
                    // The data and the sender are copied out under the lock, because buffer and
                    // sender are reused by the next receive.
                    data.assign(self->impl_->buffer.data(), size);
                    from = toSocketAddress(self->impl_->sender);
                }
            }
            if (ec) {
                self->reportClose(ec);
                return;
            }
            // The delegate is called directly in the handler, not through MainLoop, and outside
            // the lock so that it can call back into the socket. If it closes the socket, the next
            // receiveNext() returns at its is_open check.
            if (auto delegate = self->impl_->delegate.lock())
                delegate->udpSocketDidReceiveData(*self, data, from);
            self->receiveNext();
        });
}

void UdpSocket::reportClose(std::error_code error) {
    {
        std::lock_guard lock(impl_->mutex);
        asio::error_code ignored;
        impl_->socket.close(ignored);
        impl_->receiving = false;
        // Bumping generation makes any receive handler already queued return without reporting.
        ++impl_->generation;
    }
    std::weak_ptr<UdpSocket> weak = weak_from_this();
    MainLoop::post([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->impl_->delegate.lock())
            delegate->udpSocketDidClose(*self, error ? std::optional(error) : std::nullopt);
    });
}

std::optional<std::uint16_t> UdpSocket::localPort() const {
    std::lock_guard lock(impl_->mutex);
    asio::error_code ec;
    auto endpoint = impl_->socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return endpoint.port();
}

void UdpSocket::send(std::string data, const std::string& host, std::uint16_t port, double,
                     long tag) {
    asio::error_code ec;
    // An unparsable host leaves no endpoint, which Impl::send reports as host_not_found.
    auto address = asio::ip::make_address(host, ec);
    impl_->send(weak_from_this(), std::move(data),
                ec ? std::nullopt : std::optional(udp::endpoint(address, port)), tag);
}

void UdpSocket::send(std::string data, const SocketAddress& address, double, long tag) {
    impl_->send(weak_from_this(), std::move(data), toEndpoint(address), tag);
}

void UdpSocket::close() {
    std::lock_guard lock(impl_->mutex);
    asio::error_code ignored;
    impl_->socket.close(ignored);
    impl_->receiving = false;
    // No udpSocketDidClose is sent for a close requested here.
    ++impl_->generation;
}

bool UdpSocket::isClosed() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->socket.is_open();
}

// Takes the same path as a receive error, with connection_reset as the reported error.
void UdpSocket::simulateUnexpectedClose() { reportClose(asio::error::connection_reset); }

}  // namespace platform
