// The real application executable with its real bundle.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "process_runner.h"

namespace {

using namespace std::chrono_literals;

// The JSON printed after `label` on one line of the output, or null.
nlohmann::json printed(const std::string& output, const std::string& label) {
    // Only the first occurrence of the label followed by a space counts, so a later line with the
    // same label is never read; a missing label gives null.
    auto at = output.find(label + " ");
    if (at == std::string::npos) return nullptr;
    auto start = at + label.size() + 1;
    // When the label sits on the last line with no newline, end is npos and substr takes the rest
    // of the output.
    auto end = output.find('\n', start);
    // With exceptions turned off, a line that is not valid JSON comes back as a discarded value
    // instead of throwing, so the comparison fails and the test goes on.
    return nlohmann::json::parse(output.substr(start, end - start), nullptr, false);
}

TEST(Executable, InitialPropertiesReachTheRootComponent) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        nlohmann::json props;
    };
    // Without the flag the root component is expected to get killedForMemPossibility false;
    // backslash-escaped quotes still parse; of two flags only the first is used; unrelated
    // arguments around the flag are ignored.
    const Case cases[] = {
        {"no flag", {}, {{"killedForMemPossibility", false}}},
        {"escaped quotes", {"-initialProperties", R"({\"a\":1})"}, {{"a", 1}}},
        {"empty object", {"-initialProperties", "{}"}, nlohmann::json::object()},
        {"first of two flags",
         {"-initialProperties", R"({"b":2})", "-initialProperties", R"({"c":3})"},
         {{"b", 2}}},
        {"other arguments around",
         {"-x", "-initialProperties", R"({"killedForMemPossibility":true,"n":[1]})", "-y"},
         {{"killedForMemPossibility", true}, {"n", {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts its own process, so one case's output cannot satisfy another's checks.
        apptest::Process app(ZEVOZID_PATH, c.args);
        ASSERT_TRUE(app.wait(60s)) << app.output();
        EXPECT_EQ(app.exitStatus(), 0) << app.output();
        EXPECT_EQ(printed(app.output(), "INITIAL_PROPS"), c.props) << app.output();
        // The bundle reads the application's configuration.
        auto config = printed(app.output(), "RNConfig");
        // The defaults given to value are the opposite of the expected values, so a missing
        // RNConfig line or key fails instead of passing.
        EXPECT_EQ(config.value("versionName", ""), "1.0") << app.output();
        EXPECT_EQ(config.value("kioskMode", true), false) << app.output();
    }
}

TEST(Executable, BadInitialPropertiesEndTheLaunchWithTheirError) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
    };
    // Each error is matched as a substring; for a missing value only the "IndexOutOfRange: "
    // prefix is checked, and 300 nested brackets exceed the 256-level limit.
    const Case cases[] = {
        {"array", {"-initialProperties", "[1]"},
         "InvalidArgument: -initialProperties can only be a dictionary"},
        {"not JSON", {"-initialProperties", "{a:1}"},
         "InvalidJSON: Error while parsing -initialProperties JSON: {a:1}"},
        {"bare string", {"-initialProperties", R"(\"text\")"},
         "InvalidJSON: Error while parsing -initialProperties JSON: \"text\""},
        {"bare number", {"-initialProperties", "42"},
         "InvalidJSON: Error while parsing -initialProperties JSON: 42"},
        {"escaped quote inside a string", {"-initialProperties", R"({"a":"x\"y"})"},
         "InvalidJSON: Error while parsing -initialProperties JSON: {\"a\":\"x\"y\"}"},
        {"valid JSON nested too deeply",
         {"-initialProperties", "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}"},
         "InvalidArgument: -initialProperties is nested deeper than 256 levels"},
        {"missing value", {"-initialProperties"}, "IndexOutOfRange: "},
        {"first flag lacks JSON", {"-initialProperties", "-initialProperties", "{}"},
         "InvalidJSON: Error while parsing -initialProperties JSON: -initialProperties"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        apptest::Process app(ZEVOZID_PATH, c.args);
        ASSERT_TRUE(app.wait(60s)) << app.output();
        // A rejected launch must end with a nonzero status of its own, not by a signal or a core
        // dump.
        EXPECT_TRUE(app.exitedNormally()) << "ended by a signal; output: " << app.output();
        EXPECT_FALSE(app.coreDumped());
        EXPECT_NE(app.exitStatus(), 0);
        EXPECT_NE(app.output().find(c.error), std::string::npos) << app.output();
        // The launch ended before the runtime started.
        EXPECT_EQ(app.output().find("INITIAL_PROPS"), std::string::npos) << app.output();
    }
}

TEST(Executable, ZZ_LOGSelectsDiagnosticsAndNeverTheSystemsOwnLines) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string selection;
        std::string present;  // at the start of a line
        std::string absent;
    };
    const Case cases[] = {
        {"default: the bundle's console at info", {"-initialProperties", "{}"}, "",
         "js info: INITIAL_PROPS {}", ""},
        {"console held back", {"-initialProperties", "{}"}, "ZZ_LOG=js:warning", "",
         "INITIAL_PROPS"},
        {"the report of a failed launch stays", {"-initialProperties", "{a:1}"}, "ZZ_LOG=off",
         "InvalidJSON: Error while parsing -initialProperties JSON: {a:1}\n", "js "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The default case still passes "ZZ_LOG=", so it runs with the variable set but empty.
        apptest::Process app(ZEVOZID_PATH, c.args, {c.selection.empty() ? "ZZ_LOG=" : c.selection});
        ASSERT_TRUE(app.wait(60s)) << app.output();
        // The leading newline lets the check for "\n" plus present match the first line as well,
        // so present must begin a line; the third case's trailing newline also makes the report
        // fill its whole line.
        const auto output = "\n" + app.output();
        if (!c.present.empty()) {
            EXPECT_NE(output.find("\n" + c.present), std::string::npos) << output;
        }
        if (!c.absent.empty()) { EXPECT_EQ(output.find(c.absent), std::string::npos) << output; }
    }
}

TEST(Executable, TerminationSignalsEndTheApplicationCleanly) {
    // SIGTERM and SIGINT each get a fresh process.
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        apptest::Process app(ZEVOZID_PATH, {"-initialProperties", R"({"stayOpen":true})"});
        // Waiting for INITIAL_PROPS means the signal arrives after the bundle is running, so the
        // test covers shutdown of a live runtime rather than of a launch.
        ASSERT_TRUE(app.waitForOutput("INITIAL_PROPS", 60s)) << app.output();
        app.signal(signo);
        ASSERT_TRUE(app.wait(30s)) << app.output();
        EXPECT_TRUE(app.exitedNormally()) << app.output();
        EXPECT_EQ(app.exitStatus(), 0) << app.output();
    }
}

}  // namespace
