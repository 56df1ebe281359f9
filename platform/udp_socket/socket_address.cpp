/*
 * Converts between the byte form of socket addresses and Asio UDP endpoints, and derives host
 * text, port and loopback status from it. Every query goes through toEndpoint(), which accepts
 * only a sockaddr_in or sockaddr_in6 of exactly its size. normalizeHost() sends text through the
 * same path, so its output matches numericHost().
 */
#include "platform/udp_socket/socket_address.h"

#include "platform/udp_socket/endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

SocketAddress toSocketAddress(const asio::ip::udp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        asio::ip::udp::endpoint v4(
            asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()), endpoint.port());
        return SocketAddress(reinterpret_cast<const char*>(v4.data()), v4.size());
    }
    return SocketAddress(reinterpret_cast<const char*>(endpoint.data()), endpoint.size());
}

std::optional<asio::ip::udp::endpoint> toEndpoint(const SocketAddress& address) {
    if (address.size() < sizeof(sa_family_t)) return std::nullopt;
    // Copying into a zeroed sockaddr_storage gives aligned memory to read the family and fields
    // from, since the string's bytes carry no alignment.
    sockaddr_storage storage{};
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof(storage)));
    if (storage.ss_family == AF_INET && address.size() == sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, 4);
        // The port is stored in network byte order, so ntohs converts it.
        return asio::ip::udp::endpoint(asio::ip::address_v4(bytes), ntohs(in->sin_port));
    }
    if (storage.ss_family == AF_INET6 && address.size() == sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        return asio::ip::udp::endpoint(asio::ip::address_v6(bytes, in6->sin6_scope_id),
                                       ntohs(in6->sin6_port));
    }
    return std::nullopt;
}

std::optional<std::string> numericHost(const SocketAddress& address) {
    auto endpoint = toEndpoint(address);
    if (!endpoint) return std::nullopt;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(endpoint->data()),
                    static_cast<socklen_t>(endpoint->size()), host, sizeof(host), nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return std::nullopt;
    return std::string(host);
}

std::optional<std::uint16_t> port(const SocketAddress& address) {
    auto endpoint = toEndpoint(address);
    if (!endpoint) return std::nullopt;
    return endpoint->port();
}

bool isLoopback(const SocketAddress& address) {
    auto endpoint = toEndpoint(address);
    return endpoint && endpoint->address().is_loopback();
}

std::optional<std::string> normalizeHost(const std::string& host) {
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return numericHost(toSocketAddress(asio::ip::udp::endpoint(address, 0)));
}

}  // namespace platform
