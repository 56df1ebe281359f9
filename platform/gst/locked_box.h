#pragma once

#include <mutex>
#include <utility>

typedef void* gpointer;
typedef struct _GClosure GClosure;

namespace platform::gst {

// A value handed to GLib as user data and read on GLib's or GStreamer's threads. GLib's own
// hand-offs are invisible to ThreadSanitizer, so every access goes through a mutex of ours.
template <typename T>
class LockedBox {
public:
    explicit LockedBox(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    ~LockedBox() { std::lock_guard lock(mutex_); }
    LockedBox(const LockedBox&) = delete;
    LockedBox& operator=(const LockedBox&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    T take() {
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
