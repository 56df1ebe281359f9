/*
 * Browses for guide services, keeps every found service, resolves each one and turns its address
 * and TXT record into an AvailableTour for the delegate. A found service is stored, given this
 * object as a weak delegate and asked to resolve. Resolution reports back through
 * netServiceDidResolveAddress, which passes a tour on only when the TXT keys t, g and p are all
 * present and valid UTF-8. A removed service is dropped and reported lost. The delegate is always
 * read under the lock and called after the lock is released.
 */
#include "discovery/client_discovery_service.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/txt_record.h"
#include "platform/text/split.h"

namespace visitor {
namespace {

// Checks each sequence by its lead byte. It rejects truncated or ill-formed sequences, overlong
// forms, values above 0x10FFFF and UTF-16 surrogates; e.g. C0 80 decodes to 0, which is below the
// two-byte minimum 0x80, so it fails.
bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t codePoint;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// A missing key and a value that is not valid UTF-8 both give no value.
std::optional<std::string> utf8Value(const std::map<std::string, std::string>& txt,
                                     const char* key) {
    auto it = txt.find(key);
    if (it == txt.end() || !isValidUtf8(it->second)) return std::nullopt;
    return it->second;
}

// Numeric host text of a socket address of any family; a failed conversion gives "".
std::string numericHost(const platform::SocketAddress& address) {
    // Copies at most one sockaddr_storage of bytes into a zeroed, aligned buffer; if getnameinfo
    // fails, host stays zeroed and the result is empty.
    sockaddr_storage storage{};
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof(storage)));
    char host[NI_MAXHOST] = {};
    getnameinfo(reinterpret_cast<const sockaddr*>(&storage),
                static_cast<socklen_t>(std::min(address.size(), sizeof(storage))), host,
                sizeof(host), nullptr, 0, NI_NUMERICHOST);
    return std::string(host, strnlen(host, sizeof(host)));
}

}  // namespace

std::shared_ptr<ClientDiscoveryService> ClientDiscoveryService::create() {
    // The browser's delegate needs a shared pointer to this object, which does not exist until
    // construction ends, so it is set here and not in the constructor.
    auto service = std::shared_ptr<ClientDiscoveryService>(new ClientDiscoveryService);
    service->netServiceBrowser_->setDelegate(service);
    return service;
}

ClientDiscoveryService::ClientDiscoveryService()
    : netServiceBrowser_(platform::ServiceBrowser::create()) {}

std::set<std::shared_ptr<platform::NetService>> ClientDiscoveryService::netServices() const {
    std::lock_guard lock(mutex_);
    return netServices_;
}

std::shared_ptr<ClientDiscoveryDelegate> ClientDiscoveryService::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void ClientDiscoveryService::setDelegate(std::shared_ptr<ClientDiscoveryDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ClientDiscoveryService::stopListening() {
    netServiceBrowser_->stop();
    // The set is swapped out under the lock, and its services are stopped after the lock is
    // released.
    std::set<std::shared_ptr<platform::NetService>> services;
    {
        std::lock_guard lock(mutex_);
        services.swap(netServices_);
    }
    for (const auto& service : services) service->stop();
}

void ClientDiscoveryService::netServiceBrowserWillSearch(platform::ServiceBrowser&) {
    if (auto delegate = this->delegate()) delegate->startedListening();
}

void ClientDiscoveryService::netServiceBrowserDidFindService(
    platform::ServiceBrowser&, const std::shared_ptr<platform::NetService>& service, bool) {
    {
        std::lock_guard lock(mutex_);
        netServices_.insert(service);
    }
    // A weak reference, so a service does not keep this object alive.
    service->setDelegate(weak_from_this());
    service->resolve();
}

void ClientDiscoveryService::netServiceBrowserDidRemoveService(
    platform::ServiceBrowser&, const std::shared_ptr<platform::NetService>& service, bool) {
    {
        std::lock_guard lock(mutex_);
        netServices_.erase(service);
    }
    if (auto delegate = this->delegate()) delegate->lostDevice(service);
}

void ClientDiscoveryService::netServiceBrowserDidStopSearch(platform::ServiceBrowser&) {
    if (auto delegate = this->delegate()) delegate->stoppedListening();
}

void ClientDiscoveryService::netServiceDidResolveAddress(platform::NetService& service) {
    auto addresses = service.addresses();
    // Only the first resolved address is used; if its conversion fails, the tour is still reported
    // with an empty ipAddress.
    if (addresses.empty()) return;
    std::string ipAddress = numericHost(addresses.front());

    auto txtRecordData = service.txtRecordData();
    if (!txtRecordData) return;
    auto txt = platform::dictionaryFromTXTRecordData(*txtRecordData);
    auto tour = utf8Value(txt, "t");
    auto guide = utf8Value(txt, "g");
    auto packages = utf8Value(txt, "p");
    if (!tour || !guide || !packages) return;

    // Packages are the p value split on commas, e.g. "a,b" gives a and b.
    AvailableTour record(*tour, *guide, ipAddress, service.name(), platform::text::split(*packages, ','));
    auto delegate = this->delegate();
    if (delegate) delegate->foundDevice(service.shared_from_this(), record);
}

void ClientDiscoveryService::netServiceDidNotResolve(platform::NetService&, int) {
    // The service stays known and is not resolved again.
}

}  // namespace visitor
