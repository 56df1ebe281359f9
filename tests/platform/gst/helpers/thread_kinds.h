#pragma once

// The kinds of thread the sanitizer suppression tests run a piece of their own code on: a plain
// std::thread, a GLib thread, or a GStreamer streaming thread (a GStreamer task, as every
// streaming thread is, whose loop calls the work from GStreamer's own frames).
#include <gst/gst.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace helpers {

inline void runOnGstTask(void (*work)()) {
    gst_init(nullptr, nullptr);
    struct Loop {
        void (*work)() = nullptr;
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
    } loop;
    loop.work = work;
    GRecMutex taskLock;
    g_rec_mutex_init(&taskLock);
    GstTask* task = gst_task_new(
        +[](gpointer data) {
            auto& loop = *static_cast<Loop*>(data);
            std::lock_guard lock(loop.mutex);
            if (loop.done) return;
            loop.work();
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

// Runs work once on a thread of the kind named ("thread", "glib" or "gstreamer") and returns when
// it has run; false for another name.
inline bool runOnThreadOfKind(const char* kind, void (*work)()) {
    if (std::strcmp(kind, "thread") == 0) {
        std::thread(work).join();
    } else if (std::strcmp(kind, "glib") == 0) {
        g_thread_join(g_thread_new("work", +[](gpointer data) -> gpointer {
            reinterpret_cast<void (*)()>(data)();
            return nullptr;
        }, reinterpret_cast<gpointer>(work)));
    } else if (std::strcmp(kind, "gstreamer") == 0) {
        runOnGstTask(work);
    } else {
        return false;
    }
    return true;
}

}  // namespace helpers
