#include "memory_noodler/intentional_quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kSignals[] = {SIGABRT, SIGQUIT};
constexpr int kSignalCount = 2;

// Read in signal context: a plain pointer to a string that is never freed while it may be read.
std::atomic<const char*> gMarkerPath{nullptr};
struct sigaction gPrevious[kSignalCount];

int indexOf(int signo) { return signo == SIGABRT ? 0 : 1; }

extern "C" void onIntentionalQuit(int signo) {
    const int savedErrno = errno;
    if (const char* path = gMarkerPath.load()) {
        int fd = ::creat(path, 0600);
        if (fd >= 0) ::close(fd);
    }
    // The signal stays blocked until this handler returns; it is then delivered again under the
    // disposition that was there before ours.
    ::sigaction(signo, &gPrevious[indexOf(signo)], nullptr);
    ::raise(signo);
    errno = savedErrno;
}

}  // namespace

void installIntentionalQuitHandler() {
    for (int signo : kSignals) {
        struct sigaction current {};
        if (::sigaction(signo, nullptr, &current) != 0) continue;
        // Installing twice must not make our own handler the one to hand the signal back to.
        const bool ours = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == onIntentionalQuit;
        if (ours) continue;
        gPrevious[indexOf(signo)] = current;
        struct sigaction action {};
        action.sa_handler = onIntentionalQuit;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signo, &action, nullptr);
    }
}

void setIntentionalQuitMarkerPath(const std::optional<std::string>& path) {
    static std::mutex mutex;
    // Earlier copies stay alive: a handler may be reading one right now.
    static auto* retired = new std::vector<const char*>;
    std::lock_guard lock(mutex);
    const char* current = gMarkerPath.load();
    if (path && current && *path == current) return;
    const char* copy = path ? ::strdup(path->c_str()) : nullptr;
    if (path && !copy) return;
    if (current) retired->push_back(current);
    gMarkerPath.store(copy);
}
