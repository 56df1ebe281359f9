// Linked into every test binary: the environment every test process needs, set before main() and
// before GLib or GStreamer read it. (CTest's per-test ENVIRONMENT carries HOME only.)
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        // GLib's slice allocator hides allocations from the sanitizers.
        setenv("G_SLICE", "always-malloc", 1);
        // One plugin registry for the whole suite, built once before the tests (see Helpers.cmake).
        setenv("GST_REGISTRY", ZZ_GST_REGISTRY, 0);
        setenv("GST_REGISTRY_FORK", "no", 0);
        setenv("ZZ_SOURCE_DIR", ZZ_SOURCE_DIR, 0);
        // No test plays on the machine's sound device, nor depends on one being there.
        setenv("ZZ_AUDIO_SINK", "null", 1);
    }
};

const TestEnvironment environment;

}  // namespace
