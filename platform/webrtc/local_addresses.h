#pragma once

namespace platform::webrtc::detail {

// True when some interface other than loopback is up and holds an IPv4 or IPv6 address.
bool hasNonLoopbackInterface();

}  // namespace platform::webrtc::detail
