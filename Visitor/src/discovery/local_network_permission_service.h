#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace visitor {

// A network connection that can be cancelled (the platform's connection object).
class NetworkConnection {
  public:
    virtual ~NetworkConnection() = default;
    virtual void cancel() = 0;
};

// Holds the connections of a local-network permission probe; declared for hosts, unused by the
// library. Releasing it cancels every connection it holds.
class LocalNetworkPermissionService {
  public:
    LocalNetworkPermissionService() = default;
    LocalNetworkPermissionService(const LocalNetworkPermissionService&) = delete;
    LocalNetworkPermissionService& operator=(const LocalNetworkPermissionService&) = delete;
    ~LocalNetworkPermissionService();

    std::uint16_t port = 0;
    std::vector<std::string> interfaces;
    std::vector<std::shared_ptr<NetworkConnection>> connections;
};

}  // namespace visitor
