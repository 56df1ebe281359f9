#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <asio/ip/udp.hpp>

namespace platform {

// A socket address in the form the UDP socket reports a sender: the bytes of a sockaddr_in or
// sockaddr_in6. IPv4 senders are always reported as sockaddr_in, never as IPv4-mapped IPv6.
using SocketAddress = std::string;

SocketAddress toSocketAddress(const asio::ip::udp::endpoint& endpoint);
std::optional<asio::ip::udp::endpoint> toEndpoint(const SocketAddress& address);

// Numeric host text (getnameinfo with NI_NUMERICHOST), or nullopt when none can be derived.
std::optional<std::string> numericHost(const SocketAddress& address);
std::optional<std::uint16_t> port(const SocketAddress& address);

// Numeric host text of an address given as text, normalised the way numericHost() writes it
// (IPv4-mapped IPv6 becomes its IPv4 form); nullopt when the text is not a numeric address.
std::optional<std::string> normalizeHost(const std::string& host);

}  // namespace platform
