/*
 * Checks findTourDate, which picks one date for a moment, and datesEntry, which moves a date onto
 * a given day. Both tests pin the zone to Europe/Berlin, so the local times below stand for fixed
 * instants.
 */
#include "records/tour_json.h"

#include <gtest/gtest.h>

#include "platform/text/calendar.h"
#include "platform/text/time_zone_guard.h"

namespace {

using testsupport::TimeZoneGuard;
using visitor::tour_json::datesEntry;
using visitor::tour_json::findTourDate;

TourDate::Date at(double seconds) { return TourDate::Date(std::chrono::duration<double>(seconds)); }

// Expected: the last date in range by list position, else the first date, else nothing for an
// empty list. In "the later of two wins" oneOff and daily both match, so daily (3) wins; reversed,
// oneOff (2) does.
TEST(TourJson, FindTourDatePrefersTheLastDateInRangeElseTheFirst) {
    TimeZoneGuard zone("Europe/Berlin");
    const double m = TourDate::tourDateMargin;
    const double now = TimeZoneGuard::local(2026, 3, 10, 12, 0);
    const TourDate before(1, at(now - 3600), at(now), TourFrequency::none);
    // Shifted by m, its window is (now - 60, now + 60), which holds now.
    const TourDate oneOff(2, at(now - m - 60), at(now - m + 60), TourFrequency::none);
    const TourDate daily(3, at(TimeZoneGuard::local(2026, 1, 1, 11, 0)),
                         at(TimeZoneGuard::local(2026, 1, 1, 13, 0)), TourFrequency::daily);
    const TourDate weeklyOtherDay(4, at(TimeZoneGuard::local(2026, 3, 9, 11, 0)),
                                  at(TimeZoneGuard::local(2026, 3, 9, 13, 0)),
                                  TourFrequency::weekly);
    const TourDate yearly(5, at(now), at(now + 60), TourFrequency::yearly);
    struct Case {
        const char* name;
        std::vector<TourDate> dates;
        std::int64_t expectedId;  // 0: none
    } cases[] = {
        {"empty", {}, 0},
        {"none in range", {yearly, weeklyOtherDay, before}, 5},
        {"one in range", {before, oneOff, yearly}, 2},
        {"the later of two wins", {oneOff, before, daily}, 3},
        {"the later of two wins, reversed", {daily, oneOff, before}, 2},
    };
    for (const auto& c : cases) {
        const auto found = findTourDate(c.dates, at(now));
        EXPECT_EQ(found ? found->id : 0, c.expectedId) << c.name;
    }
}

TEST(TourJson, DatesEntryMovesStartAndEndEachToTheGivenDay) {
    TimeZoneGuard zone("Europe/Berlin");
    // An occurrence over midnight in winter, written on a summer day: each end keeps its own
    // wall-clock time on that day, whatever the frequency.
    const TourDate date(9, at(TimeZoneGuard::local(2026, 1, 5, 22, 15, 0.5)),
                        at(TimeZoneGuard::local(2026, 1, 6, 1, 30)), TourFrequency::none);
    // The end's 01:30 therefore lands before the start's 22:15 on July 20, and the start's half
    // second is dropped.
    const auto entry = datesEntry(date, at(TimeZoneGuard::local(2026, 7, 20, 9, 0)));
    const nlohmann::json expected = {{"start", TimeZoneGuard::local(2026, 7, 20, 22, 15)},
                                     {"end", TimeZoneGuard::local(2026, 7, 20, 1, 30)}};
    EXPECT_EQ(entry, nlohmann::json::array({expected}));
}

}  // namespace
