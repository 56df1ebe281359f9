#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/udp_socket/socket_address.h"

namespace platform {

class NetService;

// Callbacks of a service being resolved; all of them run on the main queue.
class NetServiceDelegate {
  public:
    virtual ~NetServiceDelegate() = default;
    // The service's address and TXT record are known (again: every change is reported).
    virtual void netServiceDidResolveAddress(NetService& service) {}
    // Avahi gave up on this resolution for now; errorCode is an Avahi error number.
    virtual void netServiceDidNotResolve(NetService& service, int errorCode) {}
};

// One DNS-SD service instance as a browser found it, identified by name, type and domain. It can
// be resolved into addresses and a TXT record. Every method may be called from any thread.
class NetService : public std::enable_shared_from_this<NetService> {
  public:
    // interfaceIndex and protocol are Avahi's values from the browse that found the service.
    static std::shared_ptr<NetService> create(std::string name, std::string type,
                                              std::string domain, int interfaceIndex, int protocol);
    ~NetService();
    NetService(const NetService&) = delete;
    NetService& operator=(const NetService&) = delete;

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    const std::string& domain() const { return domain_; }

    void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);

    // Resolves until stop(), with no time limit: the first result and every later change of the
    // service's data are reported. A running resolution is restarted.
    void resolve();
    // Ends the resolution; nothing more is reported for it.
    void stop();

    // Socket addresses (sockaddr_in / sockaddr_in6 bytes, with the service's port) of the last
    // resolution; empty before the first.
    std::vector<SocketAddress> addresses() const;
    // The TXT record of the last resolution in DNS wire form; absent before the first.
    std::optional<std::string> txtRecordData() const;
    std::string hostName() const;
    std::uint16_t port() const;

    // Called by the resolution on the Avahi thread.
    void resolved(std::uint64_t generation, SocketAddress address, std::string txtRecordData,
                  std::string hostName, std::uint16_t port);
    void resolveFailed(std::uint64_t generation, int errorCode);

  private:
    NetService(std::string name, std::string type, std::string domain, int interfaceIndex,
               int protocol);
    void deliver(std::uint64_t generation, bool resolved, int errorCode);

    const std::string name_, type_, domain_;
    const int interfaceIndex_, protocol_;

    mutable std::mutex mutex_;
    std::weak_ptr<NetServiceDelegate> delegate_;
    std::uint64_t generation_ = 0;  // bumped by resolve() and stop(): stale reports are dropped
    std::uint64_t lookupId_ = 0;
    std::vector<SocketAddress> addresses_;
    std::optional<std::string> txtRecordData_;
    std::string hostName_;
    std::uint16_t port_ = 0;
};

}  // namespace platform
