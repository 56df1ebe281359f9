// Linked into every test binary: the environment every test process needs, set before main() and
// before GLib or GStreamer read it. (CTest's per-test ENVIRONMENT carries HOME only.)
#include <cstdlib>

#include "sanitizer_build.h"

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // GLib's slice allocator hides allocations from the sanitizers.
        setenv("G_SLICE", "always-malloc", 1);
        // One plugin registry for the whole suite, built once before the tests (see Helpers.cmake).
        setenv("GST_REGISTRY", ZZ_GST_REGISTRY, 0);
        setenv("GST_REGISTRY_FORK", "no", 0);
        // Read as it is, never rescanned: a plugin whose dependencies live under HOME (lv2,
        // ladspa, frei0r, libvisual) looks changed to every process with a HOME of its own, and
        // each would load it in-process and write the shared registry again.
        setenv("GST_REGISTRY_UPDATE", "no", 0);
        setenv("ZZ_SOURCE_DIR", ZZ_SOURCE_DIR, 0);
        // No test plays to the machine's speakers or listens to its microphone, nor depends on
        // either being there.
        setenv("ZZ_AUDIO_SINK", "null", 1);
        setenv("ZZ_AUDIO_SOURCE", "test", 1);
    }
};

const TestEnvironment environment;

}  // namespace

// Under ThreadSanitizer every test binary finds the repository's suppressions (system libraries
// only) by itself, also when run directly rather than through tools/run-tests.sh.
#ifdef ZZ_UNDER_TSAN
extern "C" const char* __tsan_default_options() {
    return "suppressions=" ZZ_SOURCE_DIR "/tools/sanitizers/tsan.supp";
}
#endif
