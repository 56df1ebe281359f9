/*
 * Exercises the runtime's event loop through evaluate(): timers and promise jobs, console output,
 * unhandled promise rejections, thrown exceptions, and stopping a script that never ends. The
 * RuntimeLoop fixture gives each test its own started runtime whose log goes to a LogCapture, so
 * tests check log lines as well as returned values.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/js/runtime.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using jstest::LogCapture;
using jstest::waitForJs;
using platform::js::Runtime;
using platform::js::Value;

class RuntimeLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink is set before start so nothing logged during start is missed.
        runtime.setLogSink(log.sink());
        runtime.start();
    }
    LogCapture log;
    Runtime runtime{{}, "TestApp", Value::object()};
};

TEST_F(RuntimeLoop, TimersAndPromiseJobsRunInOrder) {
    ASSERT_TRUE(runtime.evaluate(R"(
        globalThis.order = [];
        setTimeout(() => order.push('late'), 30);
        setTimeout((a, b) => order.push('args ' + a + b), 0, 'x', 'y');
        const cancelled = setTimeout(() => order.push('cancelled'), 1);
        clearTimeout(cancelled);
        setTimeout(() => { throw new Error('timer failed'); }, 0);
        let ticks = 0;
        const interval = setInterval(() => {
            if (++ticks === 3) { clearInterval(interval); order.push('interval x3'); }
        }, 1);
        Promise.resolve().then(() => order.push('job'));
        order.push('sync');
    )").ok);
    // The expression is false until five entries exist, so waitForJs keeps polling.
    const Value order = waitForJs(runtime, "order.length === 5 && order");
    ASSERT_TRUE(order.is_array());
    EXPECT_EQ(order[0], "sync");
    EXPECT_EQ(order[1], "job");
    EXPECT_EQ(order[2], "args xy");  // due first; the interval's third tick and 'late' follow
    // The interval's third tick and 'late' have no fixed order between them, so they are compared
    // as a set.
    const std::set<Value> rest = {order[3], order[4]};
    EXPECT_EQ(rest, (std::set<Value>{"interval x3", "late"}));
    // The throwing timer was reported and did not stop the others.
    EXPECT_TRUE(log.contains("timer failed"));
    ASSERT_TRUE(runtime.waitForIdle());
    // After idle, the cancelled and throwing timers have still added nothing, so there are only
    // five entries.
    EXPECT_EQ(runtime.evaluate("order.length").value, 5);
}

TEST_F(RuntimeLoop, ConsoleWritesPlainLinesToTheLog) {
    const std::pair<std::string, std::string> cases[] = {
        {"console.log('hello', 42, true, null, undefined)", "hello 42 true null undefined"},
        {"console.info({a: 1, b: [1, 'x']})", "{\"a\":1,\"b\":[1,\"x\"]}"},
        {"console.warn('careful')", "careful"},
        {"console.error('[getActiveTour]: ' + 'Tour')", "[getActiveTour]: Tour"},
        {"const o = {}; o.self = o; console.log('cycle', o)", "cycle [object Object]"},
        {"console.log(function named() {})", "[Function named]"},
    };
    // The cycle case shows that a cyclic object is printed in its default string form instead of
    // as JSON.
    for (const auto& [snippet, line] : cases) {
        SCOPED_TRACE(snippet);
        // Each snippet is wrapped in a block so its const cannot clash with earlier evaluations in
        // the same runtime.
        ASSERT_TRUE(runtime.evaluate("{" + snippet + "}").ok);
        EXPECT_TRUE(log.waitFor(line));
    }
}

TEST_F(RuntimeLoop, UnhandledRejectionsAreLoggedAndHandledOnesAreNot) {
    ASSERT_TRUE(runtime.evaluate(R"(
        Promise.reject(new Error('handled later')).catch(() => {});
        Promise.reject(new Error('nobody listens'));
        (async () => { throw new RangeError('async failure'); })();
    )").ok);
    EXPECT_TRUE(log.waitFor("Possible Unhandled Promise Rejection: Error: nobody listens"));
    EXPECT_TRUE(log.waitFor("RangeError: async failure"));
    ASSERT_TRUE(runtime.waitForIdle());
    // The rejection caught in the same script is never reported.
    EXPECT_FALSE(log.contains("handled later"));
}

TEST_F(RuntimeLoop, EvaluateReportsExceptions) {
    const auto result = runtime.evaluate("function thrower() { throw new TypeError('bad value'); }\nthrower()");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("TypeError: bad value"), std::string::npos);
    EXPECT_NE(result.error.find("thrower@"), std::string::npos);
    EXPECT_TRUE(log.contains("bad value"));
    EXPECT_EQ(runtime.evaluate("'still' + ' alive'").value, "still alive");
}

TEST_F(RuntimeLoop, StopEndsAScriptThatNeverReturns) {
    // evaluate gives up after 200 ms and reports failure while the loop keeps running.
    const auto result = runtime.evaluate("for (;;) {}", std::chrono::milliseconds(200));
    EXPECT_FALSE(result.ok);
    runtime.stop();  // interrupts the loop above; the test would hang otherwise
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_FALSE(runtime.evaluate("1").ok);
    // Calling stop on a runtime that is already stopped is allowed.
    runtime.stop();
}

}  // namespace
