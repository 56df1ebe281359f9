// The repository's ThreadSanitizer suppressions name system libraries only: a lock-order
// inversion between two of our own mutexes is still reported when one order is taken on a thread
// that GLib or GStreamer started (whose stacks hold those libraries' frames).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#if defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZZ_UNDER_TSAN 1
#endif
#endif

#ifdef ZZ_UNDER_TSAN
struct Run {
    int status = -1;
    std::string output;
};

Run runChild(const std::string& where) {
    const std::string command = "TSAN_OPTIONS='suppressions=" + std::string(ZZ_SOURCE_DIR) +
                                "/tools/sanitizers/tsan.supp' " + LOCK_ORDER_CHILD_PATH " " +
                                where + " 2>&1";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) run.output.append(block, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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
