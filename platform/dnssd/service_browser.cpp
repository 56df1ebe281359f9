/*
 * Runs one DNS-SD browse per search through the shared Avahi session and turns Avahi's
 * per-interface events into one found or removed report per service. On the Avahi thread, a
 * BrowseLookup tracks each name/type/domain key with its set of (interface, protocol) sightings
 * and calls into the ServiceBrowser. The browser keeps one NetService per key under its mutex and
 * queues delegate events on the main loop. Each search and each stop bumps the generation, and
 * reports carrying an older one are dropped. When the daemon goes away, release() reports every
 * tracked service as removed; after it returns, start() runs again.
 */
#include "platform/dnssd/service_browser.h"

#include <avahi-client/lookup.h>

#include <set>
#include <utility>

#include "platform/dispatch/main_loop.h"
#include "platform/dnssd/avahi_session.h"

namespace platform {
namespace {

// Strips at most one trailing dot: "local." becomes "local", and "" stays "".
std::string withoutTrailingDot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

class BrowseLookup final : public dnssd_detail::AvahiLookup {
  public:
    BrowseLookup(std::weak_ptr<ServiceBrowser> browser, std::uint64_t generation, std::string type,
                 std::string domain)
        : browser_(std::move(browser)),
          generation_(generation),
          type_(std::move(type)),
          domain_(std::move(domain)) {}

    // An empty domain is passed as null, which lets Avahi pick its default browse domain. The
    // browse covers all interfaces and protocols. searchStarted() is called after every successful
    // start, including after each reconnect; the browser reports it only once per search.
    bool start(AvahiClient* client) override {
        handle_ = avahi_service_browser_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
            domain_.empty() ? nullptr : domain_.c_str(), static_cast<AvahiLookupFlags>(0),
            &BrowseLookup::callback, this);
        if (!handle_) return false;
        if (auto browser = browser_.lock()) browser->searchStarted(generation_);
        return true;
    }

    // Reports every tracked key as removed and then forgets it, so services seen after a reconnect
    // come out as newly found. When the lookup was removed by stop(), the generation has already
    // moved on and these reports are dropped.
    void release() override {
        if (handle_) avahi_service_browser_free(handle_);
        handle_ = nullptr;
        // Without the daemon nothing is known any more.
        auto browser = browser_.lock();
        for (auto& [key, sightings] : sightings_) {
            if (browser)
                browser->serviceRemoved(generation_, std::get<0>(key), std::get<1>(key),
                                        std::get<2>(key));
        }
        sightings_.clear();
    }

  private:
    using Key = std::tuple<std::string, std::string, std::string>;

    // Only NEW and REMOVE events that carry all three strings count; every other browser event is
    // ignored.
    static void callback(AvahiServiceBrowser*, AvahiIfIndex interfaceIndex, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char* name, const char* type,
                         const char* domain, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<BrowseLookup*>(userdata);
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type ||
            !domain)
            return;
        auto browser = self->browser_.lock();
        if (!browser) return;
        Key key(name, type, domain);
        auto sighting =
            std::make_pair(static_cast<int>(interfaceIndex), static_cast<int>(protocol));
        if (event == AVAHI_BROWSER_NEW) {
            auto it = self->sightings_.find(key);
            if (it == self->sightings_.end()) {
                // Keys beyond the cap are not tracked at all, so a later REMOVE for such a key
                // returns early.
                if (self->sightings_.size() >= ServiceBrowser::kMaxServices) return;
                self->sightings_[key].insert(sighting);
                // The NetService is given the interface and protocol of this first sighting, so
                // its resolution uses that one.
                browser->serviceFound(self->generation_, name, type, domain, interfaceIndex,
                                      protocol);
            } else {
                // Another interface or protocol for a known key is recorded but not reported.
                it->second.insert(sighting);
            }
        } else {
            auto it = self->sightings_.find(key);
            if (it == self->sightings_.end()) return;
            // For example, with a key seen on (2, IPv4) and (2, IPv6), removing the IPv4 sighting
            // leaves one and reports nothing. Removing the IPv6 sighting empties the set, erases
            // the key and reports the removal.
            it->second.erase(sighting);
            if (!it->second.empty()) return;
            self->sightings_.erase(it);
            browser->serviceRemoved(self->generation_, name, type, domain);
        }
    }

