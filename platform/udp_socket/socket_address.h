#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A socket address in the form the UDP socket reports a sender: the bytes of a sockaddr_in or
// sockaddr_in6. IPv4 senders are always reported as sockaddr_in, never as IPv4-mapped IPv6.
using SocketAddress = std::string;

// Numeric host text (getnameinfo with NI_NUMERICHOST), or nullopt when none can be derived.
std::optional<std::string> numericHost(const SocketAddress& address);
std::optional<std::uint16_t> port(const SocketAddress& address);
// True for an address on the loopback network (127.0.0.0/8 or ::1).
bool isLoopback(const SocketAddress& address);

// Numeric host text of an address given as text, normalised the way numericHost() writes it
// (IPv4-mapped IPv6 becomes its IPv4 form); nullopt when the text is not a numeric address.
std::optional<std::string> normalizeHost(const std::string& host);

}  // namespace platform
