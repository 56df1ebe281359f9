// libdbus is built without ThreadSanitizer: its connection locks are taken in an order that reads
// as a potential deadlock, and its lazily made global locks look unsynchronised when two threads
// (Avahi's and the test's own clients) first use it. Only that system library is named here; the
// suppressions file given in TSAN_OPTIONS still applies in addition.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libdbus-1.so*\n"
           "race:libdbus-1.so*\n";
}
