/*
 * Resolves one DNS-SD service through the shared Avahi session and reports the outcome to a
 * delegate on the main loop. resolve() registers a ResolveLookup under a fresh lookup id and
 * generation. The session starts it on the Avahi thread, and its callback converts Avahi's address
 * and TXT list before calling resolved() or resolveFailed(). Those store the data under the mutex
 * and queue a delivery. The generation is checked both when storing and when delivering, so
 * reports from a replaced or stopped resolution are dropped. The lookup holds the service only
 * weakly, so a service destroyed mid-resolution just has its lookup removed.
 */
#include "platform/dnssd/net_service.h"

#include <arpa/inet.h>
#include <avahi-client/lookup.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/dispatch/main_loop.h"
#include "platform/dnssd/avahi_session.h"

namespace platform {
namespace {

// Any protocol other than AVAHI_PROTO_INET is built as sockaddr_in6; the port is converted to
// network byte order with htons.
SocketAddress toSocketAddress(const AvahiAddress& address, std::uint16_t port,
                              AvahiIfIndex interfaceIndex) {
    if (address.proto == AVAHI_PROTO_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, &address.data.ipv4.address, sizeof(in.sin_addr));
        return SocketAddress(reinterpret_cast<const char*>(&in), sizeof(in));
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.data.ipv6.address, sizeof(in6.sin6_addr));
    // A link-local address is only usable together with the interface it was seen on.
    if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) && interfaceIndex > 0)
        in6.sin6_scope_id = static_cast<std::uint32_t>(interfaceIndex);
    return SocketAddress(reinterpret_cast<const char*>(&in6), sizeof(in6));
}

// The buffer holds one length byte plus at most 255 data bytes per item: items "a=1" and "bb" give
// 4 + 3 = 7 bytes. The string is then cut to the count avahi_string_list_serialize reports
// writing.
std::string serialize(AvahiStringList* txt) {
    std::size_t size = 0;
    for (auto* item = txt; item; item = avahi_string_list_get_next(item))
        size += 1 + std::min<std::size_t>(avahi_string_list_get_size(item), 255);
    std::string bytes(std::max<std::size_t>(size, 1), '\0');  // an empty record is one zero byte
    bytes.resize(avahi_string_list_serialize(txt, bytes.data(), bytes.size()));
    return bytes;
}

// Lives on the Avahi thread and keeps the generation of the resolve() call that made it, so the
// service can tell its reports from later ones.
class ResolveLookup final : public dnssd_detail::AvahiLookup {
  public:
    ResolveLookup(std::weak_ptr<NetService> service, std::uint64_t generation, int interfaceIndex,
                  int protocol)
        : service_(std::move(service)),
          generation_(generation),
          interfaceIndex_(interfaceIndex),
          protocol_(protocol) {}

    // Returning false leaves the lookup unstarted, so the session tries it again on its next start
    // pass. The client is kept only for avahi_client_errno when a failure is reported.
    bool start(AvahiClient* client) override {
        auto service = service_.lock();
        if (!service) return false;
        client_ = client;
        handle_ = avahi_service_resolver_new(
            client, interfaceIndex_, protocol_, service->name().c_str(), service->type().c_str(),
            service->domain().c_str(), AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
            &ResolveLookup::callback, this);
        return handle_ != nullptr;
    }

    // Can run repeatedly: after the first call the handle is null and freeing is skipped.
    void release() override {
        if (handle_) avahi_service_resolver_free(handle_);
        handle_ = nullptr;
        client_ = nullptr;
    }

  private:
    // Each FOUND event carries one address, and resolved() replaces the stored list with it.
    // Events other than FOUND-with-address and FAILURE are ignored.
    static void callback(AvahiServiceResolver*, AvahiIfIndex interfaceIndex, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char* hostName, const AvahiAddress* address, std::uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<ResolveLookup*>(userdata);
        auto service = self->service_.lock();
        if (!service) return;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            service->resolved(self->generation_, toSocketAddress(*address, port, interfaceIndex),
                              serialize(txt), hostName ? hostName : "", port);
        } else if (event == AVAHI_RESOLVER_FAILURE) {
            service->resolveFailed(self->generation_, avahi_client_errno(self->client_));
        }
    }

    std::weak_ptr<NetService> service_;
    const std::uint64_t generation_;
    const int interfaceIndex_, protocol_;
    AvahiClient* client_ = nullptr;
    AvahiServiceResolver* handle_ = nullptr;
};

}  // namespace

