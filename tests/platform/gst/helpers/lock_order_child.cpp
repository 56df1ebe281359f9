// Takes two mutexes of its own in one order on the main thread and in the other order on a
// second thread: a plain std::thread, a GLib thread, or a GStreamer streaming thread. Under ThreadSanitizer each run is a lock-order inversion to report,
// whichever library started the second thread.
#include <gst/gst.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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

// A GStreamer task, as every streaming thread is: the task's loop calls us from GStreamer's own
// frames.
void onStreamingThread() {
    // A registry still to be built is built by GStreamer's scanner process, as gst-inspect does:
    // loading every plugin here would exceed what ThreadSanitizer can track of libraries.
    setenv("GST_REGISTRY_FORK", "yes", 1);
    gst_init(nullptr, nullptr);
    struct Loop {
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    } loop;
    GRecMutex taskLock;
    g_rec_mutex_init(&taskLock);
    GstTask* task = gst_task_new(
        +[](gpointer data) {
            auto& loop = *static_cast<Loop*>(data);
            std::lock_guard lock(loop.mutex);
            if (loop.done) return;
            inverted();
            loop.done = true;
            loop.ran.notify_all();
        },
        &loop, nullptr);
    gst_task_set_lock(task, &taskLock);
    gst_task_start(task);
    {
        std::unique_lock lock(loop.mutex);
        loop.ran.wait(lock, [&] { return loop.done; });
    }
    gst_task_stop(task);
    gst_task_join(task);
    gst_object_unref(task);
    g_rec_mutex_clear(&taskLock);
}

}  // namespace

int main(int argc, char** argv) {
    const char* where = argc > 1 ? argv[1] : "";
    inOrder();
    if (std::strcmp(where, "thread") == 0) {
        std::thread(inverted).join();
    } else if (std::strcmp(where, "glib") == 0) {
        g_thread_join(g_thread_new("inverted", +[](gpointer) -> gpointer {
            inverted();
            return nullptr;
        }, nullptr));
    } else if (std::strcmp(where, "gstreamer") == 0) {
        onStreamingThread();
    } else {
        std::fprintf(stderr, "usage: lock_order_child thread|glib|gstreamer\n");
        return 2;
    }
    std::puts("done");
    return 0;
}
