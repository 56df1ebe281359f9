#pragma once

// Objects handed to a library that passes them to its own threads (GLib's and GStreamer's
// callbacks) travel through synchronisation that ThreadSanitizer cannot see: the libraries are not
// instrumented and GLib's locks are futexes. The thread that hands an object over marks it
// released once it is built, and every callback that receives it marks it acquired before use, so
// ThreadSanitizer orders the two as the library does. Outside ThreadSanitizer builds these are
// empty.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_HANDOFF_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(ZZ_HANDOFF_TSAN)
#define ZZ_HANDOFF_TSAN 1
#endif

#ifdef ZZ_HANDOFF_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform::handoff {

// The object is complete; a library may now hand it to another thread.
inline void released(const void* object) {
#ifdef ZZ_HANDOFF_TSAN
    __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// A library's thread received the object from the thread that released it.
inline void acquired(const void* object) {
#ifdef ZZ_HANDOFF_TSAN
    __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

}  // namespace platform::handoff
