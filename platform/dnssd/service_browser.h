#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/dnssd/net_service.h"

namespace platform {

class ServiceBrowser;

// Callbacks of a service browser; all of them run on the main queue.
class ServiceBrowserDelegate {
  public:
    virtual ~ServiceBrowserDelegate() = default;
    // The daemon has accepted the search; not reported when no daemon is reachable.
    virtual void netServiceBrowserWillSearch(ServiceBrowser& browser) {}
    virtual void netServiceBrowserDidFindService(ServiceBrowser& browser,
                                                 const std::shared_ptr<NetService>& service,
                                                 bool moreComing) {}
    // The same service object that was found.
    virtual void netServiceBrowserDidRemoveService(ServiceBrowser& browser,
                                                   const std::shared_ptr<NetService>& service,
                                                   bool moreComing) {}
    // A search that had begun was stopped.
    virtual void netServiceBrowserDidStopSearch(ServiceBrowser& browser) {}
};

// Browses for DNS-SD services of one type in one domain through the Avahi daemon. A service seen
// on several interfaces or protocols is one service, found once and removed when the last sighting
// goes. When the daemon goes away its services count as removed; they are found again when it
// comes back. Every method may be called from any thread; callbacks come on the main queue.
class ServiceBrowser : public std::enable_shared_from_this<ServiceBrowser> {
  public:
    // Services one search keeps at most; more are ignored (the network is not trusted).
    static constexpr std::size_t kMaxServices = 256;

    static std::shared_ptr<ServiceBrowser> create();
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    void setDelegate(std::weak_ptr<ServiceBrowserDelegate> delegate);

    // Type such as "_http._tcp." and domain such as "local." (the trailing dots are optional).
    // Ignored while a search runs.
    void searchForServicesOfType(const std::string& type, const std::string& domain);
    // Ends the search; a search that had begun is reported as stopped. Found services are
    // forgotten by the browser but keep working for whoever holds them.
    void stop();

    // Called by the search on the Avahi thread.
    void searchStarted(std::uint64_t generation);
    void serviceFound(std::uint64_t generation, const std::string& name, const std::string& type,
                      const std::string& domain, int interfaceIndex, int protocol);
    void serviceRemoved(std::uint64_t generation, const std::string& name, const std::string& type,
                        const std::string& domain);

  private:
    using Key = std::tuple<std::string, std::string, std::string>;
    enum class Event { willSearch, found, removed };

    ServiceBrowser() = default;
    void deliver(std::uint64_t generation, Event event, std::shared_ptr<NetService> service);

    mutable std::mutex mutex_;
    std::weak_ptr<ServiceBrowserDelegate> delegate_;
    std::uint64_t generation_ = 0;  // bumped by every search and stop: stale reports are dropped
    std::uint64_t lookupId_ = 0;
    bool searching_ = false;
    bool started_ = false;
    std::map<Key, std::shared_ptr<NetService>> services_;
};

}  // namespace platform
