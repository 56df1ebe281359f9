// Connect and disconnect racing on two threads, with real sockets and the real WebRTC stack:
// whatever the interleaving, the signalling object and the facade end in a state that one of the
// two orders would have left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Visitor/rero_zurez_visitor.h"
#include "facade/facade_state.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/communicator.h"
#include "signalling/notification_names.h"
#include "support/delegate_recorder.h"
#include "support/scripted_guide.h"
#include "support/test_support.h"

using namespace std::chrono_literals;

namespace {

// Runs a and b on two threads, released together, and waits for both.
template <typename A, typename B>
void race(A&& a, B&& b) {
    std::atomic<int> ready{0};
    auto start = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
    };
    std::thread first([&] {
        start();
        a();
    });
    start();
    b();
    first.join();
}

class Interleaving : public ::testing::Test {
protected:
    void SetUp() override {
        host = testsupport::uniqueLoopbackHost();
        guide = ScriptedGuide::bind(host);
    }
    void TearDown() override { ReroZurezVisitor::disconnect(); }

    std::string host;
    std::shared_ptr<ScriptedGuide> guide;
};

}  // namespace

TEST_F(Interleaving, AConnectRacingADisconnectLeavesAllOfAJoinOrNoneOfIt) {
    auto communicator = visitor::Communicator::create();
    int joined = 0, ended = 0;
    for (int round = 0; round < 150; ++round) {
        race([&] { communicator->connect(host); }, [&] { communicator->disconnect(); });
        bool socket = communicator->hasSocket();
        bool stream = communicator->localStream() != nullptr;
        bool timer = communicator->retryTimerRunning();
        ASSERT_EQ(socket, stream) << "round " << round;
        ASSERT_EQ(socket, timer) << "round " << round;
        // A join that survived the race keeps asking the guide.
        if (socket) {
            ASSERT_TRUE(communicator->retry()) << "round " << round;
        }
        (socket ? joined : ended)++;
        communicator->disconnect();
        ASSERT_FALSE(communicator->hasSocket());
        ASSERT_FALSE(communicator->localStream());
        ASSERT_FALSE(communicator->retryTimerRunning());
    }
    RecordProperty("joined", joined);
    RecordProperty("ended", ended);
}

TEST_F(Interleaving, AConnectAfterADisconnectRetriesUntilItsOwnWindowEnds) {
    auto communicator = visitor::Communicator::create();
    std::atomic<int> reconnecting{0}, reconnectError{0};
    int token = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(&token, visitor::notification::Reconnecting,
                       [&](const platform::Notification&) { ++reconnecting; });
    center.addObserver(&token, visitor::notification::ReconnectError,
                       [&](const platform::Notification&) { ++reconnectError; });
    communicator->connect(host);
    communicator->disconnect();
    communicator->connect(host);
    EXPECT_TRUE(communicator->retry());
    ASSERT_TRUE(testsupport::waitFor([&] { return reconnecting >= 1; }, 5s));
    EXPECT_EQ(reconnectError, 0);
    EXPECT_TRUE(communicator->hasSocket());
    EXPECT_TRUE(testsupport::waitFor([&] { return guide->count("init") >= 3; }, 2s));
    communicator->disconnect();
    center.removeObserver(&token);
}

TEST_F(Interleaving, FacadeConnectRacingDisconnectLeavesNoJoinRunningUnheld) {
    auto recorder = std::make_shared<DelegateRecorder>();
    ReroZurezVisitor::setDelegate(recorder);
    const char* names[] = {visitor::notification::DataReceived, visitor::notification::StopTour,
                           visitor::notification::Reconnecting, visitor::notification::Reconnected,
                           visitor::notification::ReconnectError};
    auto& center = platform::NotificationCenter::defaultCenter();
    for (int round = 0; round < 100; ++round) {
        race(
            [&] {
                ReroZurezVisitor::connect(AvailableTour("Tour", "Guide", host, "svc", {"tourData"}),
                                          ConnectionConfig());
            },
            [&] { ReroZurezVisitor::disconnect(); });
        auto held = visitor::currentCommunicator();
        for (auto name : names)
            ASSERT_EQ(center.observationCount(name), held ? 1u : 0u) << name << " round " << round;
        if (held) {
            ASSERT_TRUE(held->hasSocket()) << "round " << round;
            ASSERT_TRUE(held->retryTimerRunning()) << "round " << round;
        }
        ReroZurezVisitor::disconnect();
        ASSERT_FALSE(visitor::currentCommunicator());
    }
    // A signalling object that the facade let go while it was starting would go on asking the
    // guide at its retry ticks.
    testsupport::pump(300ms);  // the guide takes in the joins' first requests
    auto inits = guide->count("init");
    testsupport::pump(2500ms);
    EXPECT_EQ(guide->count("init"), inits);
    EXPECT_EQ(recorder->count("tourReconnecting"), 0u);
    ReroZurezVisitor::setDelegate(nullptr);
}
