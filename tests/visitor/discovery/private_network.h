#pragma once

#include <string>

namespace discoverytest {

// Moves the calling process into a network namespace of its own, with only the loopback interface
// (up), and a mount namespace of its own with an empty /run. The mDNS daemons a test starts there
// can reach no real network, and their fixed paths (/run/dbus/system_bus_socket, the PID files)
// collide neither with the host's daemons nor with other test processes running in parallel.
// Must be called while the process has a single thread. Returns an error text, empty on success.
std::string enterPrivateNetwork();

}  // namespace discoverytest
