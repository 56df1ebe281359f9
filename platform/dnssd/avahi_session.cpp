#include "platform/dnssd/avahi_session.h"

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::dnssd_detail {
namespace {

constexpr unsigned kRetryMilliseconds = 2000;

bool isConnected(AvahiClientState state) {
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
           state == AVAHI_CLIENT_S_COLLISION;
}

}  // namespace

// Avahi's callbacks, with the exact signatures it calls; they run on the Avahi thread.
struct SessionCallbacks {
    static void wake(AvahiWatch*, int fd, AvahiWatchEvent, void* userdata) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(fd, &count, sizeof(count));
        static_cast<AvahiSession*>(userdata)->drainTasks();
    }
    static void retry(AvahiTimeout* timeout, void* userdata) {
        auto* self = static_cast<AvahiSession*>(userdata);
        self->api_->timeout_update(timeout, nullptr);
        self->ensureClient();
        self->startPending();
    }
    static void clientState(AvahiClient*, AvahiClientState state, void* userdata) {
        static_cast<AvahiSession*>(userdata)->clientStateChanged(isConnected(state),
                                                                 state == AVAHI_CLIENT_FAILURE);
    }
};

AvahiSession& AvahiSession::shared() {
    // Never destroyed: its thread may still deliver while static objects are torn down.
    static auto* session = new AvahiSession;
    return *session;
}

AvahiSession::AvahiSession() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    poll_ = avahi_threaded_poll_new();
    if (!poll_ || wakeFd_ < 0) return;
    api_ = avahi_threaded_poll_get(poll_);
    // Before the thread starts, the poll may be set up without its lock.
    if (!api_->watch_new(api_, wakeFd_, AVAHI_WATCH_IN, &SessionCallbacks::wake, this) ||
        avahi_threaded_poll_start(poll_) < 0) {
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        api_ = nullptr;
    }
}

void AvahiSession::add(std::uint64_t id, std::shared_ptr<AvahiLookup> lookup) {
    post([this, id, lookup = std::move(lookup)] {
        lookups_[id] = lookup;
        ensureClient();
        startPending();
    });
}

void AvahiSession::remove(std::uint64_t id) {
    post([this, id] {
        auto it = lookups_.find(id);
        if (it == lookups_.end()) return;
        auto lookup = std::move(it->second);
        lookups_.erase(it);
        if (lookup->started_) lookup->release();
    });
}

void AvahiSession::post(std::function<void()> task) {
    if (!poll_) return;  // no event loop: Avahi is unusable, so nothing is ever reported
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof(one));
}

void AvahiSession::drainTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
}

void AvahiSession::clientStateChanged(bool connected, bool failed) {
    bool wasConnected = connected_;
    connected_ = connected;
    if (connected && !wasConnected) {
        // This may run inside avahi_client_new(), before client_ is known: start later.
        post([this] { startPending(); });
    } else if (failed && !resetPending_) {
        // The daemon or the bus went away. A client must not be freed from its own callback.
        resetPending_ = true;
        post([this] { resetClient(); });
    }
}

void AvahiSession::ensureClient() {
    if (client_ || lookups_.empty()) return;
    int error = 0;
    connected_ = false;
    client_ =
        avahi_client_new(api_, AVAHI_CLIENT_NO_FAIL, &SessionCallbacks::clientState, this, &error);
    if (!client_) scheduleRetry();  // no D-Bus: NO_FAIL covers a missing daemon only
}

void AvahiSession::startPending() {
    if (!client_ || !connected_) return;
    // A lookup's start may report to its owner, which may queue more work; that work runs later.
    for (auto& [id, lookup] : lookups_) {
        if (!lookup->started_) lookup->started_ = lookup->start(client_);
    }
}

void AvahiSession::resetClient() {
    resetPending_ = false;
    for (auto& [id, lookup] : lookups_) {
        if (!lookup->started_) continue;
        lookup->started_ = false;
        lookup->release();
    }
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    connected_ = false;
    ensureClient();
}

void AvahiSession::scheduleRetry() {
    timeval when;
    avahi_elapse_time(&when, kRetryMilliseconds, 0);
    if (!retry_) {
        retry_ = api_->timeout_new(api_, &when, &SessionCallbacks::retry, this);
    } else {
        api_->timeout_update(retry_, &when);
    }
}

}  // namespace platform::dnssd_detail
