// The repository's LeakSanitizer suppressions name libraries' own allocation functions, never a
// library that calls our code: a block our code loses on a thread that GLib or GStreamer started
// (whose stack holds those libraries' frames) is still reported, and it is the only report, as
// what GStreamer keeps for the life of the process stays suppressed.
#include <gtest/gtest.h>

#include <string>

#include "child_run.h"
#include "support/sanitizer_build.h"

namespace {

#ifdef ZZ_UNDER_ASAN
gsttest::ChildRun runChild(const std::string& where) {
    return gsttest::runChild("LSAN_OPTIONS='suppressions=" + std::string(ZZ_SOURCE_DIR) +
                             "/tools/sanitizers/lsan.supp' " + LEAK_CHILD_PATH " " + where);
}
#endif

TEST(LsanSuppressions, ABlockOfOursLostOnEveryKindOfThreadIsReportedAlone) {
#ifndef ZZ_UNDER_ASAN
    GTEST_SKIP() << "only an AddressSanitizer build reports leaks";
#else
    for (const char* where : {"thread", "glib", "gstreamer"}) {
        SCOPED_TRACE(where);
        const auto run = runChild(where);
        EXPECT_NE(run.output.find("done"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("loseABlockOfOurOwn()"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("SUMMARY: AddressSanitizer: 777 byte(s) leaked in 1 allocation(s)"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.status, 1) << run.output;  // AddressSanitizer's exit code after a leak report
    }
#endif
}

}  // namespace
