/*
 * Releases each module record on a detached thread of its own and waits, up to the bound, for them
 * to report back through a shared list of busy names.
 */
#include "platform/js/module_release.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/js/runtime_impl.h"

namespace platform::js {

namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> busy;  // names not yet released
};

}  // namespace

std::vector<std::string> releaseModules(
    std::vector<std::pair<std::string, std::shared_ptr<ModuleRecord>>> records,
    std::chrono::milliseconds bound) {
    // Shared with every thread, so the list outlives this function while a thread is still running
    // past the bound.
    auto pending = std::make_shared<Pending>();
    for (const auto& entry : records) pending->busy.push_back(entry.first);
    for (auto& entry : records) {
        std::thread([pending, name = entry.first, record = std::move(entry.second)]() mutable {
            record->queue.reset();  // runs what was posted, then joins
            record.reset();         // the module's own teardown
            {
                std::lock_guard lock(pending->mutex);
                std::erase(pending->busy, name);
            }
            pending->changed.notify_all();
        }).detach();
    }
    std::unique_lock lock(pending->mutex);
    pending->changed.wait_for(lock, bound, [&] { return pending->busy.empty(); });
    // A copy taken under the lock: the names whose threads had not finished.
    return pending->busy;
}

}  // namespace platform::js
