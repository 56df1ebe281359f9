/*
 * Conversions that the tour records share: Date to and from a double count of seconds, form-style
 * text decoding, the asset wrapper object, and choosing a tour's current date and moving it onto
 * today for output.
 */
#include "records/tour_json.h"

#include <algorithm>

#include "platform/json/lenient.h"
#include "platform/text/calendar.h"
#include "platform/text/percent_encoding.h"

namespace visitor::tour_json {

namespace lenient = platform::json;

// Returns the raw count of Date's duration. fromSeconds builds a Date from a double duration in
// seconds, and the record files pair the two functions when they read and write "start" and "end".
double toSeconds(TourDate::Date date) { return date.time_since_epoch().count(); }

TourDate::Date fromSeconds(double seconds) {
    return TourDate::Date(std::chrono::duration<double>(seconds));
}

std::string decodeFormText(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    if (auto decoded = platform::text::percentDecode(spaced)) return std::move(*decoded);
    return spaced;
}

std::string assetSource(const nlohmann::json& json) {
    if (!lenient::has(json, "asset")) return {};
    return lenient::string(lenient::member(json, "asset"), "source");
}

nlohmann::json assetObject(const std::string& asset) {
    return nlohmann::json::object({{"source", asset}});
}

std::optional<TourDate> findTourDate(const std::vector<TourDate>& dates, TourDate::Date now) {
    if (dates.empty()) return std::nullopt;
    std::optional<TourDate> found;
    // No early exit: of several dates in range the last one wins.
    for (const auto& date : dates) {
        if (date.isInRange(now)) found = date;
    }
    return found ? found : dates.front();
}

// The entry always holds exactly one object, and the date's id and frequency are not written. Both
// bounds pass through calendar::setForToday with the same reading of now.
nlohmann::json datesEntry(const TourDate& date, TourDate::Date now) {
    const double today = toSeconds(now);
    const double start = platform::calendar::setForToday(toSeconds(date.start), today);
    const double end = platform::calendar::setForToday(toSeconds(date.end), today);
    return nlohmann::json::array({nlohmann::json::object({{"start", start}, {"end", end}})});
}

}  // namespace visitor::tour_json
