#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Visitor/tour_date.h"

// Reading and writing helpers that the tour records share. Keys are read through the lenient
// accessors of platform/json/lenient.h, so nothing here throws.
namespace visitor::tour_json {

double toSeconds(TourDate::Date date);
TourDate::Date fromSeconds(double seconds);

// "+" becomes a space first, then percent-escapes are decoded; when they do not decode, the text
// with the spaces stands. So "%2B" ends up a plus and a plain "+" a space.
std::string decodeFormText(std::string_view text);

// The "source" text inside the value of "asset" when "asset" is present, else empty.
std::string assetSource(const nlohmann::json& json);
// {"source": asset}
nlohmann::json assetObject(const std::string& asset);

// The date that applies at `now`: the last one in range, else the first; none without dates.
std::optional<TourDate> findTourDate(const std::vector<TourDate>& dates, TourDate::Date now);

// The "dates" entry of a written tour: [{"start", "end"}] of the given date with both moved to
// the day of `now`.
nlohmann::json datesEntry(const TourDate& date, TourDate::Date now);

}  // namespace visitor::tour_json
