/*
 * Checks the bounds a Runtime puts on what a script can use: how deep a value may nest when
 * converted to native, how much of a large object is read, which view props are accepted, bundle
 * size, heap size, recursion and the number of timers. Each test sets the RuntimeLimits field it
 * exercises, runs a script with evaluate, and checks the value or error that comes back.
 */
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

// Counts nesting by following only the first element of each array, and a non-array or an empty
// array counts 0. For example, [[0]] gives 1 + 1 + 0 = 2.
int depthOf(const Value& v) {
    if (!v.is_array() || v.empty()) return 0;
    return 1 + depthOf(v[0]);
}

TEST(RuntimeLimits, ValuesCrossToNativeWithADepthLimit) {
    RuntimeLimits limits;
    limits.maxValueDepth = 16;
    Runtime runtime({}, "TestApp", Value::object(), limits);
    runtime.start();

    // The script nests 10000 arrays, far past the limit, and conversion keeps only 16 array
    // levels.
    const auto deep = runtime.evaluate("let v = 0; for (let i = 0; i < 10000; i++) v = [v]; v");
    ASSERT_TRUE(deep.ok);
    EXPECT_EQ(depthOf(deep.value), 16);

    // A cyclic object does not make the conversion fail, and the object still arrives with its
    // name.
    const auto cyclic = runtime.evaluate("const o = {name: 'o'}; o.self = o; o");
    ASSERT_TRUE(cyclic.ok);
    EXPECT_EQ(cyclic.value["name"], "o");

    // The same limit holds for a module's arguments.
    ASSERT_TRUE(runtime.evaluate("NativeModules.TestModule.echo(v, (e, back) => { globalThis.back = back; })").ok);
    // echo hands v back through its callback, so the value crosses to native and back.
    const Value back = waitForJs(runtime, "globalThis.back");
    EXPECT_EQ(depthOf(back), 15);  // one level is the argument list itself
}

// Objects whose length is known up front cross as JSON writes them, read no further than the
// conversion's budget: a typed array's or a string object's indices are never listed first.
TEST(RuntimeLimits, BoxedValuesAndTypedArraysCrossWithinTheBudget) {
    // Boxed primitives cross as their plain value, and typed arrays cross as objects keyed by
    // index.
    Runtime runtime({}, "TestApp", Value::object());
    runtime.start();
    const std::pair<std::string, Value> cases[] = {
        {"new String('ab')", "ab"},
        {"new Number(2.5)", 2.5},
        {"new Boolean(false)", false},
        {"({s: new String('x'), list: [new Number(1)]})", Value::parse(R"({"s":"x","list":[1]})")},
        {"new Uint8Array([7, 8])", Value::parse(R"({"0":7,"1":8})")},
        {"new String('x'.repeat(16 << 20)).length", 16 << 20},
    };
    for (const auto& [source, expected] : cases) {
        SCOPED_TRACE(source);
        const auto result = runtime.evaluate(source);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.value, expected);
    }
    // Sixteen times the budget: only the budget's worth is read (slow only in sanitizer builds).
    const auto big = runtime.evaluate("globalThis.big = new Uint8Array(16 << 20); big.fill(3); big",
                                      std::chrono::seconds(120));
    ASSERT_TRUE(big.ok) << big.error;
    ASSERT_TRUE(big.value.is_object());
    // Only up to 1 << 20 keys of the 16 << 20 elements are read, and the first still holds the
    // fill value 3.
    EXPECT_LE(big.value.size(), 1u << 20);
    EXPECT_EQ(big.value["0"], 3);
    const auto text = runtime.evaluate("new String('y'.repeat(16 << 20))", std::chrono::seconds(60));
    ASSERT_TRUE(text.ok) << text.error;
    // The String object's text crosses at full length; only listing its indices is avoided, so the
    // string itself is not cut to the budget.
    EXPECT_EQ(text.value.get_ref<const std::string&>().size(), 16u << 20);
}

// View props are an object; anything else is refused before it is copied (a 16 MiB string once
// held the JavaScript thread for many seconds, then failed for lack of memory).
TEST(RuntimeLimits, ViewPropsThatAreNotAnObjectAreRefusedAtOnce) {
    LogCapture log;
    Runtime runtime({}, "TestApp", Value::object());
    runtime.setLogSink(log.sink());
    runtime.start();
    // big is built once in global scope so every case below can reuse it.
    ASSERT_TRUE(runtime.evaluate("globalThis.big = 'x'.repeat(16 << 20); "
                                 "globalThis.view = UIManager.createView('Preview', {}); true").ok);
    const std::pair<std::string, std::string> cases[] = {
        {"big", "View props must be an object, not a string"},
        {"42", "View props must be an object, not a number"},
        {"true", "View props must be an object, not a boolean"},
        {"Array.from({length: 1 << 20}, (_, i) => i)", "View props must be an object, not an array"},
        {"new Uint8Array(16 << 20)", "View props must be an object, not a typed array"},
    };
    for (const auto& [props, error] : cases) {
        SCOPED_TRACE(props);
        const auto created = runtime.evaluate(
            "(() => { try { UIManager.createView('Preview', " + props + "); return 'created'; } "
            "catch (e) { return String(e); } })()",
            std::chrono::seconds(5));
        EXPECT_EQ(created.value, "TypeError: " + error) << created.error;
        const auto updated = runtime.evaluate(
            "(() => { try { view.update(" + props + "); return 'updated'; } "
            "catch (e) { return String(e); } })()",
            std::chrono::seconds(5));
        // The update message is the create message with "View" swapped for "Changed view": "View
        // props must be an object…" becomes "Changed view props must be an object…".
        EXPECT_EQ(updated.value, "TypeError: Changed view" + error.substr(4))
            << updated.error;
    }
    // Objects, and no props at all, still make views.
    for (const char* props : {"{filePath: 'a'}", "undefined", "null"}) {
        // Objects, undefined and null each produce a view with a numeric tag.
        const auto created = runtime.evaluate(
            std::string("typeof UIManager.createView('Preview', ") + props + ").tag");
        EXPECT_EQ(created.value, "number") << props << created.error;
    }
}

// The bundle is one line plus 4096 spaces, well over the 1024-byte limit, so it is logged as too
// large and never run.
TEST(RuntimeLimits, OversizedBundleIsNotRun) {
    testsupport::TempDir dir;
    const auto bundle = dir.path() / "big.jsbundle";
    {
        // The inner scope closes the stream, so the whole file is written before the runtime reads
        // it.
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
    // Limits the collected heap to 64 MiB, so each hog fails quickly.
    limits.maxHeapBytes = 64u << 20;
    Runtime runtime({}, "TestApp", Value::object(), limits);
    runtime.start();
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        // Each body runs inside a function, so its const and let bindings are local and their
        // memory can be collected once the function throws; each case gets up to 60 s.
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
    // The loop arms timers until setTimeout throws, and armed counts the successful calls. The
    // delay of 100000 ms keeps every timer pending, so the count matches maxTimers.
    const auto result = runtime.evaluate(
        "let armed = 0; try { for (;;) { setTimeout(() => {}, 100000); armed++; } } "
        "catch (e) { globalThis.failure = String(e); } armed");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.value, 10);
    EXPECT_EQ(runtime.evaluate("failure").value, "RangeError: too many timers");
}

}  // namespace
