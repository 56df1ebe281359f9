// Loses one block of its own on a thread of its choosing: a plain std::thread, a GLib thread, or a
// GStreamer streaming thread. Under LeakSanitizer each run is one leak to report, whichever library
// started the thread and whatever GStreamer itself keeps for the life of the process.
#include <cstdio>
#include <cstring>

#include "thread_kinds.h"

namespace {

constexpr std::size_t kLost = 777;
char* volatile lastBlock = nullptr;

[[gnu::noinline]] void loseABlockOfOurOwn() {
    lastBlock = new char[kLost];
    std::memset(lastBlock, 1, kLost);
    lastBlock = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!helpers::runOnThreadOfKind(argc > 1 ? argv[1] : "", loseABlockOfOurOwn)) {
        std::fprintf(stderr, "usage: leak_child thread|glib|gstreamer\n");
        return 2;
    }
    std::puts("done");
    std::fflush(stdout);
    return 0;
}
