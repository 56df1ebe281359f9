/*
 * Tests the RNUnityAR module. It keeps the process arguments exactly as given, and messages passed
 * to an RNUnityMessageReceiver become an ON_UNITY_NAVIGATION event in JavaScript only for an
 * object whose "type" is the string "close".
 */
#include "unity_ar/rn_unity_ar.h"

#include "unity_ar/rn_unity_message_receiver.h"

#include <gtest/gtest.h>

#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using platform::js::Value;

TEST(RNUnityAR, KeepsTheProcessArguments) {
    char a0[] = "Zevozid", a1[] = "-x";
    char* argv[] = {a0, a1, nullptr};
    RNUnityAR::setArgsWithArgc(2, argv);
    EXPECT_EQ(RNUnityAR::argc(), 2);
    EXPECT_EQ(RNUnityAR::argv(), argv);  // the vector itself, not a copy
    // Clears the stored arguments so the module does not keep pointing at this test's local argv
    // array.
    RNUnityAR::setArgsWithArgc(0, nullptr);
}

// Engine messages reach the module through the receiver an engine would be given.
TEST(RNUnityAR, OnlyACloseMessageBecomesANavigationEvent) {
    apptest::RuntimeHarness js(apptest::fixture("record_events.js"));
    js.eval(R"(
        globalThis.unity = NativeModules.RNUnityAR;
        globalThis.navigation = [];
        new NativeEventEmitter(unity).addListener('ON_UNITY_NAVIGATION',
                                                  (body) => navigation.push(body));
        unity.runEmbeddedWithParams({scene: 'x'});
    )");
    auto module = js.runtime().module<RNUnityAR>("RNUnityAR");
    ASSERT_TRUE(module);
    EXPECT_EQ(module->supportedEvents(), (std::vector<std::string>{"ON_UNITY_NAVIGATION"}));
    testsupport::pump(std::chrono::milliseconds(50));  // its methods run on the main queue

    RNUnityMessageReceiver receiver(module);
    EXPECT_EQ(receiver.rnUnityAR, module);
    // Covers wrong case, a non-object, a number or null type, an array and a differently named
    // key; none may produce an event.
    for (const Value& ignored : {Value{{"type", "open"}}, Value{{"type", "Close"}}, Value::object(),
                                 Value("close"), Value{{"type", 1}}, Value{{"type", nullptr}},
                                 Value::array({"close"}), Value{{"kind", "close"}}})
        receiver.receiveMessageFromUnity(ignored);
    // The extra field is not carried into the event body, which holds only the action.
    receiver.receiveMessageFromUnity({{"type", "close"}, {"extra", true}});
    ASSERT_TRUE(js.waitFor("navigation.length >= 1"));
    // Waiting for idle after the first event lets any second, wrongly produced event show in the
    // equality check below.
    js.runtime().waitForIdle();
    EXPECT_EQ(js.eval("navigation"), (Value{{{"action", "close"}}}));

    // A receiver without a bridge drops the message.
    RNUnityMessageReceiver(nullptr).receiveMessageFromUnity({{"type", "close"}});
}

}  // namespace
