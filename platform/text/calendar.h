#pragma once

// Date rules on the user's current calendar: ICU's default calendar, with the process's default
// time zone and locale at the time of the call. A date is seconds since 1970-01-01 00:00:00 UTC
// whose fraction counts.
//
// Every rule takes the calendar components year, month, day, week of year, hour, minute, second,
// weekday and weekday ordinal of its dates. After a rule swaps some of them for another date's, the
// set no longer agrees with itself (the week of year and weekday may belong to the old day). Such a
// set is resolved the same way everywhere: the calendar day wins and the rule's time of day (hour,
// minute, whole second) is placed on it. A date too far out for the calendar (or not finite) has
// no components; each rule says what it answers then.
namespace platform::calendar {

double now();

// The date's time of day, to the whole second, on the current day; the date itself when either
// has no components.
double setForToday(double date);
double setForToday(double date, double today);

// The daily rule: on the tested date's day, from the start's time of day to the time of day one
// minute before the end (the end moved back by calendar arithmetic), both included. False when a
// date has no components.
bool isWithinTime(double tested, double start, double end);

// The weekly rule: the tested date falls on the start's weekday, and on that day lies between the
// start's and the end's times of day, both included. False when a date has no components.
bool isWithinDay(double tested, double start, double end);

}  // namespace platform::calendar
