#include <gtest/gtest.h>

#include <fstream>

#include "platform/js/runtime.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using jstest::LogCapture;
using jstest::waitForJs;
using platform::js::Runtime;
using platform::js::RuntimeLimits;
using platform::js::Value;

int depthOf(const Value& v) {
    if (!v.is_array() || v.empty()) return 0;
    return 1 + depthOf(v[0]);
}

TEST(RuntimeLimits, ValuesCrossToNativeWithADepthLimit) {
    RuntimeLimits limits;
    limits.maxValueDepth = 16;
    Runtime runtime({}, "TestApp", Value::object(), limits);
    runtime.start();

    const auto deep = runtime.evaluate("let v = 0; for (let i = 0; i < 10000; i++) v = [v]; v");
    ASSERT_TRUE(deep.ok);
    EXPECT_EQ(depthOf(deep.value), 16);

    const auto cyclic = runtime.evaluate("const o = {name: 'o'}; o.self = o; o");
    ASSERT_TRUE(cyclic.ok);
    EXPECT_EQ(cyclic.value["name"], "o");

    // The same limit holds for a module's arguments.
    ASSERT_TRUE(runtime.evaluate("NativeModules.TestModule.echo(v, (e, back) => { globalThis.back = back; })").ok);
    const Value back = waitForJs(runtime, "globalThis.back");
    EXPECT_EQ(depthOf(back), 15);  // one level is the argument list itself
}

TEST(RuntimeLimits, OversizedBundleIsNotRun) {
    testsupport::TempDir dir;
    const auto bundle = dir.path() / "big.jsbundle";
    {
        std::ofstream out(bundle);
        out << "globalThis.ran = true;\n" << std::string(4096, ' ');
    }
    RuntimeLimits limits;
    limits.maxBundleBytes = 1024;
    LogCapture log;
    Runtime runtime(bundle, "TestApp", Value::object(), limits);
    runtime.setLogSink(log.sink());
    runtime.start();
    EXPECT_TRUE(log.waitFor("is too large"));
    EXPECT_EQ(runtime.evaluate("globalThis.ran === undefined").value, true);
}

TEST(RuntimeLimits, RunawayScriptsFailInsteadOfTakingTheMachine) {
    const std::pair<std::string, std::string> cases[] = {
        // Element storage lives outside the collected heap.
        {"const hog = []; for (;;) hog.push(new Array(100000).fill(1.5));", "out of memory"},
        // Small objects fill the collected heap itself.
        {"const hog = []; for (;;) hog.push({n: hog.length, list: [1, 2], text: 'x' + hog.length});",
         "out of memory"},
        {"let s = 'xy'; for (;;) s = (s + s).split('').reverse().join('');", "out of memory"},
        {"let s = 'x'; for (;;) s = s + s;", "allocation size overflow"},
        {"function down(n) { return down(n + 1) + 1; } down(0);", "too much recursion"},
    };
    RuntimeLimits limits;
    limits.maxHeapBytes = 64u << 20;
    Runtime runtime({}, "TestApp", Value::object(), limits);
    runtime.start();
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        const auto result = runtime.evaluate("(function () { " + body + " })()", std::chrono::seconds(60));
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(error), std::string::npos) << result.error;
        // The runtime carries on once the hog's memory is collectable again.
        EXPECT_EQ(runtime.evaluate("[1, 2, 3].map(x => x * 2)").value, Value::parse("[2,4,6]"));
    }
}

TEST(RuntimeLimits, TimerCountIsBounded) {
    RuntimeLimits limits;
    limits.maxTimers = 10;
    Runtime runtime({}, "TestApp", Value::object(), limits);
    runtime.start();
    const auto result = runtime.evaluate(
        "let armed = 0; try { for (;;) { setTimeout(() => {}, 100000); armed++; } } "
        "catch (e) { globalThis.failure = String(e); } armed");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value, 10);
    EXPECT_EQ(runtime.evaluate("failure").value, "RangeError: too many timers");
}

}  // namespace
