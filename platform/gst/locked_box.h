#pragma once

#include <mutex>
#include <utility>

#include "platform/dispatch/handoff.h"

typedef void* gpointer;
typedef struct _GClosure GClosure;

namespace platform::gst {

// A value handed to GLib as user data and read on GLib's or GStreamer's threads. GLib's own
// hand-offs are invisible to ThreadSanitizer, so every access goes through a mutex of ours, and
// the box marks the hand-off itself (even the mutex is written on the thread that built the box).
template <typename T>
class LockedBox {
public:
    explicit LockedBox(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }
        platform::handoff::released(this);
    }
    ~LockedBox() {
        platform::handoff::acquired(this);
        std::lock_guard lock(mutex_);
    }
    LockedBox(const LockedBox&) = delete;
    LockedBox& operator=(const LockedBox&) = delete;

    T get() const {
        platform::handoff::acquired(this);
        std::lock_guard lock(mutex_);
        return value_;
    }
    T take() {
        platform::handoff::acquired(this);
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

    static LockedBox& from(gpointer data) { return *static_cast<LockedBox*>(data); }
    static void destroy(gpointer data) { delete static_cast<LockedBox*>(data); }
    static void destroyClosure(gpointer data, GClosure*) { delete static_cast<LockedBox*>(data); }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace platform::gst
