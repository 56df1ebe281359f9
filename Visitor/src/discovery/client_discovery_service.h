#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "Visitor/available_tour.h"
#include "platform/dnssd/net_service.h"
#include "platform/dnssd/service_browser.h"

namespace visitor {

// How the discovery service reports; the facade is its only implementation.
class ClientDiscoveryDelegate {
  public:
    virtual ~ClientDiscoveryDelegate() = default;
    // The browser is about to search.
    virtual void startedListening() = 0;
    // The browser has stopped searching.
    virtual void stoppedListening() = 0;
    // A service has been resolved into a tour.
    virtual void foundDevice(const std::shared_ptr<platform::NetService>& service,
                             const AvailableTour& metaData) = 0;
    // A service has disappeared.
    virtual void lostDevice(const std::shared_ptr<platform::NetService>& service) = 0;
};

// Browses the local network for guide devices announcing live tours and resolves each one into an
// AvailableTour. Browser and service callbacks arrive on the main queue; stopListening() and the
// delegate may be used from any thread (the fields are guarded; no lock is held while calling out).
class ClientDiscoveryService : public platform::ServiceBrowserDelegate,
                               public platform::NetServiceDelegate,
                               public std::enable_shared_from_this<ClientDiscoveryService> {
  public:
    static constexpr const char* SERVICE_TYPE = "_rero_zurez_service._tcp.";
    static constexpr const char* SERVICE_DOMAIN = "local.";

    // Makes itself the browser's delegate; starts no search.
    static std::shared_ptr<ClientDiscoveryService> create();

    const std::shared_ptr<platform::ServiceBrowser>& netServiceBrowser() const {
        return netServiceBrowser_;
    }
    std::set<std::shared_ptr<platform::NetService>> netServices() const;

    std::shared_ptr<ClientDiscoveryDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ClientDiscoveryDelegate> delegate);

    // Stops the browser and every service (ending resolutions in progress) and forgets them.
    void stopListening();

    void netServiceBrowserWillSearch(platform::ServiceBrowser& browser) override;
    void netServiceBrowserDidFindService(platform::ServiceBrowser& browser,
                                         const std::shared_ptr<platform::NetService>& service,
                                         bool moreComing) override;
    void netServiceBrowserDidRemoveService(platform::ServiceBrowser& browser,
                                           const std::shared_ptr<platform::NetService>& service,
                                           bool moreComing) override;
    void netServiceBrowserDidStopSearch(platform::ServiceBrowser& browser) override;

    void netServiceDidResolveAddress(platform::NetService& service) override;
    void netServiceDidNotResolve(platform::NetService& service, int errorCode) override;

  private:
    ClientDiscoveryService();

    const std::shared_ptr<platform::ServiceBrowser> netServiceBrowser_;
    mutable std::mutex mutex_;  // guards netServices_ and delegate_
    std::set<std::shared_ptr<platform::NetService>> netServices_;
    std::shared_ptr<ClientDiscoveryDelegate> delegate_;
};

}  // namespace visitor
