#pragma once

#include <functional>

typedef struct _GMainContext GMainContext;

namespace platform::gst {

// GStreamer's process-wide services, created on first use and kept for the life of the process
// (GStreamer cannot be initialised twice, and signals may still arrive while statics go away).
class GstRuntime {
public:
    // Initialises GStreamer once, thread-safely, and starts the two threads below.
    static GstRuntime& instance();

    // The "WebRTC thread": every observer call and completion runs here, in posting order.
    void post(std::function<void()> task);
    bool isWebRtcThread() const;

    // The GLib main context of the pipelines (bus watches, timeouts), run on a thread of ours.
    GMainContext* context() const;
    // Returns once the context's thread has finished whatever it was dispatching, so that a
    // source destroyed before the call no longer runs. Returns at once on that thread itself.
    void drainContext();

private:
    GstRuntime();
    struct Impl;
    Impl* impl_;
};

}  // namespace platform::gst
