/*
 * Checks how tour dates are read, written and matched against a moment. Raw frequency numbers map
 * to cases and back, while TourDate::parse turns unknown or wrongly typed input into defaults and
 * never fails. toJSON writes only start and end, and parseDates keeps the input order. isInRange
 * is tested for one-off dates, whose window is shifted by tourDateMargin seconds, and for
 * repeating ones under a zone pinned by TimeZoneGuard.
 */
#include "Visitor/tour_date.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <unordered_set>

#include "platform/text/time_zone_guard.h"

namespace {

using nlohmann::json;
using testsupport::TimeZoneGuard;

// Builds a Date from seconds since the epoch held as a double, and seconds reads it back, so
// at(10.5) yields exactly 10.5 and the tests can compare with ==.
TourDate::Date at(double seconds) { return TourDate::Date(std::chrono::duration<double>(seconds)); }
double seconds(TourDate::Date date) { return date.time_since_epoch().count(); }

// Only 0 to 4 name a case; anything else, down to the smallest int64, gives nullopt, and rawValue
// is checked only for the mapped cases.
TEST(TourFrequency, RawValuesMapToCasesAndBack) {
    const std::pair<std::int64_t, std::optional<TourFrequency>> cases[] = {
        {0, TourFrequency::none},   {1, TourFrequency::daily},   {2, TourFrequency::weekly},
        {3, TourFrequency::monthly}, {4, TourFrequency::yearly}, {5, std::nullopt},
        {-1, std::nullopt},          {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto& [raw, frequency] : cases) {
        EXPECT_EQ(tourFrequencyFromRawValue(raw), frequency) << raw;
        if (frequency) { EXPECT_EQ(rawValue(*frequency), raw); }
    }
    std::unordered_set<TourFrequency> set = {TourFrequency::daily, TourFrequency::daily};
    EXPECT_EQ(set.size(), 1u);
}

// Unlike tourFrequencyFromRawValue, parsing never yields an empty frequency: an unknown number, a
// string, a number too large for an integer, or a missing key each read as none.
TEST(TourDate, ParsesFieldsAndReadsUnknownFrequenciesAsNone) {
    const std::pair<const char*, TourFrequency> cases[] = {
        {R"({"frequency": 1})", TourFrequency::daily},
        {R"({"frequency": 4})", TourFrequency::yearly},
        {R"({"frequency": 7})", TourFrequency::none},
        {R"({"frequency": -1})", TourFrequency::none},
        {R"({"frequency": "2"})", TourFrequency::none},
        {R"({"frequency": 1e300})", TourFrequency::none},
        {R"({})", TourFrequency::none},
    };
    for (const auto& [text, frequency] : cases) {
        EXPECT_EQ(TourDate::parse(json::parse(text)).frequency, frequency) << text;
    }

    const auto date =
        TourDate::parse(json::parse(R"({"id":5,"start":10.5,"end":20,"frequency":2})"));
    EXPECT_EQ(date.id, 5);
    EXPECT_EQ(seconds(date.start), 10.5);
    EXPECT_EQ(seconds(date.end), 20.0);
    EXPECT_EQ(date.tourDateMargin, 900000.0);

    // Input that is not an object, or fields of the wrong type, give id 0 and start and end at the
    // epoch.
    for (const char* text : {"null", "[1]", "\"x\"", R"({"start":"10","end":null,"id":"5"})"}) {
        const auto empty = TourDate::parse(json::parse(text));
        EXPECT_EQ(empty.id, 0) << text;
        EXPECT_EQ(seconds(empty.start), 0.0) << text;
        EXPECT_EQ(seconds(empty.end), 0.0) << text;
    }
}

// Only start and end are written, and end comes out as a float though the input held the integer
// 20; reading the result back loses the id and the frequency.
TEST(TourDate, WritesOnlyStartAndEndWithTheirFractions) {
    const auto date =
        TourDate::parse(json::parse(R"({"id":5,"start":10.5,"end":20,"frequency":1})"));
    const auto written = date.toJSON();
    EXPECT_EQ(written, (json{{"start", 10.5}, {"end", 20.0}}));
    EXPECT_TRUE(written["end"].is_number_float());

    const auto back = TourDate::parse(json::parse(written.dump()));
    EXPECT_EQ(back.id, 0);
    EXPECT_EQ(back.frequency, TourFrequency::none);
    EXPECT_EQ(seconds(back.start), 10.5);
}

// Dates stay in array order and are not sorted by start; the non-object "x" keeps its slot as a
// default date with id 0, and input that is not an array gives no dates.
TEST(TourDate, ParseDatesKeepsArrayOrder) {
    const auto dates = TourDate::parseDates(
        json::parse(R"([{"id":3,"start":300},{"id":1,"start":100},"x",{"id":2,"start":200}])"));
    ASSERT_EQ(dates.size(), 4u);
    EXPECT_EQ(dates[0].id, 3);
    EXPECT_EQ(dates[1].id, 1);
    EXPECT_EQ(dates[2].id, 0);
    EXPECT_EQ(dates[3].id, 2);
    for (const char* text : {"{}", "null", "5", "[]"}) {
        EXPECT_TRUE(TourDate::parseDates(json::parse(text)).empty()) << text;
    }
}

// With s = 1,000,000, e = 1,003,600 and m = 900,000 the window is the open interval (1,900,000,
// 1,903,600): both ends are excluded, the occurrence itself lies outside, and NaN is never in
// range.
TEST(TourDate, OneOffWindowIsTheOccurrenceShiftedByTheMarginInSeconds) {
    const double s = 1'000'000.0, e = 1'003'600.0, m = 900'000.0;
    const TourDate date(1, at(s), at(e), TourFrequency::none);
    const std::pair<double, bool> cases[] = {
        {s, false},               // the occurrence itself is not in the window
        {(s + e) / 2, false},
        {e, false},
        {s + m, false},           // strict
        {s + m + 0.001, true},
        {(s + e) / 2 + m, true},
        {e + m - 0.001, true},
        {e + m, false},           // strict
        {e + m + 1, false},
        {s + 900.0 + 1, false},   // the margin is not 900 seconds
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const auto& [t, expected] : cases) {
        EXPECT_EQ(date.isInRange(at(t)), expected) << std::fixed << t - s;
    }
}

// Daily matches noon on any later day and weekly only on the same weekday; daily ends a minute
// early, so 16:59:30 misses, and the monthly and yearly cases expect false even at the start
// itself.
TEST(TourDate, RepeatingWindowsFollowTheirFrequency) {
    TimeZoneGuard zone("Europe/Berlin");
    // Monday 2026-03-02, 09:00 to 17:00.
    const auto start = at(TimeZoneGuard::local(2026, 3, 2, 9, 0));
    const auto end = at(TimeZoneGuard::local(2026, 3, 2, 17, 0));
    const auto mondayNoon = at(TimeZoneGuard::local(2026, 3, 9, 12, 0));
    const auto tuesdayNoon = at(TimeZoneGuard::local(2026, 3, 10, 12, 0));
    const auto mondayLastMinute = at(TimeZoneGuard::local(2026, 3, 9, 16, 59, 30));
    struct Case {
        TourFrequency frequency;
        TourDate::Date tested;
        bool expected;
    } cases[] = {
        {TourFrequency::daily, mondayNoon, true},
        {TourFrequency::daily, tuesdayNoon, true},
        {TourFrequency::daily, mondayLastMinute, false},  // end moved back a minute
        {TourFrequency::weekly, mondayNoon, true},
        {TourFrequency::weekly, tuesdayNoon, false},
        {TourFrequency::weekly, mondayLastMinute, true},  // end not moved
        {TourFrequency::monthly, start, false},
        {TourFrequency::monthly, at(TimeZoneGuard::local(2026, 4, 2, 12, 0)), false},
        {TourFrequency::yearly, start, false},
        {TourFrequency::yearly, at(TimeZoneGuard::local(2027, 3, 2, 12, 0)), false},
    };
    for (const auto& c : cases) {
        const TourDate date(1, start, end, c.frequency);
        EXPECT_EQ(date.isInRange(c.tested), c.expected)
            << rawValue(c.frequency) << " at " << std::fixed << seconds(c.tested);
    }
}

}  // namespace
