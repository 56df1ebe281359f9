// The repository's LeakSanitizer suppressions name libraries' own allocation functions, never a
// library that calls our code: a block our code loses on a thread that GLib or GStreamer started
// (whose stack holds those libraries' frames) is still reported, and it is the only report, as
// what GStreamer keeps for the life of the process stays suppressed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define ZZ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZZ_UNDER_ASAN 1
#endif
#endif

#ifdef ZZ_UNDER_ASAN
struct Run {
    int status = -1;
    std::string output;
};

Run runChild(const std::string& where) {
    const std::string command = "LSAN_OPTIONS='suppressions=" + std::string(ZZ_SOURCE_DIR) +
                                "/tools/sanitizers/lsan.supp' " + LEAK_CHILD_PATH " " + where +
                                " 2>&1";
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
