/*
 * Implements the date rules on a fresh ICU default calendar for each call. Each rule turns its
 * dates into Components with components(), which fails for a date that is not finite or lies
 * beyond kLimitSeconds. It then uses compose() to put one date's hour, minute and second on
 * another date's calendar day, and compares the resulting seconds. Within one call the helpers
 * share a single calendar object, and each resets it with setTime first.
 */
#include "platform/text/calendar.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <unicode/calendar.h>

namespace platform::calendar {
namespace {

// Beyond about 273,000 years ICU's field arithmetic loses its footing; such dates have no
// components.
constexpr double kLimitSeconds = 8.64e12;

struct Components {
    std::int32_t year = 0, month = 0, day = 0, weekOfYear = 0;
    std::int32_t hour = 0, minute = 0, second = 0;
    std::int32_t weekday = 0, weekdayOrdinal = 0;
};

// Built afresh on every call so that a change of the default zone or locale takes effect at once.
std::unique_ptr<icu::Calendar> currentCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status)) return nullptr;
    return calendar;
}

bool inRange(double seconds) {
    return std::isfinite(seconds) && std::fabs(seconds) <= kLimitSeconds;
}

// ICU works in milliseconds, hence the factor 1000. status accumulates across the get() calls, so
// a failure in any of them gives nullopt.
std::optional<Components> components(icu::Calendar& calendar, double date) {
    if (!inRange(date)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date * 1000.0, status);
    Components c;
    c.year = calendar.get(UCAL_YEAR, status);
    c.month = calendar.get(UCAL_MONTH, status);
    c.day = calendar.get(UCAL_DATE, status);
    c.weekOfYear = calendar.get(UCAL_WEEK_OF_YEAR, status);
    c.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    c.minute = calendar.get(UCAL_MINUTE, status);
    c.second = calendar.get(UCAL_SECOND, status);
    c.weekday = calendar.get(UCAL_DAY_OF_WEEK, status);
    c.weekdayOrdinal = calendar.get(UCAL_DAY_OF_WEEK_IN_MONTH, status);
    if (U_FAILURE(status)) return std::nullopt;
    return c;
}

// The calendar day of `day` (which has components) at the time of day of `time`.
std::optional<double> compose(icu::Calendar& calendar, double day, const Components& time) {
    UErrorCode status = U_ZERO_ERROR;
    // The day is set first and the three time fields after it, with milliseconds zeroed. This
    // keeps the day and drops the fraction: a day at 12:34:56.7 with a time of 08:00:05 gives that
    // day at 08:00:05.000.
    calendar.setTime(day * 1000.0, status);
    calendar.set(UCAL_HOUR_OF_DAY, time.hour);
    calendar.set(UCAL_MINUTE, time.minute);
    calendar.set(UCAL_SECOND, time.second);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return millis / 1000.0;
}

std::optional<double> minuteEarlier(icu::Calendar& calendar, double date) {
    if (!inRange(date)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date * 1000.0, status);
    calendar.add(UCAL_MINUTE, -1, status);
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return millis / 1000.0;
}

}  // namespace

// Wall-clock seconds since the epoch as a double, with the fraction kept.
double now() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double setForToday(double date) { return setForToday(date, now()); }

double setForToday(double date, double today) {
    auto calendar = currentCalendar();
    if (!calendar) return date;
    const auto time = components(*calendar, date);
    // today's components are not used; the call only checks that today has components, and when it
    // has none the date comes back unchanged.
    if (!time || !components(*calendar, today)) return date;
    return compose(*calendar, today, *time).value_or(date);
}

bool isWithinTime(double tested, double start, double end) {
    auto calendar = currentCalendar();
    // The tested date's components are used only for this check, so a tested date without
    // components gives false.
    if (!calendar || !components(*calendar, tested)) return false;
    const auto startTime = components(*calendar, start);
    // For example, with start 09:00 and end 17:00 the end moves to 16:59:00. On the tested day the
    // window is then 09:00:00 to 16:59:00, and 16:59:30 falls outside it.
    const auto movedEnd = minuteEarlier(*calendar, end);
    if (!startTime || !movedEnd) return false;
    const auto endTime = components(*calendar, *movedEnd);
    if (!endTime) return false;
    const auto s = compose(*calendar, tested, *startTime);
    const auto e = compose(*calendar, tested, *endTime);
    return s && e && *s <= tested && tested <= *e;
}

bool isWithinDay(double tested, double start, double end) {
    auto calendar = currentCalendar();
    if (!calendar) return false;
    const auto day = components(*calendar, tested);
    const auto startTime = components(*calendar, start);
    const auto endTime = components(*calendar, end);
    if (!day || !startTime || !endTime) return false;
    // Only the weekday of start and tested must match; the end's weekday is not compared, only its
    // time of day.
    if (startTime->weekday != day->weekday) return false;
    const auto s = compose(*calendar, tested, *startTime);
    const auto e = compose(*calendar, tested, *endTime);
    return s && e && *s <= tested && tested <= *e;
}

}  // namespace platform::calendar
