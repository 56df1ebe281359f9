#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct AvahiClient;
struct AvahiPoll;
struct AvahiThreadedPoll;
struct AvahiTimeout;
struct AvahiWatch;

namespace platform::dnssd_detail {

// One browse or resolution, kept on the Avahi thread while it is wanted. Its Avahi object lives
// only while the client is connected: the session starts it once the daemon is there, releases it
// when the daemon goes, and starts it again when the daemon comes back.
class AvahiLookup {
  public:
    virtual ~AvahiLookup() = default;
    // Creates the Avahi object on a connected client; false when Avahi refuses it.
    virtual bool start(AvahiClient* client) = 0;
    // Frees the Avahi object; called before its client is freed and when the lookup is removed.
    virtual void release() = 0;

  private:
    friend class AvahiSession;
    bool started_ = false;
};

// The process's one connection to the Avahi daemon and the thread that runs Avahi's event loop.
// Callers on any thread only queue work for that thread, so no D-Bus round trip ever blocks them.
// The client is created with AVAHI_CLIENT_NO_FAIL: without a daemon it waits for one; without
// D-Bus it is retried now and then while lookups are wanted. Lives until the process ends.
class AvahiSession {
  public:
    static AvahiSession& shared();

    std::uint64_t nextLookupId() { return nextId_++; }
    void add(std::uint64_t id, std::shared_ptr<AvahiLookup> lookup);
    void remove(std::uint64_t id);

  private:
    AvahiSession();
    void post(std::function<void()> task);
    friend struct SessionCallbacks;

    // Avahi thread only.
    void drainTasks();
    void clientStateChanged(bool connected, bool failed);
    void ensureClient();
    void startPending();
    void resetClient();
    void scheduleRetry();

    AvahiThreadedPoll* poll_ = nullptr;
    const AvahiPoll* api_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<std::uint64_t> nextId_{1};

    std::mutex mutex_;  // guards tasks_
    std::vector<std::function<void()>> tasks_;

    // Touched only on the Avahi thread.
    AvahiClient* client_ = nullptr;
    bool connected_ = false;
    bool resetPending_ = false;
    AvahiTimeout* retry_ = nullptr;
    std::map<std::uint64_t, std::shared_ptr<AvahiLookup>> lookups_;
};

}  // namespace platform::dnssd_detail
