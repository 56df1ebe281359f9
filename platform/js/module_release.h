#pragma once

// Releasing the modules when the runtime stops: each module's queue finishes what was posted, then
// the module goes. A module stuck in a call (a file that never opens, a write that never returns)
// must not hold the stopping thread for ever: what is still busy at the bound is left to finish
// on a thread of its own, and the process may end without it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform::js {

struct ModuleRecord;

// Long enough for a module's own bounded teardown (a recording completes its file within three
// seconds), short enough that SIGTERM ends the application promptly.
inline constexpr std::chrono::milliseconds kModuleReleaseBound{4000};

// Releases the records (modules with queues of their own) in parallel; returns the names of
// those still busy at the bound.
std::vector<std::string> releaseModules(std::vector<std::pair<std::string, std::shared_ptr<ModuleRecord>>> records,
                                        std::chrono::milliseconds bound = kModuleReleaseBound);

}  // namespace platform::js
