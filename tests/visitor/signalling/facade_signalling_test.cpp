/*
 * Drives the visitor facade end to end against a scripted guide on a per-test loopback host, and
 * checks what reaches the application delegate and which notification subscriptions stay open.
 * Each fixture test first joins, which connects the facade and waits for the guide's first init
 * request. Then it provokes retries, the end of the retry window, stops, malformed or foreign
 * datagrams, or overlapping connect and disconnect calls. Finally it checks the recorded delegate
 * calls and the facade's communicator. A test that ends with idle() expects every facade
 * subscription and the held communicator to be gone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Visitor/rero_zurez_visitor.h"
#include "facade/facade_state.h"
#include "platform/gzip/gzip.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/communicator.h"
#include "signalling/notification_names.h"
#include "signalling/signal_message.h"
#include "support/delegate_recorder.h"
#include "support/scripted_guide.h"
#include "support/test_support.h"
#include "transfer/chunk_collection.h"

using namespace std::chrono_literals;
using platform::json::Json;
using testsupport::waitFor;

namespace {

// The five notification names the facade subscribes to; idle() and the one-subscription-per-name
// checks iterate over exactly these.
const char* kFacadeNames[] = {visitor::notification::DataReceived, visitor::notification::StopTour,
                              visitor::notification::Reconnecting, visitor::notification::Reconnected,
                              visitor::notification::ReconnectError};

class FacadeSignalling : public ::testing::Test {
protected:
    // A unique loopback host per test keeps guides from different tests apart, and the recorder is
    // installed before any connect so no delegate call is missed.
    void SetUp() override {
        host = testsupport::uniqueLoopbackHost();
        guide = ScriptedGuide::bind(host);
        recorder = std::make_shared<DelegateRecorder>();
        ReroZurezVisitor::setDelegate(recorder);
    }
    // Disconnecting before clearing the delegate ends any join the test left running, so no retry
    // tick from this test reaches a later one.
    void TearDown() override {
        ReroZurezVisitor::disconnect();
        ReroZurezVisitor::setDelegate(nullptr);
    }
    // Blocks until the guide has seen at least one init, up to five seconds; a failed ASSERT here
    // returns from join only, and the calling test carries on.
    void join() {
        ReroZurezVisitor::connect(AvailableTour("Tour", "Guide", host, "svc", {"tourData"}),
                                  ConnectionConfig());
        ASSERT_TRUE(waitFor([&] { return guide->count("init") >= 1; }, 5s));
    }
    // Idle means the facade observer holds none of the five subscriptions and no communicator is
    // current; either alone is not enough.
    bool idle() {
        for (auto name : kFacadeNames)
            if (platform::NotificationCenter::defaultCenter().isObserving(visitor::facadeObserver(), name))
                return false;
        return visitor::currentCommunicator() == nullptr;
    }

    std::string host;
    std::shared_ptr<ScriptedGuide> guide;
    std::shared_ptr<DelegateRecorder> recorder;
};

}  // namespace

TEST_F(FacadeSignalling, JoinRequestIsGzipJsonInitRetriedEveryTwoSecondsOnTheMainQueue) {
    auto start = std::chrono::steady_clock::now();
    join();
    // The guide decodes what it receives, so the first message must be the bare init object with
    // no other keys.
    EXPECT_EQ(guide->received().front(), Json({{"type", "init"}}));
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourReconnecting") >= 2; }, 10s));
    // With two-second ticks, the second reconnecting report comes near 4 s after start; 3900ms
    // leaves 100 ms of slack for timer jitter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3900ms);
    EXPECT_TRUE(waitFor([&] { return guide->count("init") >= 3; }, 2s));
    // Every recorded delegate call, not just the last one, must have been made on the main queue.
    for (auto& call : recorder->calls()) EXPECT_TRUE(call.onMain) << call.name;
}

TEST_F(FacadeSignalling, TheEndOfTheRetryWindowReportsReconnectErrorAndNothingFollows) {
    join();
    // A window of 3.0 fits only the first two-second tick, so exactly one reconnecting report
    // comes before the single error.
    visitor::currentCommunicator()->setRetryWindowForTesting(3.0);
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourReconnectError") == 1; }, 10s));
    EXPECT_EQ(recorder->count("tourReconnecting"), 1u);
    auto inits = guide->count("init");
    // 2500 ms is longer than one retry interval, so a timer still running would have sent at least
    // one more init.
    testsupport::pump(2500ms);
    EXPECT_EQ(guide->count("init"), inits);
    // Two calls in all: the one reconnecting report and the one reconnect error.
    EXPECT_EQ(recorder->calls().size(), 2u);
    // The facade keeps its signalling object until the application disconnects.
    auto communicator = visitor::currentCommunicator();
    ASSERT_TRUE(communicator);
    EXPECT_FALSE(communicator->hasSocket());
    EXPECT_FALSE(communicator->retry());
    ReroZurezVisitor::disconnect();
    EXPECT_TRUE(idle());
}

TEST_F(FacadeSignalling, ConnectAfterTheRetryWindowEndedStartsAFreshJoin) {
    join();
    auto spent = visitor::currentCommunicator();
    // A zero window ends at the first tick, which makes this communicator spent right away.
    spent->setRetryWindowForTesting(0.0);
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourReconnectError") == 1; }, 10s));
    // The application tries again without leaving first.
    auto inits = guide->count("init");
    ReroZurezVisitor::connect(AvailableTour("Tour", "Guide", host, "svc", {"tourData"}),
                              ConnectionConfig());
    auto fresh = visitor::currentCommunicator();
    ASSERT_TRUE(fresh);
    // A spent communicator must be replaced, not reused, or the new join would inherit its ended
    // window.
    EXPECT_NE(fresh, spent);
    EXPECT_TRUE(fresh->retry());
    EXPECT_TRUE(fresh->retryTimerRunning());
    // The old subscriptions must be replaced, not added to, so each name is still observed once.
    for (auto name : kFacadeNames)
        EXPECT_EQ(platform::NotificationCenter::defaultCenter().observationCount(name), 1u) << name;
    // It keeps asking the guide instead of giving up at its first tick.
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourReconnecting") >= 1; }, 10s));
    // The fresh join's first init plus at least one retry tick adds two inits.
    EXPECT_TRUE(waitFor([&] { return guide->count("init") >= inits + 2; }, 5s));
    EXPECT_EQ(recorder->count("tourReconnectError"), 1u);
    EXPECT_FALSE(spent->hasSocket());
}

// A stop from the guide must end the tour once, without a later tick reporting it again or
// restarting the join.
TEST_F(FacadeSignalling, TheGuidesStopEndsTheTourOnceAndLeavesTheFacadeIdle) {
    join();
    guide->send({{"type", "stop"}});
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourStopped") == 1; }, 5s));
    testsupport::pump(300ms);
    EXPECT_EQ(recorder->count("tourStopped"), 1u);
    EXPECT_TRUE(recorder->calls().back().onMain);
    EXPECT_TRUE(idle());
    auto inits = guide->count("init");
    testsupport::pump(2500ms);
    EXPECT_EQ(guide->count("init"), inits);  // no retry after the stop
    ReroZurezVisitor::disconnect();          // harmless when idle
}

TEST_F(FacadeSignalling, DatagramsFromAnyOtherHostAreIgnored) {
    join();
    // The intruder guide sits on the second loopback host, so its address differs from the real
    // guide's in host, not just port.
    auto intruder = ScriptedGuide::bind(testsupport::uniqueLoopbackHost(1), 3001);
    auto visitorAddress = guide->lastSender();
    auto socket = platform::UdpSocket::create(std::weak_ptr<platform::UdpSocketDelegate>());
    // The test expects bind to return a falsy result on success; port 0 lets the system choose the
    // port.
    ASSERT_FALSE(socket->bind(testsupport::uniqueLoopbackHost(1), 0));
    for (auto type : {"stop", "init", "offer", "start"})
        socket->send(*visitor::signal_message::encode({{"type", type}, {"message", "v=0"}}),
                     visitorAddress, -1, 0);
    testsupport::pump(500ms);
    EXPECT_EQ(recorder->count("tourStopped"), 0u);
    // An offer from the foreign host must not create a peer connection.
    EXPECT_TRUE(visitor::currentCommunicator()->peers().empty());
    guide->send({{"type", "stop"}});  // the guide itself still can
    EXPECT_TRUE(waitFor([&] { return recorder->count("tourStopped") == 1; }, 5s));
}

namespace {

// Scans /proc/self/status for the Threads: field; where it is missing both readings are -1, and
// the thread check below passes without measuring anything.
long threadsNow() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "Threads:" && status >> value) return value;
    }
    return -1;
}

}  // namespace

// Offers from the guide's host (another port, as a guide may answer from any) that no connection
// can use: none leaves a peer, its connection or its threads behind, and the guide still stops
// the tour.
TEST_F(FacadeSignalling, WrongOffersFromTheGuidesHostLeaveNoPeerBehind) {
    join();
    auto communicator = visitor::currentCommunicator();
    ASSERT_TRUE(communicator);
    // Taken after the join, so the later bound of threadsBefore + 4 counts only threads the offers
    // could have started.
    const long threadsBefore = threadsNow();
    // A minimal session header with no media section, which the offers below extend step by step.
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    const std::string audio =
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
        "a=sendrecv\r\na=rtpmap:111 OPUS/48000/2\r\n";
    const std::vector<Json> offers = {
        {{"type", "offer"}, {"message", ""}},
        {{"type", "offer"}},
        {{"type", "offer"}, {"message", "hello"}},
        {{"type", "offer"}, {"message", head}},                      // no media
        {{"type", "offer"}, {"message", head + "m=audio 9 RTP/AVP 96\r\na=mid:0\r\n"}},  // no codec
        // Passes the checks made before a connection exists, then fails on it (no ICE
        // credentials, no fingerprint).
        {{"type", "offer"}, {"message", head + audio}},
    };
    // Bound to the guide's own host on a system-chosen port, so these offers pass the host check
    // that foreign datagrams fail.
    auto socket = platform::UdpSocket::create(std::weak_ptr<platform::UdpSocketDelegate>());
    ASSERT_FALSE(socket->bind(host, 0));
    const auto visitorAddress = guide->lastSender();
    // 20 rounds of 6 offers send 120 datagrams, with 20 ms between rounds so the main queue can
    // handle each batch.
    for (int round = 0; round < 20; ++round) {
        for (const auto& offer : offers)
            socket->send(*visitor::signal_message::encode(offer), visitorAddress, -1, 0);
        testsupport::pump(20ms);
    }
    EXPECT_TRUE(waitFor([&] { return communicator->peers().empty(); }, 10s))
        << communicator->peers().size() << " peers left";
    // Closed connections end their threads; a few of the stack's own may stay.
    EXPECT_TRUE(waitFor([&] { return threadsNow() <= threadsBefore + 4; }, 10s))
        << threadsNow() << " threads, " << threadsBefore << " before";
    guide->send({{"type", "stop"}});
    EXPECT_TRUE(waitFor([&] { return recorder->count("tourStopped") == 1; }, 5s));
}

TEST_F(FacadeSignalling, TheSignallingSocketAsksForMoreThanTheDefaultReceiveBuffer) {
    join();
    auto fresh = platform::UdpSocket::create(std::weak_ptr<platform::UdpSocketDelegate>());
    // A socket bound with default options gives the baseline receive buffer that the signalling
    // socket must exceed.
    ASSERT_FALSE(fresh->bind(0));
    auto socket = visitor::currentCommunicator()->udpSocket();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->receiveBufferSize() && fresh->receiveBufferSize());
    EXPECT_GT(*socket->receiveBufferSize(), *fresh->receiveBufferSize());
}

TEST_F(FacadeSignalling, MalformedDatagramsChangeNothing) {
    join();
    // 32 << 20 is 33,554,432 spaces, which gzip shrinks to a small datagram that expands to 32 MiB
    // when decompressed.
    std::string bomb = *platform::gzip::compress(std::string(32 << 20, ' '));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not gzip", R"({"type":"stop"})"},
        {"gzip of non-JSON", *platform::gzip::compress("stop")},
        {"gzip of a JSON array", *platform::gzip::compress(R"(["stop"])")},
        {"no type", *visitor::signal_message::encode({{"kind", "stop"}})},
        {"type not a string", *visitor::signal_message::encode({{"type", 5}})},
        {"upper case", *visitor::signal_message::encode({{"type", "STOP"}})},
        {"unknown type", *visitor::signal_message::encode({{"type", "hello"}})},
        {"bomb", bomb},
        {"answer without a peer", *visitor::signal_message::encode({{"type", "answer"}, {"message", "v=0"}})},
        {"candidate without a peer", *visitor::signal_message::encode({{"type", "candidate"}, {"sdp", "x"}})},
    };
    // All ten cases come from the guide's real address, so each is rejected by content rather than
    // by sender.
    for (auto& c : cases) guide->sendRaw(c.bytes);
    testsupport::pump(500ms);
    EXPECT_EQ(recorder->count("tourStopped"), 0u);
    auto communicator = visitor::currentCommunicator();
    ASSERT_TRUE(communicator);
    // None of the malformed datagrams may close the signalling socket or end the join.
    EXPECT_TRUE(communicator->hasSocket());
    EXPECT_TRUE(communicator->peers().empty());
    guide->send({{"type", "stop"}});
    EXPECT_TRUE(waitFor([&] { return recorder->count("tourStopped") == 1; }, 5s));
}

TEST_F(FacadeSignalling, ConnectTwiceKeepsOneCommunicatorAndOneSubscriptionPerName) {
    join();
    auto first = visitor::currentCommunicator();
    // A second connect while joined keeps the same communicator instead of starting another one.
    join();
    EXPECT_EQ(visitor::currentCommunicator(), first);
    for (auto name : kFacadeNames)
        EXPECT_EQ(platform::NotificationCenter::defaultCenter().observationCount(name), 1u) << name;
    EXPECT_TRUE(first->retryTimerRunning());
    ReroZurezVisitor::disconnect();
    // A second disconnect on an idle facade must do nothing.
    ReroZurezVisitor::disconnect();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(first->retryTimerRunning());
    EXPECT_FALSE(first->hasSocket());
}

TEST_F(FacadeSignalling, ASocketThatCannotBeOpenedReportsStoppedBeforeConnectReturns) {
    join();  // a join in progress whose new socket fails
    // The join already in progress is replaced by a connect whose socket bind fails with too many
    // open files.
    platform::UdpSocket::failNextBindForTesting(std::make_error_code(std::errc::too_many_files_open));
    ReroZurezVisitor::connect(AvailableTour("", "", host, "", {}), ConnectionConfig());
    // Checked without waiting: the stop must be reported synchronously, before connect returns.
    ASSERT_EQ(recorder->count("tourStopped"), 1u);
    for (auto& call : recorder->calls())
        if (call.name == "tourStopped") { EXPECT_EQ(call.thread, std::this_thread::get_id()); }
    EXPECT_TRUE(idle());
    auto inits = guide->count("init");
    testsupport::pump(2500ms);
    EXPECT_EQ(guide->count("init"), inits);
}

// Runs without the fixture, so no delegate is set and no guide exists; each accessor must report
// nothing.
TEST(FacadeIdle, OperationsWithoutATourDoNothing) {
    ReroZurezVisitor::disconnect();
    EXPECT_FALSE(ReroZurezVisitor::tourAudioMute());
    ReroZurezVisitor::setTourAudioMute(true);
    EXPECT_FALSE(ReroZurezVisitor::tourAudioMute());
    EXPECT_FALSE(ReroZurezVisitor::activeTour());
    EXPECT_FALSE(ReroZurezVisitor::currentTourSlide());
}

TEST_F(FacadeSignalling, LeavingBeforeAQueuedJoinStepRunsLeavesNothingJoined) {
    join();
    // The tour arrives and queues the join step on the main queue, which this thread runs ...
    visitor::handleDataReceived(
        Json{{"name", "tourData"}, {"index", 0}, {"total", 1}, {"chunk", R"({"id":"t1"})"}}.dump());
    // The tour is visible before the queued step runs.
    EXPECT_TRUE(ReroZurezVisitor::activeTour());
    // ... but the application leaves before the step runs.
    ReroZurezVisitor::disconnect();
    // Pumping runs the queued step after the disconnect, and that step must find nothing to join.
    testsupport::pump(300ms);
    EXPECT_EQ(recorder->count("tourConnected"), 0u);
    EXPECT_FALSE(ReroZurezVisitor::activeTour());
    EXPECT_FALSE(visitor::facadeState().hasJoinedTour);

    // The next join is not mistaken for a joined one: its tour joins it.
    join();
    visitor::handleDataReceived(
        Json{{"name", "tourData"}, {"index", 0}, {"total", 1}, {"chunk", R"({"id":"t2"})"}}.dump());
    ASSERT_TRUE(waitFor([&] { return recorder->count("tourConnected") == 1; }, 5s));
    EXPECT_EQ(recorder->tours().front().id, "t2");
}
