/*
 * Keeps a weak reference to the runtime under a mutex. send turns it into a strong pointer under
 * the lock and then sends with the lock released.
 */
#include "packages/app_events.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::weak_ptr<platform::js::Runtime> gRuntime;
}  // namespace

void AppEvents::setRuntime(std::weak_ptr<platform::js::Runtime> runtime) {
    std::lock_guard lock(gMutex);
    gRuntime = std::move(runtime);
}

void AppEvents::send(const std::string& name, platform::js::Value body) {
    std::shared_ptr<platform::js::Runtime> runtime;
    {
        std::lock_guard lock(gMutex);
        runtime = gRuntime.lock();
    }
    // A runtime that has already ended leaves an expired pointer, and the event is dropped.
    if (runtime) runtime->sendAppEvent(name, std::move(body));
}
