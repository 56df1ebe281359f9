// The memory-termination detector across real runs: a child process starts it and ends in one
// way, and the next child's start tells whether the handler was called, and with what.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>

#include "memory_noodler/dovu_memory_noodler.h"
#include "memory_noodler/dovu_path_utilities.h"
#include "platform/plist/plist.h"
#include "process_runner.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::json::Json;

constexpr const char* kIdentifier = "com.example.noodler";

// The JSON printed after "STATE " by a child.
Json printedState(const std::string& output) {
    // "STATE " is six characters; the JSON runs from just after it to the newline.
    auto at = output.find("STATE ");
    if (at == std::string::npos) return Json::object();
    auto end = output.find('\n', at);
    // Text that does not parse to an object, like a missing STATE line, yields an empty object, so
    // the value() checks below use their defaults.
    auto state = Json::parse(output.substr(at + 6, end - at - 6), nullptr, false);
    return state.is_object() ? state : Json::object();
}

// One application installation: a bundle with its Info.plist and a HOME of its own.
class Installation {
public:
    Installation() { setVersion("2.4.1", "57"); }

    void setVersion(const std::string& shortVersion, const std::string& build) {
        ASSERT_TRUE(platform::plist::writeFile(bundle_.path() / "Info.plist",
                                               {{"CFBundleIdentifier", kIdentifier},
                                                {"CFBundleShortVersionString", shortVersion},
                                                {"CFBundleVersion", build}}));
    }
    std::filesystem::path defaultsFile() const {
        return home_.path() / "Library" / "Preferences" / (std::string(kIdentifier) + ".plist");
    }
    std::filesystem::path markerFile() const {
        return home_.path() / "Library" / "Application Support" / "intentionalquit";
    }
    Json defaults() const {
        auto stored = platform::plist::readFile(defaultsFile());
        return stored && stored->is_object() ? *stored : Json::object();
    }

    // Starts a child that ends as `end`; sends `signo` once it is ready (0: none).
    std::unique_ptr<apptest::Process> start(const std::string& end, int signo = 0,
                                            const std::string& option = "") {
        std::vector<std::string> args{bundle_.path().string(), end};
        if (!option.empty()) args.push_back(option);
        // The child gets the installation's own HOME, so its defaults file and marker directory
        // are this installation's alone.
        auto child = std::make_unique<apptest::Process>(
            MEMORY_NOODLER_CHILD_PATH, args,
            std::vector<std::string>{"HOME=" + home_.path().string()});
        // The signal waits for READY so it reaches the child only after its set-up; a signal 0
        // means the child ends by itself.
        if (signo != 0) {
            EXPECT_TRUE(child->waitForOutput("READY", 60s)) << child->output();
            child->signal(signo);
        }
        EXPECT_TRUE(child->wait(60s)) << child->output();
        return child;
    }

    // A start that ends in order, checked for what every start must leave behind.
    std::string orderlyStart(const std::string& option = "") {
        auto child = start("terminate", 0, option);
        EXPECT_EQ(child->exitStatus(), 0) << child->output();
        auto state = printedState(child->output());
        EXPECT_EQ(state.value("DovuAppWasTerminatedKey", true), false) << child->output();
        EXPECT_EQ(state.value("DovuAppWasInBackgroundKey", true), false) << child->output();
        EXPECT_EQ(state.value("DovuAppDidCrashKey", true), false) << child->output();
        EXPECT_EQ(state.value("markerPresent", true), false) << child->output();
        // Each start must record the current OS version, which a later start compares against.
        EXPECT_EQ(state.value("DovuPreviousOSVersionKey", ""), DovuMemoryNoodler::currentOSVersion());
        // The handler's line comes before the state is reset.
        auto handler = child->output().find("HANDLER ");
        if (handler == std::string::npos) return "none";
        // The handler must be reported before the state is reset, so HANDLER must come before
        // STATE in the output.
        EXPECT_LT(handler, child->output().find("STATE ")) << child->output();
        // "HANDLER " is eight characters; the returned word is what follows, up to the newline.
        return child->output().substr(handler + 8, child->output().find('\n', handler) - handler - 8);
    }

private:
    testsupport::TempDir bundle_;
    testsupport::TempDir home_;
};

// One way the previous run ends, with what it must leave on disk and what the next start must
// report.
struct PreviousEnd {
    const char* what;
    std::string end;
    int signo;                 // sent by the test once the run is ready
    int endedBySignal;         // how the run ended (0: a normal exit)
    const char* leftFlag;      // the user-defaults entry the end leaves true, if any
    // Whether the intentional-quit marker file is left after the run.
    bool leavesMarker;
    std::function<void(Installation&)> between;  // changes before the next start
    std::string nextOption;
    std::string expectedHandler;  // "foreground", "background" or "none"
};