// The constructor is private, so std::make_shared cannot call it; the object is built with new
// instead.
std::shared_ptr<NetService> NetService::create(std::string name, std::string type,
                                               std::string domain, int interfaceIndex,
                                               int protocol) {
    return std::shared_ptr<NetService>(new NetService(std::move(name), std::move(type),
                                                      std::move(domain), interfaceIndex, protocol));
}

NetService::NetService(std::string name, std::string type, std::string domain, int interfaceIndex,
                       int protocol)
    : name_(std::move(name)),
      type_(std::move(type)),
      domain_(std::move(domain)),
      interfaceIndex_(interfaceIndex),
      protocol_(protocol) {}

// Removal is only queued to the Avahi thread. Until it runs, the lookup's weak pointer is already
// expired, so its callbacks return early.
NetService::~NetService() {
    if (lookupId_) dnssd_detail::AvahiSession::shared().remove(lookupId_);
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Both session calls post tasks to one queue, which runs them in order, so the old lookup is freed
// before the new one is added. Bumping the generation drops any report of the old resolution that
// is still queued.
void NetService::resolve() {
    auto& session = dnssd_detail::AvahiSession::shared();
    std::uint64_t oldId, newId = session.nextLookupId(), generation;
    {
        std::lock_guard lock(mutex_);
        oldId = lookupId_;
        lookupId_ = newId;
        generation = ++generation_;
    }
    if (oldId) session.remove(oldId);
    session.add(newId, std::make_shared<ResolveLookup>(weak_from_this(), generation,
                                                       interfaceIndex_, protocol_));
}

// The last stored addresses, TXT record, host name and port stay readable after stopping; only
// reports stop.
void NetService::stop() {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = lookupId_;
        lookupId_ = 0;
        ++generation_;
    }
    if (id) dnssd_detail::AvahiSession::shared().remove(id);
}

std::vector<SocketAddress> NetService::addresses() const {
    std::lock_guard lock(mutex_);
    return addresses_;
}

std::optional<std::string> NetService::txtRecordData() const {
    std::lock_guard lock(mutex_);
    return txtRecordData_;
}

std::string NetService::hostName() const {
    std::lock_guard lock(mutex_);
    return hostName_;
}

std::uint16_t NetService::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

// Fills the data that the accessors above return.
void NetService::resolved(std::uint64_t generation, SocketAddress address,
                          std::string txtRecordData, std::string hostName, std::uint16_t port) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    addresses_ = {std::move(address)};
    txtRecordData_ = std::move(txtRecordData);
    hostName_ = std::move(hostName);
    port_ = port;
    // Queued before the lock goes, so whoever sees the new data finds its report queued already.
    deliver(generation, true, 0);
}

// A failure keeps the data of the previous successful resolution.
void NetService::resolveFailed(std::uint64_t generation, int errorCode) {
    std::lock_guard lock(mutex_);
    if (generation == generation_) deliver(generation, false, errorCode);
}

// The generation is checked again when the task runs, because resolve() or stop() may have been
// called after it was queued. The weak pointer keeps the queued task from holding the service
// alive.
void NetService::deliver(std::uint64_t generation, bool resolved, int errorCode) {
    // Only queues; the delegate runs later on the main queue without any of our locks.
    MainLoop::post([weak = weak_from_this(), generation, resolved, errorCode] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<NetServiceDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            if (generation != self->generation_) return;
            delegate = self->delegate_.lock();
        }
        if (!delegate) return;
        if (resolved) {
            delegate->netServiceDidResolveAddress(*self);
        } else {
            delegate->netServiceDidNotResolve(*self, errorCode);
        }
    });
}

}  // namespace platform
