/*
 * A process-wide runtime with two threads: a serial executor that runs posted tasks, and a
 * detached thread running a GLib main loop on a private context for watches and other sources.
 */
#include "platform/webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <mutex>
#include <thread>

#include "platform/dispatch/serial_queue.h"

namespace platform::webrtc::detail {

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
    impl_->glibThread = std::thread([impl = impl_] {
        // Making the context the thread default lets GLib and GStreamer code on this thread attach
        // to it instead of the global default.
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
    // Lives as long as the process, like GStreamer itself.
    impl_->glibThread.detach();
}

GstRuntime& GstRuntime::instance() {
    // Allocated once and never deleted, so the detached thread's loop never outlives its Impl.
    static GstRuntime* runtime = new GstRuntime;
    return *runtime;
}

void GstRuntime::post(std::function<void()> task) { impl_->executor.async(std::move(task)); }

bool GstRuntime::isWebRtcThread() const { return impl_->executor.isCurrent(); }

GMainContext* GstRuntime::context() const { return impl_->context; }

}  // namespace platform::webrtc::detail
