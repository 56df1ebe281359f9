// LeakSanitizer and AddressSanitizer settings of the test binaries that run GStreamer pipelines,
// also when they are run directly rather than through tools/run-tests.sh: GLib keeps what its
// library constructor and type system allocate for the life of the process. Only GLib's own
// allocation functions are named (see tools/sanitizers/lsan.supp).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:^g_malloc$\n"
           "leak:^g_malloc0$\n"
           "leak:^g_realloc$\n"
           "leak:^CRYPTO_malloc$\n"
           "leak:^CRYPTO_zalloc$\n";
}

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
