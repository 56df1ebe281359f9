// LeakSanitizer: what GLib allocates while the library loads, and OpenSSL's per-thread state on
// GStreamer's DTLS threads, stay for the life of the process; they are not leaks of ours. GLib is
// built without frame pointers, so suppressions only see those frames with the slow unwinder.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n"
           "leak:libcrypto.so\n";
}

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
