/*
 * Reads and writes TourDate records, whose start and end are held as Date values and written as
 * seconds, and decides by frequency whether a moment falls within a date.
 */
#include "Visitor/tour_date.h"

#include "platform/json/lenient.h"
#include "platform/text/calendar.h"
#include "records/tour_json.h"

namespace lenient = platform::json;
using visitor::tour_json::fromSeconds;
using visitor::tour_json::toSeconds;

// Raw values 0 to 4 map onto the enum. Anything else gives nullopt, which parse turns into none.
std::optional<TourFrequency> tourFrequencyFromRawValue(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > 4) return std::nullopt;
    return static_cast<TourFrequency>(rawValue);
}

TourDate::TourDate(std::int64_t id, Date start, Date end, TourFrequency frequency)
    : id(id), start(start), end(end), frequency(frequency) {}

TourDate TourDate::parse(const nlohmann::json& json) {
    TourDate date;
    date.id = lenient::int64(json, "id");
    date.start = fromSeconds(lenient::number(json, "start"));
    date.end = fromSeconds(lenient::number(json, "end"));
    date.frequency =
        tourFrequencyFromRawValue(lenient::int64(json, "frequency")).value_or(TourFrequency::none);
    return date;
}

std::vector<TourDate> TourDate::parseDates(const nlohmann::json& json) {
    std::vector<TourDate> dates;
    if (!json.is_array()) return dates;
    dates.reserve(json.size());
    for (const auto& element : json) dates.push_back(parse(element));
    return dates;
}

// Writes only start and end, so a round trip resets id to whatever the lenient reader gives for a
// missing key and resets frequency to none.
nlohmann::json TourDate::toJSON() const {
    return nlohmann::json::object({{"start", toSeconds(start)}, {"end", toSeconds(end)}});
}

bool TourDate::isInRange(Date date) const {
    const double t = toSeconds(date);
    const double s = toSeconds(start);
    const double e = toSeconds(end);
    // Monthly and yearly dates never count as in range. With no frequency, both bounds shift by
    // the same margin m, so t is in range when s+m < t < e+m.
    switch (frequency) {
    case TourFrequency::daily:
        return platform::calendar::isWithinTime(t, s, e);
    case TourFrequency::weekly:
        return platform::calendar::isWithinDay(t, s, e);
    case TourFrequency::monthly:
    case TourFrequency::yearly:
        return false;
    case TourFrequency::none:
        // Strict on both sides; a NaN anywhere compares false and so answers false.
        if (!(s + tourDateMargin < t)) return false;
        return t < e + tourDateMargin;
    }
    // Reached only for a frequency value outside the named enumerators.
    return false;
}
