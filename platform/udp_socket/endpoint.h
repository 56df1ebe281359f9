#pragma once

// Conversions between socket addresses and Asio endpoints, for the platform layer's own sources
// only: Asio stays out of every header that the library and the application include.
#include <optional>

#include <asio/ip/udp.hpp>

#include "platform/udp_socket/socket_address.h"

namespace platform {

SocketAddress toSocketAddress(const asio::ip::udp::endpoint& endpoint);
std::optional<asio::ip::udp::endpoint> toEndpoint(const SocketAddress& address);

}  // namespace platform
