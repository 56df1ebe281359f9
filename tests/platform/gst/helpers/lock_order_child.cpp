// Takes two mutexes of its own in one order on the main thread and in the other order on a
// second thread: a plain std::thread, a GLib thread, or a GStreamer streaming thread. Under ThreadSanitizer each run is a lock-order inversion to report,
// whichever library started the second thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "thread_kinds.h"

namespace {

std::mutex first;
std::mutex second;

void inOrder() {
    std::lock_guard a(first);
    std::lock_guard b(second);
}

void inverted() {
    std::lock_guard b(second);
    std::lock_guard a(first);
}

}  // namespace

int main(int argc, char** argv) {
    const char* where = argc > 1 ? argv[1] : "";
    // A registry still to be built is built by GStreamer's scanner process, as gst-inspect does:
    // loading every plugin here would exceed what ThreadSanitizer can track of libraries.
    if (std::strcmp(where, "gstreamer") == 0) setenv("GST_REGISTRY_FORK", "yes", 1);
    inOrder();
    if (!helpers::runOnThreadOfKind(where, inverted)) {
        std::fprintf(stderr, "usage: lock_order_child thread|glib|gstreamer\n");
        return 2;
    }
    std::puts("done");
    return 0;
}
