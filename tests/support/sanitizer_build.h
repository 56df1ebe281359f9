#pragma once

// Which sanitizer this test code is built with: ZZ_UNDER_ASAN for AddressSanitizer, ZZ_UNDER_TSAN
// for ThreadSanitizer (GCC says so with a macro, clang with __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define ZZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZZ_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_UNDER_TSAN 1
#endif
#endif
