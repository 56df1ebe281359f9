/*
 * Keeps the application's background tasks in tasks_. Their identifiers come from nextTask_, which
 * starts at 1, so kInvalidBackgroundTask (0) is never handed out. Handlers are held through
 * shared_ptr, so expireBackgroundTasks can run them outside mutex_ while other calls remove
 * entries.
 */
#include "platform/ui/application.h"

namespace platform::ui {

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    std::lock_guard lock(mutex_);
    auto id = nextTask_++;
    tasks_[id] = std::make_shared<std::function<void()>>(std::move(expirationHandler));
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::shared_ptr<std::function<void()>> handler;  // released outside the lock
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(identifier);
    // An unknown or already ended identifier, 0 included, is ignored.
    if (it == tasks_.end()) return;
    handler = std::move(it->second);
    tasks_.erase(it);
}

std::size_t Application::backgroundTaskCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void Application::expireBackgroundTasks() {
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    std::vector<BackgroundTaskIdentifier> expired;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, handler] : tasks_) {
            expired.push_back(id);
            handlers.push_back(handler);
        }
    }
    // Handlers run without the lock, so a handler may call endBackgroundTask on its own task. An
    // empty std::function is skipped.
    for (auto& handler : handlers)
        if (*handler) (*handler)();
    // The system ends whatever the handlers left open.
    std::lock_guard lock(mutex_);
    // Only the ids taken before the handlers ran are erased, so a task that a handler begins stays
    // open.
    for (auto id : expired) tasks_.erase(id);
}

}  // namespace platform::ui
