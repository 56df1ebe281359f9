/*
 * Tests three calendar rules under a fixed Berlin time zone. `setForToday` moves a date's time of
 * day onto another day. `isWithinTime` is a daily window, and `isWithinDay` is a weekly one. Each
 * test builds its instants with `local`, which turns wall-clock fields into seconds since 1970 in
 * the zone the fixture sets. Cases around the two clock changes check that the rules compare
 * wall-clock times rather than fixed offsets in seconds. Dates without calendar components, such
 * as NaN, infinities and ±1e300, must be left alone or rejected.
 */
#include "platform/text/calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/text/time_zone_guard.h"

namespace {

namespace calendar = platform::calendar;
using testsupport::TimeZoneGuard;

// Berlin: daylight-saving time begins 2026-03-29 02:00 and ends 2026-10-25 03:00.
class CalendarTest : public testing::Test {
protected:
    // The guard is a member, so the zone is set before each test body computes its times and is
    // restored when the fixture is destroyed.
    TimeZoneGuard zone_{"Europe/Berlin"};
    // `local` adds the seconds after mktime, so fractions such as 15.75 survive into the instant.
    static double local(int y, int mo, int d, int h, int mi, double s = 0) {
        return TimeZoneGuard::local(y, mo, d, h, mi, s);
    }
};

// The result has the wall-clock time of `date` and the calendar day of `today`, truncated to the
// whole second. For example, 14:30:15.75 on 10 January onto 20 February 08:00 gives 20 February
// 14:30:15. Across a clock change the hour stays 14:30, so the result is not the old instant plus
// whole days.
TEST_F(CalendarTest, SetForTodayKeepsTheWallClockTimeToTheWholeSecond) {
    struct Case {
        const char* name;
        double date, today, expected;
    } cases[] = {
        {"fraction dropped", local(2026, 1, 10, 14, 30, 15.75), local(2026, 2, 20, 8, 0),
         local(2026, 2, 20, 14, 30, 15)},
        {"winter time onto a summer day", local(2026, 1, 10, 14, 30, 15),
         local(2026, 7, 20, 23, 59), local(2026, 7, 20, 14, 30, 15)},
        {"summer time onto a winter day", local(2026, 7, 1, 23, 30), local(2026, 12, 1, 0, 10),
         local(2026, 12, 1, 23, 30)},
        {"onto the day the clocks go forward", local(2026, 1, 5, 18, 0), local(2026, 3, 29, 1, 0),
         local(2026, 3, 29, 18, 0)},
        {"from a later year backwards", local(2030, 5, 5, 6, 7, 8), local(2026, 4, 1, 12, 0),
         local(2026, 4, 1, 6, 7, 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::setForToday(c.date, c.today), c.expected) << c.name;
    }
}

TEST_F(CalendarTest, SetForTodayLeavesADateWithoutComponentsAlone) {
    // A NaN date has no components, so it comes back unchanged rather than being moved.
    EXPECT_TRUE(std::isnan(calendar::setForToday(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(calendar::setForToday(1e300), 1e300);
    // When `today` cannot be split into a day, the date is also returned unchanged.
    EXPECT_EQ(calendar::setForToday(local(2026, 1, 1, 9, 0), 1e300), local(2026, 1, 1, 9, 0));
}

// Only the time of day counts. The window includes start and excludes everything after one minute
// before end: 16:59:00 is in, but 16:59:00.5 is out. The dates of start and end do not limit the
// window, so a day before the first occurrence still matches.
TEST_F(CalendarTest, DailyWindowRunsFromStartToOneMinuteBeforeEnd) {
    const double start = local(2026, 3, 2, 9, 0);
    const double end = local(2026, 3, 2, 17, 0);
    const double midnightEnd = local(2026, 3, 3, 0, 0);
    const double lateStart = local(2026, 3, 2, 22, 0);
    // End at 02:00 the next day, with a later start time, makes an overnight window. Both the late
    // evening and the early morning sides answer false.
    const double earlyEnd = local(2026, 3, 3, 2, 0);
    struct Case {
        const char* name;
        double tested, start, end;
        bool expected;
    } cases[] = {
        {"at the start", local(2026, 3, 10, 9, 0), start, end, true},
        {"a second before the start", local(2026, 3, 10, 8, 59, 59), start, end, false},
        {"one minute before the end", local(2026, 3, 10, 16, 59), start, end, true},
        {"a fraction after that", local(2026, 3, 10, 16, 59, 0.5), start, end, false},
        {"a second after that", local(2026, 3, 10, 16, 59, 1), start, end, false},
        {"at the end itself", local(2026, 3, 10, 17, 0), start, end, false},
        {"a day before the first occurrence", local(2026, 2, 1, 12, 0), start, end, true},
        {"end at midnight: until 23:59", local(2026, 3, 10, 23, 59), start, midnightEnd, true},
        {"end at midnight: not after", local(2026, 3, 10, 23, 59, 1), start, midnightEnd, false},
        {"end at midnight: midday", local(2026, 3, 10, 12, 0), start, midnightEnd, true},
        {"overnight: late evening", local(2026, 3, 10, 23, 0), lateStart, earlyEnd, false},
        {"overnight: early morning", local(2026, 3, 10, 1, 0), lateStart, earlyEnd, false},
        // The wall-clock window holds on the days the clocks change, in both directions.
        {"clocks forward: start", local(2026, 3, 29, 9, 0), start, end, true},
        {"clocks forward: before start", local(2026, 3, 29, 8, 59), start, end, false},
        {"clocks forward: last minute", local(2026, 3, 29, 16, 59), start, end, true},
        {"clocks back: start", local(2026, 10, 25, 9, 0), start, end, true},
        {"clocks back: after the window", local(2026, 10, 25, 17, 0), start, end, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::isWithinTime(c.tested, c.start, c.end), c.expected) << c.name;
    }
}

// The tested date must fall on the weekday of `start`, between the start and end times inclusive.
// So 17:00:00 matches, while 17:00:00.5 does not.
TEST_F(CalendarTest, WeeklyWindowNeedsTheStartsWeekdayAndItsTimesOfDay) {
    // Monday 09:00 to 17:00; unlike the daily rule the end is not moved.
    const double start = local(2026, 3, 2, 9, 0);
    const double end = local(2026, 3, 2, 17, 0);
    struct Case {
        const char* name;
        double tested;
        bool expected;
    } cases[] = {
        {"a later Monday", local(2026, 3, 16, 10, 0), true},
        {"Monday at the start", local(2026, 3, 16, 9, 0), true},
        {"Monday at the end", local(2026, 3, 16, 17, 0), true},
        {"Monday just after the end", local(2026, 3, 16, 17, 0, 0.5), false},
        {"Monday before the start", local(2026, 3, 16, 8, 0), false},
        {"Monday of another month", local(2026, 4, 6, 12, 0), true},
        {"Monday of an earlier year", local(2025, 12, 29, 12, 0), true},
        {"Tuesday inside the hours", local(2026, 3, 17, 10, 0), false},
        {"Sunday inside the hours", local(2026, 3, 15, 10, 0), false},
        {"Monday after the clocks went forward", local(2026, 3, 30, 9, 0), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::isWithinDay(c.tested, start, end), c.expected) << c.name;
    }
}

// Either a component-less tested date or a component-less bound makes both rules answer false.
TEST_F(CalendarTest, RulesAnswerFalseForDatesWithoutComponents) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double day = local(2026, 3, 2, 12, 0);
    EXPECT_FALSE(calendar::isWithinTime(nan, day - 3600, day + 3600));
    EXPECT_FALSE(calendar::isWithinTime(day, day - 3600, 1e300));
    EXPECT_FALSE(calendar::isWithinDay(day, -1e300, day + 3600));
    EXPECT_FALSE(calendar::isWithinDay(std::numeric_limits<double>::infinity(), day, day));
}

}  // namespace
