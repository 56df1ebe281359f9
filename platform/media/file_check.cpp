/*
 * Runs stat() on a detached thread and waits at most a bound for it, so a hung file system costs
 * the caller no more than that wait. probe() classifies the result; fileKind() returns the kind
 * and checkMediaFile() words it as a reason, while a shared counter caps how many stuck stat
 * threads pile up. pathOfFileUrl() converts a file URI through GLib.
 */
#include "platform/media/file_check.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::media {

namespace {

// Checks stuck in a hung file system each hold a thread until the kernel gives up: beyond this
// many, a new check fails at once instead of adding another.
constexpr int kMaxPendingChecks = 4;
// Guards gPendingChecks, the count of stat threads not yet returned, shared by callers and the
// detached threads.
std::mutex gPendingMutex;
int gPendingChecks = 0;

// Owned jointly by the waiting caller and the stat thread, so a thread that outlives a timed-out
// wait still writes into live memory.
struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int error = 0;  // errno of stat(), 0 when it succeeded
    mode_t mode = 0;
};

struct Facts {
    FileKind kind;
    int error = 0;
};

Facts probe(const std::filesystem::path& path, std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(gPendingMutex);
        // With four checks pending, a fifth reports NotAnswering at once instead of starting
        // another thread.
        if (gPendingChecks >= kMaxPendingChecks) return {FileKind::NotAnswering};
        ++gPendingChecks;
    }
    auto state = std::make_shared<Probe>();
    // stat() never waits for a FIFO's peer, only for the file system itself.
    std::thread([state, path] {
        struct stat info {};
        const int error = ::stat(path.c_str(), &info) == 0 ? 0 : errno;
        {
            std::lock_guard lock(gPendingMutex);
            // Released when stat returns, however long after the caller gave up, so a recovered
            // mount frees its slot.
            --gPendingChecks;
        }
        std::lock_guard lock(state->mutex);
        state->error = error;
        state->mode = info.st_mode;
        state->finished = true;
        state->done.notify_all();
    }).detach();

    std::unique_lock lock(state->mutex);
    // On timeout the thread keeps running and later finishes into the shared state.
    if (!state->done.wait_for(lock, bound, [&] { return state->finished; }))
        return {FileKind::NotAnswering};
    // ENOTDIR means a path component is not a directory, so the file cannot exist there either.
    if (state->error == ENOENT || state->error == ENOTDIR) return {FileKind::Missing};
    if (state->error != 0) return {FileKind::Unreadable, state->error};
    return {S_ISREG(state->mode) ? FileKind::Regular : FileKind::Other};
}

}  // namespace

FileKind fileKind(const std::filesystem::path& path, std::chrono::milliseconds bound) {
    return probe(path, bound).kind;
}

std::optional<std::string> checkMediaFile(const std::filesystem::path& path, bool mayBeMissing,
                                          std::chrono::milliseconds bound) {
    const std::string name = "\"" + path.filename().string() + "\"";
    const auto facts = probe(path, bound);
    switch (facts.kind) {
        case FileKind::Regular:
            return std::nullopt;
        case FileKind::Missing:
            if (mayBeMissing) return std::nullopt;
            return "The file " + name + " does not exist";
        case FileKind::Other:
            return "The file " + name + " is not a regular file";
        case FileKind::Unreadable:
            return "The file " + name + " cannot be opened: " +
                   std::generic_category().message(facts.error);
        case FileKind::NotAnswering:
            break;
    }
    return "The file system holding " + name + " does not answer";
}

std::optional<std::filesystem::path> pathOfFileUrl(const std::string& url) {
    // Yields null for anything that is not a file URI, which becomes nothing.
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path) return std::nullopt;
    std::filesystem::path result(path);
    g_free(path);
    return result;
}

}  // namespace platform::media
