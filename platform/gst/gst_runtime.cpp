/*
 * Holds GStreamer's process-wide state: it initialises the library, runs a private GLib main loop
 * on a detached thread, and forwards tasks to a named serial queue. drainContext lets another
 * thread wait until that loop has moved past whatever it was dispatching.
 */
#include "platform/gst/gst_runtime.h"

#include <gst/gst.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/serial_queue.h"
#include "platform/gst/locked_box.h"

namespace platform::gst {

struct GstRuntime::Impl {
    platform::SerialQueue executor{"webrtc"};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread glibThread;
};

GstRuntime::GstRuntime() : impl_(new Impl) {
    gst_init(nullptr, nullptr);
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    // The lambda captures only the Impl pointer, and the loop's context becomes the thread's
    // default context for as long as the loop runs.
    impl_->glibThread = std::thread([impl = impl_] {
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
    // Lives as long as the process, like GStreamer itself.
    impl_->glibThread.detach();
}

GstRuntime& GstRuntime::instance() {
    // This object is never deleted, so no destructor runs at exit; the language guarantees that
    // only one thread initialises this static.
    static GstRuntime* runtime = new GstRuntime;
    return *runtime;
}

void GstRuntime::post(std::function<void()> task) { impl_->executor.async(std::move(task)); }

bool GstRuntime::isWebRtcThread() const { return impl_->executor.isCurrent(); }

GMainContext* GstRuntime::context() const { return impl_->context; }

void GstRuntime::drainContext() {
    // On the loop's own thread, waiting would deadlock, because the idle source could only run
    // after this call returns.
    if (g_main_context_is_owner(impl_->context)) return;
    struct Latch {
        std::mutex mutex;
        std::condition_variable done;
        bool reached = false;
    };
    using LatchBox = LockedBox<std::shared_ptr<Latch>>;
    // The box holds a shared reference, so the latch stays alive even if GLib destroys the box
    // after the waiter has already returned.
    auto latch = std::make_shared<Latch>();
    GSource* source = g_idle_source_new();
    // High priority puts the callback ahead of ordinary pending sources, so it runs as soon as the
    // current dispatch ends.
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto latch = LatchBox::from(data).get();
            std::lock_guard lock(latch->mutex);
            latch->reached = true;
            latch->done.notify_all();
            return G_SOURCE_REMOVE;
        },
        new LatchBox(latch), LatchBox::destroy);
    g_source_attach(source, impl_->context);
    g_source_unref(source);
    std::unique_lock lock(latch->mutex);
    latch->done.wait(lock, [&] { return latch->reached; });
}

}  // namespace platform::gst
