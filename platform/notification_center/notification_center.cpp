/*
 * Keeps one list of subscriptions, each holding a unique increasing id, an observer pointer, a
 * name and a shared block, all guarded by one mutex. post() copies the matching id and block pairs
 * under the lock, then runs them one at a time without it. Before each call it rechecks the id, so
 * removals made during delivery take effect at once. The removal methods move observations into a
 * local vector that is destroyed after the lock is released.
 */
#include "platform/notification_center/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated and never deleted, so the centre is never destroyed and stays usable during static
    // destruction.
    static auto* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, Block block) {
    std::lock_guard lock(mutex_);
    // Duplicates are not merged: adding the same observer and name twice runs the block twice per
    // post, and removal drops both.
    observations_.push_back(
        {nextId_++, observer, name, std::make_shared<Block>(std::move(block))});
}

bool NotificationCenter::isObserving(const void* observer, const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::any_of(observations_.begin(), observations_.end(), [&](const Observation& o) {
        return o.observer == observer && o.name == name;
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    // Declared before the lock, so it is destroyed after the lock_guard and the removed blocks are
    // released unlocked.
    std::vector<Observation> removed;  // blocks are released outside the lock
    std::lock_guard lock(mutex_);
    // stable_partition keeps the survivors in their order, which is the delivery order.
    auto it = std::stable_partition(observations_.begin(), observations_.end(), [&](auto& o) {
        return !(o.observer == observer && o.name == name);
    });
    removed.assign(std::make_move_iterator(it), std::make_move_iterator(observations_.end()));
    observations_.erase(it, observations_.end());
}

void NotificationCenter::removeObserver(const void* observer) {
    std::vector<Observation> removed;
    std::lock_guard lock(mutex_);
    auto it = std::stable_partition(observations_.begin(), observations_.end(),
                                    [&](auto& o) { return o.observer != observer; });
    removed.assign(std::make_move_iterator(it), std::make_move_iterator(observations_.end()));
    observations_.erase(it, observations_.end());
}

std::size_t NotificationCenter::observationCount(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return std::count_if(observations_.begin(), observations_.end(),
                         [&](const Observation& o) { return o.name == name; });
}

void NotificationCenter::post(const std::string& name, const void* object,
                              std::map<std::string, std::any> userInfo) {
    Notification note{name, object, std::move(userInfo)};
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Block>>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& o : observations_) {
            // An empty subscription name matches every post. Observations added after this
            // snapshot do not run for this post.
            if (o.name.empty() || o.name == name) targets.emplace_back(o.id, o.block);
        }
    }
    for (auto& target : targets) {
        auto id = target.first;
        auto& block = target.second;
        // An observation removed by an earlier observer of this same post is skipped.
        bool live;
        {
            std::lock_guard lock(mutex_);
            live = std::any_of(observations_.begin(), observations_.end(),
                               [&](const Observation& o) { return o.id == id; });
        }
        // The shared_ptr keeps the block alive even if an observer removes it while it runs.
        if (live) (*block)(note);
    }
}

}  // namespace platform
