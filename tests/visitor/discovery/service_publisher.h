#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace discoverytest {

// Announces DNS-SD services through the Avahi daemon, as a guide's device would. Each service has
// an entry group of its own, so it can be withdrawn alone.
class ServicePublisher {
  public:
    static constexpr const char* kServiceType = "_rero_zurez_service._tcp";

    struct Service {
        Service(std::string name, std::vector<std::string> txt, std::string hostAddress = {})
            : name(std::move(name)), txt(std::move(txt)), hostAddress(std::move(hostAddress)) {}
        std::string name;
        std::vector<std::string> txt;  // raw strings, e.g. "t=Tour" (any bytes)
        // A host of its own with this IPv4 address; empty: the daemon's own host.
        std::string hostAddress;
        // Points at a host that has no address at all, so the service never resolves.
        bool unresolvable = false;
        std::uint16_t port = 3000;
    };

    ServicePublisher();
    ~ServicePublisher();

    // Waits until the daemon serves; returns an error text, empty on success.
    std::string connect(std::chrono::seconds timeout = std::chrono::seconds(10));
    // Publishes and waits until the daemon has established the announcement.
    std::string publish(const Service& service);
    std::string updateTxt(const std::string& name, const std::vector<std::string>& txt);
    void withdraw(const std::string& name);

  private:
    struct Group;
    bool waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    int clientState_ = -1;
    std::map<std::string, std::unique_ptr<Group>> groups_;
};

}  // namespace discoverytest
