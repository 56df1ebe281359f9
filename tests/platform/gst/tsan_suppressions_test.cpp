// The repository's ThreadSanitizer suppressions name system libraries only: a lock-order
// inversion between two of our own mutexes is still reported when one order is taken on a thread
// that GLib or GStreamer started (whose stacks hold those libraries' frames).
#include <gtest/gtest.h>

#include <string>

#include "child_run.h"
#include "support/sanitizer_build.h"

namespace {

#ifdef ZZ_UNDER_TSAN
gsttest::ChildRun runChild(const std::string& where) {
    return gsttest::runChild("TSAN_OPTIONS='suppressions=" + std::string(ZZ_SOURCE_DIR) +
                             "/tools/sanitizers/tsan.supp' " + LOCK_ORDER_CHILD_PATH " " + where);
}
#endif

TEST(TsanSuppressions, AnInversionOfOurOwnMutexesIsReportedOnEveryKindOfThread) {
#ifndef ZZ_UNDER_TSAN
    GTEST_SKIP() << "only a ThreadSanitizer build reports lock-order inversions";
#else
    for (const char* where : {"thread", "glib", "gstreamer"}) {
        SCOPED_TRACE(where);
        const auto run = runChild(where);
        EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("ThreadSanitizer: lock-order-inversion"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.status, 66) << run.output;  // ThreadSanitizer's exit code after a report
    }
#endif
}

}  // namespace
