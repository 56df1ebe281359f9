/*
 * Drives IceStateTracker through scripted steps and checks what it reports at each one. A step
 * feeds a webrtcbin state, a silence check with the last packet's time, or a stopped media chain,
 * at an offset from one common start. The tracker's returned vector must equal the expected one,
 * where an empty vector means nothing is reported. The cases cover Connected always preceding
 * Completed, repeats being dropped, silence turning into Disconnected and then Failed, traffic
 * reconnecting, and Failed and Closed being final except that Closed still follows Failed.
 */
#include "platform/webrtc/ice_state_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::webrtc::detail {
namespace {

using S = IceConnectionState;
using Clock = IceStateTracker::Clock;
using std::chrono::milliseconds;

// One step: a state from webrtcbin, a silence check, or a media chain that stopped, at a time (ms
// from start), with the time the last packet arrived for checks.
struct Step {
    // Kind chooses which tracker method the step calls. state is read only for Stack and
    // lastPacketMs only for Tick.
    enum Kind { Stack, Tick, Broken } kind;
    int atMs;
    S state = S::New;  // Stack
    int lastPacketMs = 0;  // Tick
    std::vector<S> expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// These helpers fill whichever field their kind does not read with a default, so each case line
// gives only what matters.
Step stack(int at, S state, std::vector<S> expected) { return {Step::Stack, at, state, 0, expected}; }
Step tick(int at, int lastPacket, std::vector<S> expected) {
    return {Step::Tick, at, S::New, lastPacket, expected};
}
Step broken(int at, std::vector<S> expected) { return {Step::Broken, at, S::New, 0, expected}; }

class IceStateTrackerTest : public ::testing::TestWithParam<Case> {};

TEST_P(IceStateTrackerTest, ReportsStandardSequence) {
    IceStateTracker tracker;
    // Every step time and last-packet time is an offset in milliseconds from this single time
    // point.
    const auto start = Clock::now();
    int index = 0;
    for (const auto& step : GetParam().steps) {
        const auto at = start + milliseconds(step.atMs);
        // A Broken step passes no time at all: onBroken takes none.
        auto out = step.kind == Step::Stack  ? tracker.onStackState(step.state, at)
                   : step.kind == Step::Tick ? tracker.onTick(at, start + milliseconds(step.lastPacketMs))
                                             : tracker.onBroken();
        // The step index in the message locates the first mismatching step within a case.
        EXPECT_EQ(out, step.expected) << "step " << index;
        ++index;
    }
}

// Worked numbers from the cases. After Connected at 0, silence of 500 ms reports nothing, 3100 ms
// reports Disconnected, 7500 ms nothing more, and 10000 ms Failed. When Connected comes at 5000
// with the last packet at 0, silence counts from 5000. So a tick at 6000 reports nothing, while
// one at 8100 reports Disconnected. A tick at 4000 with a packet at 3900 reconnects. A stopped
// chain reports Disconnected and Failed together, or only Failed if silence already reported
// Disconnected.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IceStateTrackerTest,
    ::testing::Values(
        Case{"CompletedAloneReportsConnectedFirst",
             {stack(0, S::Checking, {S::Checking}), stack(10, S::Completed, {S::Connected, S::Completed}),
              stack(20, S::Completed, {})}},
        Case{"ConnectedThenCompleted",
             {stack(0, S::Connected, {S::Connected}), stack(10, S::Completed, {S::Completed})}},
        Case{"SilenceDisconnectsThenFails",
             {stack(0, S::Completed, {S::Connected, S::Completed}), tick(2000, 1500, {}),
              tick(4600, 1500, {S::Disconnected}), tick(9000, 1500, {}),
              tick(11500, 1500, {S::Failed}), tick(20000, 1500, {}),
              stack(21000, S::Completed, {})}},
        Case{"TrafficResumingReconnects",
             {stack(0, S::Connected, {S::Connected}), tick(3500, 400, {S::Disconnected}),
              tick(4000, 3900, {S::Connected}), tick(5000, 4900, {})}},
        Case{"SilenceCountsFromEstablishmentNotFromStart",
             {stack(5000, S::Connected, {S::Connected}), tick(6000, 0, {}),
              tick(8100, 0, {S::Disconnected})}},
        Case{"NoChecksBeforeConnection",
             {stack(0, S::Checking, {S::Checking}), tick(30000, 0, {})}},
        Case{"StackFailureIsFinal",
             {stack(0, S::Checking, {S::Checking}), stack(100, S::Failed, {S::Failed}),
              stack(200, S::Connected, {}), stack(300, S::Closed, {S::Closed})}},
        // A stopped chain is a lost connection, reported as one that fell silent for good.
        Case{"StoppedMediaDisconnectsAndFailsAtOnce",
             {stack(0, S::Completed, {S::Connected, S::Completed}),
              broken(100, {S::Disconnected, S::Failed}), broken(200, {}), tick(20000, 0, {}),
              stack(21000, S::Connected, {}), stack(22000, S::Closed, {S::Closed})}},
        Case{"StoppedMediaWhileChecking",
             {stack(0, S::Checking, {S::Checking}), broken(100, {S::Disconnected, S::Failed})}},
        Case{"StoppedMediaAfterSilenceFailedIsNotReportedAgain",
             {stack(0, S::Connected, {S::Connected}), tick(3500, 0, {S::Disconnected}),
              broken(3600, {S::Failed}), tick(20000, 0, {})}},
        Case{"StoppedMediaAfterCloseIsNotReported",
             {stack(0, S::Connected, {S::Connected}), stack(10, S::Closed, {S::Closed}),
              broken(20, {})}},
        Case{"ClosedIsFinal",
             {stack(0, S::Connected, {S::Connected}), stack(10, S::Closed, {S::Closed}),
              tick(20000, 0, {}), stack(30000, S::Completed, {})}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::webrtc::detail
