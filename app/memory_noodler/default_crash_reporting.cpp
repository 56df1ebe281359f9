/*
 * Installs a terminate handler that records an uncaught exception as a crash flag in user
 * defaults, then chains to the handler it displaced. Also supplies the detector that reads that
 * flag back at the next start.
 */
#include <atomic>
#include <cstdlib>
#include <exception>

#include "memory_noodler/dovu_keys.h"
#include "memory_noodler/dovu_memory_noodler.h"
#include "platform/user_defaults/user_defaults.h"
#include "system_log/system_log.h"

namespace {

// Atomic because the terminate handler reads it on whichever thread failed to catch the exception.
std::atomic<std::terminate_handler> gReplaced{nullptr};

void onUncaughtException() {
    // Written through before anything else, because the process ends right after.
    storeFlag(kAppDidCrashKey, true);
    if (auto replaced = gReplaced.load()) replaced();
    // Reached when there was no earlier handler or it returned.
    std::abort();
}

// Used only to decide whether replacing the current handler is worth a log line.
bool isRuntimeDefault(std::terminate_handler handler) {
#if defined(__GLIBCXX__)
    return handler == __gnu_cxx::__verbose_terminate_handler;
#else
    return handler == nullptr;
#endif
}

}  // namespace

void DovuMemoryNoodler::setupDefaultCrashReporting() {
    const auto current = std::get_terminate();
    // A second call returns here; otherwise gReplaced would point at onUncaughtException itself
    // and the handler would call itself forever.
    if (current == onUncaughtException) return;
    if (!isRuntimeDefault(current))
        systemLog(
            "[setupDefaultCrashReporting]: an uncaught-exception handler was already installed; "
            "it now runs after the crash has been recorded");
    gReplaced = current;
    std::set_terminate(onUncaughtException);
}

DovuMemoryNoodler::CrashDetector DovuMemoryNoodler::defaultCrashDetector() {
    return [] {
        auto defaults = platform::UserDefaults::standard();
        return defaults && defaults->boolForKey(kAppDidCrashKey);
    };
}
