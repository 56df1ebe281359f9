/*
 * Publishes DNS-SD services through an Avahi client that runs on Avahi's threaded poll. Callbacks
 * run on the poll thread; they store client and entry group states under mutex_ and notify
 * changed_, and the caller's thread waits on these through waitFor. Calls into Avahi from the
 * caller's thread are made while holding PollLock. connect must succeed before publish, updateTxt
 * or withdraw are used.
 */
#include "service_publisher.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

namespace discoverytest {
namespace {

// Returns nullptr for an empty vector, which means an empty TXT record; the caller frees the list.
AvahiStringList* toStringList(const std::vector<std::string>& txt) {
    AvahiStringList* list = nullptr;
    // avahi_string_list_add_arbitrary prepends: add in reverse to keep the given order.
    for (auto it = txt.rbegin(); it != txt.rend(); ++it)
        list = avahi_string_list_add_arbitrary(
            list, reinterpret_cast<const std::uint8_t*>(it->data()), it->size());
    return list;
}

// Holds the poll thread's lock for a scope, so Avahi objects can be used from another thread while
// the loop runs.
class PollLock {
  public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }

  private:
    AvahiThreadedPoll* poll_;
};

}  // namespace

// Owns one entry group. Its state is written by callback on the poll thread and read under
// owner->mutex_.
struct ServicePublisher::Group {
    ServicePublisher* owner = nullptr;
    AvahiEntryGroup* handle = nullptr;
    // Starting at UNCOMMITED keeps publish's wait predicate false until the first callback.
    int state = AVAHI_ENTRY_GROUP_UNCOMMITED;
    std::string hostName;

    static void callback(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        auto* group = static_cast<Group*>(userdata);
        {
            std::lock_guard lock(group->owner->mutex_);
            group->state = state;
        }
        group->owner->changed_.notify_all();
    }
};

ServicePublisher::ServicePublisher() {
    // poll_ may be null; connect then reports the error and the destructor does nothing.
    poll_ = avahi_threaded_poll_new();
}

ServicePublisher::~ServicePublisher() {
    if (!poll_) return;
    // The poll thread is stopped first so that no callback touches a group or this object while
    // they are freed; groups go before the client.
    avahi_threaded_poll_stop(poll_);
    for (auto& [name, group] : groups_)
        if (group->handle) avahi_entry_group_free(group->handle);
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
}

bool ServicePublisher::waitFor(const std::function<bool()>& pred, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before any wait, so a state that is already reached returns at
    // once; the result is the predicate's final value.
    return changed_.wait_for(lock, timeout, pred);
}

std::string ServicePublisher::connect(std::chrono::seconds timeout) {
    if (!poll_) return "no Avahi event loop";
    int error = 0;
    // AVAHI_CLIENT_NO_FAIL lets the client exist before the daemon serves; readiness then arrives
    // through the state callback.
    client_ = avahi_client_new(
        avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient*, AvahiClientState state, void* userdata) {
            auto* self = static_cast<ServicePublisher*>(userdata);
            {
                std::lock_guard lock(self->mutex_);
                self->clientState_ = state;
            }
            self->changed_.notify_all();
        },
        this, &error);
    if (!client_) return std::string("publisher client: ") + avahi_strerror(error);
    if (avahi_threaded_poll_start(poll_) < 0) return "publisher thread did not start";
    if (!waitFor([this] { return clientState_ == AVAHI_CLIENT_S_RUNNING; }, timeout))
        return "the Avahi daemon did not serve the publisher";
    return {};
}

std::string ServicePublisher::publish(const Service& service) {
    // The Group lives on the heap, so the raw pointer given to Avahi as userdata stays valid after
    // it moves into groups_.
    auto group = std::make_unique<Group>();
    group->owner = this;
    auto* raw = group.get();
    {
        PollLock lock(poll_);
        raw->handle = avahi_entry_group_new(client_, &Group::callback, raw);
        if (!raw->handle)
            return "entry group: " + std::string(avahi_strerror(avahi_client_errno(client_)));
        const char* host = nullptr;
        if (!service.hostAddress.empty()) {
            // Spaces become hyphens, e.g. "Museum Walk" gives "Museum-Walk-host.local".
            raw->hostName = service.name + "-host.local";
            for (auto& c : raw->hostName)
                if (c == ' ') c = '-';
            AvahiAddress address;
            if (!avahi_address_parse(service.hostAddress.c_str(), AVAHI_PROTO_INET, &address))
                return "bad address " + service.hostAddress;
            if (int e = avahi_entry_group_add_address(
                    raw->handle, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                    static_cast<AvahiPublishFlags>(0), raw->hostName.c_str(), &address);
                e < 0)
                return std::string("address record: ") + avahi_strerror(e);
            host = raw->hostName.c_str();
        } else if (service.unresolvable) {
            raw->hostName = "nowhere.local";
            host = raw->hostName.c_str();
        }
        AvahiStringList* txt = toStringList(service.txt);
        int e = avahi_entry_group_add_service_strlst(
            raw->handle, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
            service.name.c_str(), kServiceType, nullptr, host, service.port, txt);
        avahi_string_list_free(txt);
        if (e < 0) return std::string("service: ") + avahi_strerror(e);
        if ((e = avahi_entry_group_commit(raw->handle)) < 0)
            return std::string("commit: ") + avahi_strerror(e);
    }
    // The group is stored before the wait, so withdraw and the destructor can free it even when
    // the wait fails.
    groups_[service.name] = std::move(group);
    // Waits up to 10 s for ESTABLISHED or any other final state, such as a collision or failure.
    if (!waitFor(
            [raw] {
                return raw->state != AVAHI_ENTRY_GROUP_UNCOMMITED &&
                       raw->state != AVAHI_ENTRY_GROUP_REGISTERING;
            },
            std::chrono::seconds(10)))
        return "announcement of " + service.name + " not established";
    // Locked again because the callback may still be writing the state.
    std::lock_guard lock(mutex_);
    return raw->state == AVAHI_ENTRY_GROUP_ESTABLISHED
               ? std::string()
               : "announcement of " + service.name + " failed (state " +
                     std::to_string(raw->state) + ")";
}

std::string ServicePublisher::updateTxt(const std::string& name,
                                        const std::vector<std::string>& txt) {
    auto it = groups_.find(name);
    if (it == groups_.end()) return "no service " + name;
    PollLock lock(poll_);
    AvahiStringList* list = toStringList(txt);
    // The service is identified within its group by name and type; only the TXT record changes.
    int e = avahi_entry_group_update_service_txt_strlst(
        it->second->handle, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
        name.c_str(), kServiceType, nullptr, list);
    avahi_string_list_free(list);
    return e < 0 ? std::string("update: ") + avahi_strerror(e) : std::string();
}

// Freeing the entry group withdraws its announcement; an unknown name is ignored.
void ServicePublisher::withdraw(const std::string& name) {
    auto it = groups_.find(name);
    if (it == groups_.end()) return;
    {
        PollLock lock(poll_);
        avahi_entry_group_free(it->second->handle);
    }
    groups_.erase(it);
}

}  // namespace discoverytest