TEST(DovuMemoryNoodler, JudgesHowThePreviousRunEnded) {
    // For example, "killed in the background" ends by SIGKILL and leaves only
    // DovuAppWasInBackgroundKey true, and the next start reports "background". "abort" leaves only
    // the marker and reports "none".
    const PreviousEnd cases[] = {
        {"killed in the foreground", "wait", SIGKILL, SIGKILL, nullptr, false, {}, "", "foreground"},
        {"killed in the background", "background", SIGKILL, SIGKILL, "DovuAppWasInBackgroundKey",
         false, {}, "", "background"},
        {"killed after coming back to the foreground", "background-foreground", SIGKILL, SIGKILL,
         nullptr, false, {}, "", "foreground"},
        {"clean termination notice", "wait", SIGTERM, 0, "DovuAppWasTerminatedKey", false, {}, "",
         "none"},
        {"abort", "abort", 0, SIGABRT, nullptr, true, {}, "", "none"},
        {"quit", "wait", SIGQUIT, SIGQUIT, nullptr, true, {}, "", "none"},
        {"uncaught exception", "throw", 0, SIGABRT, "DovuAppDidCrashKey", true, {}, "", "none"},
        {"application version change", "wait", SIGKILL, SIGKILL, nullptr, false,
         [](Installation& app) { app.setVersion("2.4.1", "58"); }, "", "none"},
        {"operating-system version change", "wait", SIGKILL, SIGKILL, nullptr, false,
         [](Installation& app) {
             auto stored = app.defaults();
             // An older stored OS version makes the next start see an OS change.
             stored["DovuPreviousOSVersionKey"] = "0.0.1";
             ASSERT_TRUE(platform::plist::writeFile(app.defaultsFile(), stored));
         },
         "", "none"},
        {"no handler given", "wait", SIGKILL, SIGKILL, nullptr, false, {}, "--no-handler", "none"},
        {"the caller's crash detector says crashed", "wait", SIGKILL, SIGKILL, nullptr, false, {},
         "--detector-says-crashed", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Installation app;
        // A fresh installation has no previous run, so the first start reports no handler and
        // records the bundle version.
        EXPECT_EQ(app.orderlyStart(), "none") << "first start ever";
        EXPECT_EQ(app.defaults().value("DovuPreviousBundleVersionKey", ""), "2.4.1.57");

        auto previous = app.start(c.end, c.signo);
        // termSignal() is 0 for a normal exit, which is why the SIGTERM case expects 0 and then
        // checks an exit status of 0.
        EXPECT_EQ(previous->termSignal(), c.endedBySignal) << previous->output();
        if (c.endedBySignal == 0) { EXPECT_EQ(previous->exitStatus(), 0) << previous->output(); }
        EXPECT_EQ(printedState(previous->output()).value("DovuAppWasTerminatedKey", true), false);
        // At most one flag may be true: each flag must be true exactly when it is the case's
        // leftFlag.
        for (const char* flag : {"DovuAppWasTerminatedKey", "DovuAppWasInBackgroundKey",
                                 "DovuAppDidCrashKey"})
            EXPECT_EQ(app.defaults().value(flag, false), c.leftFlag && std::string(c.leftFlag) == flag)
                << flag;
        // The marker's presence is compared with the case's expectation; when present, its
        // permission bits must be 0600, read and write for the owner only.
        struct stat marker {};
        EXPECT_EQ(::stat(app.markerFile().c_str(), &marker) == 0, c.leavesMarker);
        if (c.leavesMarker) { EXPECT_EQ(marker.st_mode & 0777, 0600u); }

        // The change happens before the next start, so that start sees the new build or the
        // altered stored OS version.
        if (c.between) c.between(app);
        // Every next start must also remove the marker, whatever it reports.
        EXPECT_EQ(app.orderlyStart(c.nextOption), c.expectedHandler);
        EXPECT_FALSE(std::filesystem::exists(app.markerFile()));
        // The versions of this run are the ones kept.
        std::string build = c.between && std::string(c.what).starts_with("application") ? "58" : "57";
        EXPECT_EQ(app.defaults().value("DovuPreviousBundleVersionKey", ""), "2.4.1." + build);
    }
}

TEST(DovuMemoryNoodler, VersionTexts) {
    // Each part is printed in decimal and joined with dots, with no padding: {6, 10, 123} gives
    // "6.10.123".
    EXPECT_EQ(DovuMemoryNoodler::stringFromOperatingSystemVersion({16, 4, 0}), "16.4.0");
    EXPECT_EQ(DovuMemoryNoodler::stringFromOperatingSystemVersion({6, 10, 123}), "6.10.123");
    auto os = DovuMemoryNoodler::currentOSVersion();
    // Two dots means the current version is always given as three parts.
    EXPECT_EQ(std::count(os.begin(), os.end(), '.'), 2) << os;
}

TEST(DovuPathUtilities, MarkerPathNeedsAnApplicationSupportDirectory) {
    testsupport::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    // With a fresh HOME, the call must create Application Support and return the path inside it,
    // without creating the marker itself.
    auto path = DovuPathUtilities::intentionalQuitPathname();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (home.path() / "Library" / "Application Support" / "intentionalquit").string());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "Library" / "Application Support"));
    EXPECT_FALSE(std::filesystem::exists(*path));  // the path only; no marker yet

    // A file where the directory should be: no marker path.
    std::filesystem::remove_all(home.path() / "Library");
    // A regular file named Library stops the directory from being created, and the call must then
    // return no path.
    std::ofstream(home.path() / "Library") << "not a directory";
    EXPECT_FALSE(DovuPathUtilities::intentionalQuitPathname());
}

}  // namespace
