#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::map<std::string, std::any> userInfo;
};

// The default notification centre: observers run synchronously on the posting thread, in the
// order they were added. An observer identity (any pointer value) can drop all its subscriptions at
// once. No lock is held while an observer runs, so observers may post, add or remove freely.
class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Adds a subscription of `observer` to `name` (an empty name observes every notification).
    void addObserver(const void* observer, const std::string& name, Block block);
    bool isObserving(const void* observer, const std::string& name) const;
    void removeObserver(const void* observer, const std::string& name);
    void removeObserver(const void* observer);
    std::size_t observationCount(const std::string& name) const;

    void post(const std::string& name, const void* object = nullptr,
              std::map<std::string, std::any> userInfo = {});

private:
    struct Observation {
        std::uint64_t id;
        const void* observer;
        std::string name;
        std::shared_ptr<Block> block;
    };
    mutable std::mutex mutex_;
    std::vector<Observation> observations_;
    std::uint64_t nextId_ = 1;
};

}  // namespace platform