    std::weak_ptr<ServiceBrowser> browser_;
    const std::uint64_t generation_;
    const std::string type_, domain_;
    AvahiServiceBrowser* handle_ = nullptr;
    std::map<Key, std::set<std::pair<int, int>>> sightings_;
};

}  // namespace

std::shared_ptr<ServiceBrowser> ServiceBrowser::create() {
    // The constructor is private, so std::make_shared cannot call it; the object is built with new
    // instead.
    return std::shared_ptr<ServiceBrowser>(new ServiceBrowser);
}

ServiceBrowser::~ServiceBrowser() {
    // Removal is only queued; the lookup's weak pointer to this browser is already expired, so its
    // callbacks return early.
    if (lookupId_) dnssd_detail::AvahiSession::shared().remove(lookupId_);
}

void ServiceBrowser::setDelegate(std::weak_ptr<ServiceBrowserDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// An id is drawn even when the call is ignored; that id is then never used. started_ is reset so
// this search's WillSearch can be reported.
void ServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
    auto& session = dnssd_detail::AvahiSession::shared();
    std::uint64_t id = session.nextLookupId(), generation;
    {
        std::lock_guard lock(mutex_);
        if (searching_) return;
        searching_ = true;
        started_ = false;
        lookupId_ = id;
        generation = ++generation_;
    }
    session.add(
        id, std::make_shared<BrowseLookup>(weak_from_this(), generation, withoutTrailingDot(type),
                                           withoutTrailingDot(domain)));
}

// The services are swapped out under the lock. The browser's references go when forgotten is
// destroyed at return, outside the lock. DidStopSearch is queued only if WillSearch was recorded
// for this search. The queued task checks no generation, so it is delivered even if a new search
// has begun.
void ServiceBrowser::stop() {
    std::uint64_t id;
    bool wasStarted;
    std::map<Key, std::shared_ptr<NetService>> forgotten;
    {
        std::lock_guard lock(mutex_);
        id = lookupId_;
        wasStarted = started_;
        lookupId_ = 0;
        searching_ = started_ = false;
        ++generation_;
        forgotten.swap(services_);
    }
    if (id) dnssd_detail::AvahiSession::shared().remove(id);
    if (!wasStarted) return;
    MainLoop::post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<ServiceBrowserDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            delegate = self->delegate_.lock();
        }
        if (delegate) delegate->netServiceBrowserDidStopSearch(*self);
    });
}

// started_ limits WillSearch to one report per search, even though start() runs again after each
// reconnect.
void ServiceBrowser::searchStarted(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !searching_ || started_) return;
        started_ = true;
    }
    deliver(generation, Event::willSearch, nullptr);
}

// The NetService is made before the lock is taken. It is discarded if the report is stale, the cap
// is reached, or the key is already present, in which case emplace fails.
void ServiceBrowser::serviceFound(std::uint64_t generation, const std::string& name,
                                  const std::string& type, const std::string& domain,
                                  int interfaceIndex, int protocol) {
    auto service = NetService::create(name, type, domain, interfaceIndex, protocol);
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || services_.size() >= kMaxServices) return;
        if (!services_.emplace(Key(name, type, domain), service).second) return;
    }
    deliver(generation, Event::found, std::move(service));
}

// The delegate receives the same NetService object that was reported as found.
void ServiceBrowser::serviceRemoved(std::uint64_t generation, const std::string& name,
                                    const std::string& type, const std::string& domain) {
    std::shared_ptr<NetService> service;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        auto it = services_.find(Key(name, type, domain));
        if (it == services_.end()) return;
        service = std::move(it->second);
        services_.erase(it);
    }
    deliver(generation, Event::removed, std::move(service));
}

// moreComing is always false. The generation is checked again when the task runs, because a search
// or stop may come after queueing.
void ServiceBrowser::deliver(std::uint64_t generation, Event event,
                             std::shared_ptr<NetService> service) {
    MainLoop::post([weak = weak_from_this(), generation, event, service = std::move(service)] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<ServiceBrowserDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            if (generation != self->generation_) return;
            delegate = self->delegate_.lock();
        }
        if (!delegate) return;
        switch (event) {
            case Event::willSearch:
                delegate->netServiceBrowserWillSearch(*self);
                break;
            case Event::found:
                delegate->netServiceBrowserDidFindService(*self, service, false);
                break;
            case Event::removed:
                delegate->netServiceBrowserDidRemoveService(*self, service, false);
                break;
        }
    });
}

}  // namespace platform
