#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/signal_watch.h"
#include "platform/dispatch/timer.h"
#include "support/test_support.h"

using namespace std::chrono_literals;
using platform::MainLoop;

TEST(Dispatch, PostedWorkRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> offMain{false};
    std::thread other([&] {
        for (int i = 0; i < 5; ++i)
            MainLoop::post([&, i] {
                if (!MainLoop::isMainThread()) offMain = true;
                order.push_back(i);
            });
    });
    other.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(offMain);
}

TEST(Dispatch, TimerTicksOnTheMainLoopAndStopsWhenInvalidated) {
    std::atomic<int> ticks{0};
    std::atomic<bool> offMain{false};
    std::shared_ptr<platform::Timer> timer;
    // Scheduled from a thread that runs no loop of its own: ticks still come on the main loop.
    std::thread([&] {
        timer = platform::Timer::scheduledTimer(std::chrono::duration<double>(0.05),
                                                [&](platform::Timer&) {
                                                    if (!MainLoop::isMainThread()) offMain = true;
                                                    ++ticks;
                                                });
    }).join();
    ASSERT_TRUE(testsupport::waitFor([&] { return ticks >= 3; }, 5s));
    timer->invalidate();
    testsupport::pump(50ms);
    int after = ticks;
    testsupport::pump(200ms);
    EXPECT_EQ(ticks, after);
    EXPECT_FALSE(offMain);
    EXPECT_FALSE(timer->isValid());
}

TEST(Dispatch, ATimerWhoseLoopStalledTicksOnceWhenTheLoopResumes) {
    using Clock = std::chrono::steady_clock;
    constexpr auto interval = 100ms;
    std::vector<Clock::time_point> ticks;  // main thread only
    auto timer = platform::Timer::scheduledTimer(
        interval, [&](platform::Timer&) { ticks.push_back(Clock::now()); });
    ASSERT_TRUE(testsupport::waitFor([&] { return !ticks.empty(); }, 5s));
    // The main loop is busy for ten intervals.
    std::optional<Clock::time_point> resumed;
    MainLoop::post([&] {
        std::this_thread::sleep_for(10 * interval);
        resumed = Clock::now();
    });
    auto ticksSince = [&](Clock::time_point from, Clock::time_point to) {
        return std::count_if(ticks.begin(), ticks.end(),
                             [&](auto t) { return t >= from && t < to; });
    };
    // Until the timer has ticked past the first interval after the resumption.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return resumed && ticks.back() >= *resumed + interval; }, 10s));
    timer->invalidate();
    // Within one interval of the resumption: the tick that was due, and at most the next one of
    // the schedule. Making up the missed ticks would give about ten.
    EXPECT_LE(ticksSince(*resumed, *resumed + interval), 2);
}

TEST(Dispatch, InvalidatingReleasesWhatTheCallbackHolds) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    auto timer = platform::Timer::scheduledTimer(std::chrono::duration<double>(10.0),
                                                 [held](platform::Timer&) {});
    held.reset();
    EXPECT_FALSE(watch.expired());
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
}

TEST(Dispatch, DispatchAfterRunsOnceOnTheMainQueue) {
    std::atomic<int> runs{0};
    std::atomic<bool> onMain{false};
    auto start = std::chrono::steady_clock::now();
    std::thread([&] {
        platform::dispatchAfter(0.1, [&] {
            onMain = MainLoop::isMainThread();
            ++runs;
        });
    }).join();
    ASSERT_TRUE(testsupport::waitFor([&] { return runs == 1; }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(onMain);
    testsupport::pump(150ms);
    EXPECT_EQ(runs, 1);
}

TEST(Dispatch, SerialQueueRunsTasksInOrderOnOneThread) {
    platform::SerialQueue queue("test");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads.size(), 1u);
    bool inside = false;
    queue.sync([&] { queue.sync([&] { inside = queue.isCurrent(); }); });  // no deadlock
    EXPECT_TRUE(inside);
}

TEST(Dispatch, ASignalWatchHandsTheFirstSignalToTheMainLoopOnce) {
    std::vector<int> seen;
    bool offMain = false;
    {
        platform::SignalWatch watch({SIGUSR1, SIGUSR2}, [&](int signal) {
            if (!MainLoop::isMainThread()) offMain = true;
            seen.push_back(signal);
        });
        std::raise(SIGUSR2);
        std::raise(SIGUSR1);  // caught, and dropped
        ASSERT_TRUE(testsupport::waitFor([&] { return !seen.empty(); }));
        testsupport::pump(100ms);
    }
    EXPECT_EQ(seen, std::vector<int>{SIGUSR2});
    EXPECT_FALSE(offMain);
}

TEST(Dispatch, AGoneSignalWatchNeverCallsItsHandler) {
    // SIGURG is ignored by default, so the process survives it once the watch is gone.
    bool called = false;
    {
        platform::SignalWatch watch({SIGURG}, [&](int) { called = true; });
        std::raise(SIGURG);  // caught before the loop ran
    }
    std::raise(SIGURG);
    testsupport::pump(200ms);
    EXPECT_FALSE(called);

    // Gone while the signal's completion already waits in the loop's queue: two watches of one
    // signal complete together, and whichever handler runs first ends the other watch.
    int calls = 0;
    std::optional<platform::SignalWatch> first, second;
    first.emplace(std::initializer_list<int>{SIGURG}, [&](int) {
        ++calls;
        second.reset();
    });
    second.emplace(std::initializer_list<int>{SIGURG}, [&](int) {
        ++calls;
        first.reset();
    });
    std::raise(SIGURG);
    ASSERT_TRUE(testsupport::waitFor([&] { return calls > 0; }));
    testsupport::pump(200ms);
    EXPECT_EQ(calls, 1);
}
