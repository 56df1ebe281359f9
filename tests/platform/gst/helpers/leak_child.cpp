// Loses one block of its own on a thread of its choosing: a plain std::thread, a GLib thread, or a
// GStreamer streaming thread. Under LeakSanitizer each run is one leak to report, whichever library
// started the thread and whatever GStreamer itself keeps for the life of the process.
#include <gst/gst.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr std::size_t kLost = 777;
char* volatile lastBlock = nullptr;

[[gnu::noinline]] void loseABlockOfOurOwn() {
    lastBlock = new char[kLost];
    std::memset(lastBlock, 1, kLost);
    lastBlock = nullptr;
}

// A GStreamer task, as every streaming thread is: the task's loop calls us from GStreamer's own
// frames.
void onStreamingThread() {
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
            loseABlockOfOurOwn();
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
    if (std::strcmp(where, "thread") == 0) {
        std::thread(loseABlockOfOurOwn).join();
    } else if (std::strcmp(where, "glib") == 0) {
        g_thread_join(g_thread_new("loses", +[](gpointer) -> gpointer {
            loseABlockOfOurOwn();
            return nullptr;
        }, nullptr));
    } else if (std::strcmp(where, "gstreamer") == 0) {
        onStreamingThread();
    } else {
        std::fprintf(stderr, "usage: leak_child thread|glib|gstreamer\n");
        return 2;
    }
    std::puts("done");
    std::fflush(stdout);
    return 0;
}
