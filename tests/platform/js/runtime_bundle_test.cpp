/*
 * Runs JavaScript in a Runtime and checks what crosses between a bundle and native modules: method
 * calls with callbacks and promises, constants, events, view properties, and the runtime's
 * behaviour after a bundle fails. Most tests start a Runtime, let a fixture bundle or evaluate()
 * drive TestModule, then poll with waitForJs or LogCapture until the asynchronous results appear.
 * TestModule::instances counts live module objects, so tests read it to tell when a runtime
 * created or released its module. TestModule::hook is a static shared by all tests, so each test
 * that sets it puts nullptr back at the end.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "platform/js/module_release.h"
#include "platform/js/runtime.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using jstest::fixture;
using jstest::LogCapture;
using jstest::TestModule;
using jstest::waitForJs;
using platform::js::Runtime;
using platform::js::Value;

TEST(RuntimeBundle, BundleCallsModuleWithCallbacksPromisesAndConstants) {
    LogCapture log;
    // These props go to the root component, and the bundle hands them back as initialProperties.
    const Value props = {{"killedForMemPossibility", false}, {"guide", "Ann"}};
    Runtime runtime(fixture("modules.js"), "TestApp", props);
    runtime.setLogSink(log.sink());
    runtime.start();

    // The arrow function returns null until every key it needs exists, and waitForJs treats null
    // as not yet done, so the reads below only start once the bundle has finished all its calls.
    const Value r = waitForJs(runtime, R"((r => r && r.echo && r.echoFunction && r.callTwice &&
        r.sum !== undefined && r.rejection && r.rejectionWithoutCode && r.settleTwice &&
        r.renamed && r.initialProperties ? r : null)(globalThis.results))");
    ASSERT_TRUE(r.is_object()) << "bundle results never complete";

    EXPECT_EQ(r["constants"], Value::parse(R"({"version":"1.2.3","answer":42,
        "flags":{"beta":true,"list":[1,2]}})"));
    // Exactly the table's methods: the module object offers nothing else.
    EXPECT_EQ(r["methods"], Value::parse(R"(["add","callTwice","echo","emitFromThread","ping",
        "record","rejectWith","runHook","settleTwice"])"));
    EXPECT_EQ(r["unknownModule"], true);
    EXPECT_EQ(r["echo"], Value::parse(R"({"error":null,"value":{"a":1,"list":[1,"two",null]}})"));
    // A function passed as a plain value comes back from echo as null.
    EXPECT_EQ(r["echoFunction"]["value"], nullptr);
    EXPECT_EQ(r["sum"], 5.5);
    // rejectWith passes {"detail":1} as extra data, and it appears on the JavaScript error as both
    // userInfo and nativeError.
    EXPECT_EQ(r["rejection"], Value::parse(R"({"isError":true,"code":"E_TOUR","message":"tour failed",
        "userInfo":{"detail":1},"nativeError":{"detail":1}})"));
    // When the code argument is not a string, rejectWith leaves the code empty, and the error then
    // has no code property at all.
    EXPECT_EQ(r["rejectionWithoutCode"], Value::parse(R"({"hasCode":false,"message":"no code"})"));
    // settleTwice resolves, rejects, then resolves again, and only the first settlement reaches
    // JavaScript.
    EXPECT_EQ(r["settleTwice"], "first");
    EXPECT_EQ(r["renamed"], "hello");
    EXPECT_EQ(r["initialProperties"], props);

    // A callback called twice (from two threads) takes effect once, with the first call's arguments.
    ASSERT_TRUE(runtime.waitForIdle());
    // waitForIdle runs first because the second callTwice call may still be queued when the
    // bundle's results first look complete.
    EXPECT_EQ(runtime.evaluate("results.callTwice").value,
              Value::parse(R"({"count":1,"args":["first"]})"));

    // This is the one instance this runtime created; the count of 1 shows that repeated calls
    // reuse it.
    auto module = runtime.module<TestModule>("TestModule");
    ASSERT_TRUE(module);
    EXPECT_EQ(TestModule::instances.load(), 1);
    const auto calls = module->calls();
    std::set<std::thread::id> threads;
    Value recorded = Value::array();
    // Only record and ping calls are collected, in call order. Record passed one extra argument
    // that was dropped and once with none, which gave two nulls. Ping has no arguments and gives
    // an empty list.
    for (const auto& call : calls) {
        threads.insert(call.thread);
        if (call.method == "record" || call.method == "ping") recorded.push_back(call.args);
    }
    // Plain arguments are exactly the declared ones: extra dropped, missing null.
    EXPECT_EQ(recorded, Value::parse(R"([[{"deep":{"er":[1,2]}},"extra"],[null,null],[]])"));
    // Every call of one module runs on its own queue, never on the test's thread.
    EXPECT_EQ(threads.size(), 1u);
    // Combined with the single thread above, this shows the module's queue is a thread of its own.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // A callback that throws is reported; nothing else failed.
    EXPECT_TRUE(log.waitFor("Error: callback failed"));
    // Exactly one JavaScript error is logged, the throwing callback's.
    EXPECT_EQ(log.count("JavaScript error"), 1);
}

// Each runtime gets its own TestModule, created lazily: neither moduleNamed nor the `in` check
// creates it, only a method call or a property read does.
TEST(RuntimeBundle, ModulesAreCreatedOnFirstUsePerRuntimeAndReleasedOnStop) {
    {
        Runtime first({}, "TestApp", Value::object());
        Runtime second({}, "TestApp", Value::object());
        first.start();
        second.start();
        EXPECT_EQ(first.moduleNamed("TestModule"), nullptr);
        EXPECT_TRUE(first.evaluate("'TestModule' in NativeModules").value == true);
        EXPECT_EQ(first.moduleNamed("TestModule"), nullptr) << "`in` must not create the module";

        // Two calls in the same runtime still create one instance there, so after the second
        // runtime reads a constant the count is 2.
        ASSERT_TRUE(first.evaluate("NativeModules.TestModule.ping(); NativeModules.TestModule.ping()").ok);
        ASSERT_TRUE(second.evaluate("NativeModules.TestModule.answer").value == 42);
        EXPECT_EQ(TestModule::instances.load(), 2);
        EXPECT_NE(first.moduleNamed("TestModule"), second.moduleNamed("TestModule"));
        EXPECT_EQ(first.moduleNamed("TestModule")->moduleName(), "TestModule");
        // stop releases this runtime's module at once, while the second runtime keeps its own
        // until the scope ends.
        first.stop();
        EXPECT_EQ(first.moduleNamed("TestModule"), nullptr);
    }
    // Destroying the second runtime releases its module too, so no instance is left.
    EXPECT_EQ(TestModule::instances.load(), 0);
}

TEST(RuntimeBundle, AModuleMayStopTheRuntimeFromItsOwnQueue) {
    {
        Runtime runtime({}, "TestApp", Value::object());
        runtime.start();
        std::atomic<bool> stopped{false};
        // The hook runs on the module's queue thread, so it stops the runtime from inside a module
        // call; stopped is atomic because the test thread polls it.
        TestModule::hook = [&] {
            runtime.stop();
            stopped = true;
        };
        // The hook may stop the runtime before this script has even returned.
        runtime.evaluate("NativeModules.TestModule.runHook()");
        // Polls until the hook has returned from stop().
        EXPECT_TRUE(testsupport::waitFor([&] { return stopped.load(); }));
        EXPECT_FALSE(runtime.isRunning());
        EXPECT_EQ(runtime.moduleNamed("TestModule"), nullptr);
    }  // waits for the module's queue to finish the hook
    // The runtime's destructor has waited for the queue to finish the hook, so the module is
    // already gone.
    EXPECT_EQ(TestModule::instances.load(), 0);
    TestModule::hook = nullptr;
}

// A module stuck in a call (a file that never opens) holds neither stop() nor the application's
// exit: the stuck module is left behind, and released once its call ends.
TEST(RuntimeBundle, StopWaitsForAStuckModuleOnlySoLong) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    // The hook blocks on the shared future until the test calls set_value, which keeps the
    // module's queue busy inside runHook.
    TestModule::hook = [&entered, released] {
        entered = true;
        released.wait();
    };
    {
        LogCapture log;
        Runtime runtime({}, "TestApp", Value::object());
        runtime.setLogSink(log.sink());
        runtime.start();
        // ping is queued behind the blocked runHook on the same module queue.
        ASSERT_TRUE(runtime.evaluate("NativeModules.TestModule.runHook(); NativeModules.TestModule.ping()").ok);
        ASSERT_TRUE(testsupport::waitFor([&] { return entered.load(); }));
        const auto started = std::chrono::steady_clock::now();
        // stop waits about kModuleReleaseBound for the module, logs that it is still busy and
        // returns with the module still alive.
        runtime.stop();
        const auto took = std::chrono::steady_clock::now() - started;
        // The lower bound allows 100 ms of timer slack and the upper bound allows 3 s, so stop
        // neither returns early nor waits for the call.
        EXPECT_GE(took, platform::js::kModuleReleaseBound - std::chrono::milliseconds(100));
        EXPECT_LT(took, platform::js::kModuleReleaseBound + std::chrono::seconds(3));
        EXPECT_TRUE(log.contains("The module TestModule is still busy"));
        EXPECT_EQ(TestModule::instances.load(), 1);
    }
    // The call ends: its queue runs what was posted after it, then the module goes.
    release.set_value();
    // Once released, the queue runs the pending ping and then destroys the module, which brings
    // the count to 0.
    EXPECT_TRUE(testsupport::waitFor([] { return TestModule::instances.load() == 0; }));
    TestModule::hook = nullptr;
}

// whereAmI reports MainLoop::isMainThread(), so a true result means this module's calls run on the
// main loop.
TEST(RuntimeBundle, MainQueueModuleRunsOnTheMainLoop) {
    Runtime runtime({}, "TestApp", Value::object());
    runtime.start();
    ASSERT_TRUE(runtime.evaluate(
        "NativeModules.MainQueueModule.whereAmI((error, onMain) => { globalThis.onMain = onMain; })").ok);
    EXPECT_EQ(waitForJs(runtime, "globalThis.onMain"), true);
}

TEST(RuntimeEvents, ModuleAndApplicationEventsReachListenersFromOtherThreads) {
    LogCapture log;
    Runtime runtime(fixture("events.js"), "Events", Value::object());
    runtime.setLogSink(log.sink());
    runtime.start();
    ASSERT_EQ(waitForJs(runtime, "globalThis.results !== undefined"), true);
    auto module = runtime.module<TestModule>("TestModule");
    ASSERT_TRUE(module);

    // Every send comes from a thread other than the runtime's, so delivery must cross threads.
    std::thread sender([&] {
        module->sendEventWithName("TEST_EVENT", {{"n", 1}});
        module->sendEventWithName("OTHER_EVENT", "other");
        // NOT_DECLARED is not in supportedEvents; it is not recorded in results, and its name
        // shows up in the log.
        module->sendEventWithName("NOT_DECLARED", 1);
        module->sendEventWithName("TEST_EVENT", {{"n", 2}});
        // An application event goes to listeners of its exact name, here the one for
        // RCTAudioPlayerEvent:1.
        module->sendAppEvent("RCTAudioPlayerEvent:1", {{"event", "ended"}, {"data", nullptr}});
    });
    sender.join();
    runtime.sendAppEvent("RCTAudioPlayerEvent:1", {{"event", "looped"}, {"data", nullptr}});
    // Nothing listens for RCTAudioPlayerEvent:2, so this event adds nothing to results.
    runtime.sendAppEvent("RCTAudioPlayerEvent:2", "nobody listens");
    // Lets every queued delivery run before results are read.
    ASSERT_TRUE(runtime.waitForIdle());

    EXPECT_EQ(runtime.evaluate("results").value, Value::parse(R"({"events":[{"n":1},{"n":2}],
        "other":["other"],"appEvents":[{"event":"ended","data":null},{"event":"looped","data":null}]})"));
    // The throwing listener is reported each time and the next listener still hears the event.
    EXPECT_EQ(log.count("listener failed"), 2);
    EXPECT_TRUE(log.contains("NOT_DECLARED"));

    // A module method may send from a thread of its own.
    ASSERT_TRUE(runtime.evaluate("NativeModules.TestModule.emitFromThread('TEST_EVENT', {n: 3})").ok);
    // The third event was sent from the module's own thread inside emitFromThread.
    EXPECT_EQ(waitForJs(runtime, "results.events.length === 3"), true);

    ASSERT_TRUE(runtime.evaluate("removeOther(); removeAllTest();").ok);
    module->sendEventWithName("TEST_EVENT", {{"n", 4}});
    module->sendEventWithName("OTHER_EVENT", "again");
    ASSERT_TRUE(runtime.waitForIdle());
    // Events sent after the listeners were removed reach nobody, so the counts stay at 3 and 1.
    EXPECT_EQ(runtime.evaluate("[results.events.length, results.other.length]").value,
              Value::parse("[3,1]"));
    // The third report comes from the emitFromThread event, not from the sends after removal.
    EXPECT_EQ(log.count("listener failed"), 3);
}

// One way for a bundle to fail, with the log text it must produce and a script that checks how far
// it ran.
struct FailingBundleCase {
    std::string name;
    std::filesystem::path bundle;
    std::string logged;      // text of the error line
    std::string stateCheck;  // JavaScript that must be true afterwards
};

TEST(RuntimeBundle, FailingBundlesAreLoggedAndTheRuntimeLivesOn) {
    const FailingBundleCase cases[] = {
        {"throws", fixture("throwing.js"), "bundle exploded",
         "globalThis.beforeThrow === true && globalThis.afterThrow === undefined"},
        {"syntax", fixture("syntax_error.js"), "SyntaxError", "globalThis.compiled === undefined"},
        {"missing", fixture("no_such_bundle.js"), "Cannot read JavaScript bundle", "true"},
        {"no path", {}, "No JavaScript bundle location", "true"},
        {"root not registered", fixture("no_root.js"), "\"TestApp\" has not been registered",
         "globalThis.evaluated === true"},
        {"root throws", fixture("root_throws.js"),
         "TypeError: root component failed with {\"killedForMemPossibility\":false}",
         "globalThis.rootStarted === true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Each case gets a fresh runtime, so one failure cannot affect the next.
        Runtime runtime(c.bundle, "TestApp", {{"killedForMemPossibility", false}});
        runtime.setLogSink(log.sink());
        runtime.start();
        EXPECT_TRUE(log.waitFor(c.logged));
        EXPECT_EQ(runtime.evaluate(c.stateCheck).value, true);
        // The runtime still evaluates code after its bundle failed.
        EXPECT_EQ(runtime.evaluate("1 + 1").value, 2);
    }
}

TEST(RuntimeBundle, ErrorsAreLoggedWithTheirStack) {
    LogCapture log;
    Runtime runtime(fixture("throwing.js"), "TestApp", Value::object());
    runtime.setLogSink(log.sink());
    runtime.start();
    ASSERT_TRUE(log.waitFor("bundle exploded"));
    EXPECT_TRUE(log.contains("explode@"));
    EXPECT_TRUE(log.contains("throwing.js:4"));
}

}  // namespace

namespace {

TEST(RuntimeViews, ViewsGetTheirPropertiesAndSendDirectEvents) {
    Runtime runtime(fixture("views.js"), "TestApp", Value::object());
    runtime.start();
    // The initial filePath makes the view fire onPresent once, which fills presented.
    ASSERT_EQ(waitForJs(runtime, "results.presented.length === 1"), true);
    EXPECT_EQ(runtime.evaluate("results").value, Value::parse(R"({"hasPreview":true,"hasNothing":false,
        "presented":[{"path":"/models/chair.usdz"}],"dismissed":0})"));

    // PreviewManager keeps the last view it created, so the test can inspect it directly.
    auto manager = runtime.module<jstest::PreviewManager>("PreviewManager");
    ASSERT_TRUE(manager);
    auto view = manager->lastView();
    ASSERT_TRUE(view);
    EXPECT_GT(view->viewTag(), 0);

    // The new onPresent handler is in place before the new filePath fires, so the event reaches
    // the new handler.
    ASSERT_TRUE(runtime.evaluate("preview.update({filePath: '/models/lamp.usdz', onPresent: "
                                 "(e) => results.presented.push('new handler ' + e.nativeEvent.path)})").ok);
    ASSERT_EQ(waitForJs(runtime, "results.presented.length === 2"), true);
    EXPECT_EQ(runtime.evaluate("results.presented[1]").value, "new handler /models/lamp.usdz");

    // destroy reaches the view's willBeRemoved, which sends onDismiss after the bundle has dropped
    // the view, so dismissed stays 0.
    ASSERT_TRUE(runtime.evaluate("preview.destroy()").ok);
    ASSERT_TRUE(testsupport::waitFor([&] {
        std::lock_guard lock(view->mutex);
        return view->removed;
    }));
    ASSERT_TRUE(runtime.waitForIdle());
    EXPECT_EQ(runtime.evaluate("results.dismissed").value, 0);
    // The view's fields are written on another thread, so they are read under its mutex.
    std::lock_guard lock(view->mutex);
    // Only declared, non-event properties reach the view.
    EXPECT_EQ(view->properties, Value::parse(R"([["filePath","/models/chair.usdz"],
        ["filePath","/models/lamp.usdz"]])"));
}

}  // namespace
