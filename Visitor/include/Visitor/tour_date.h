#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "Visitor/visitor_export.h"

// How a tour date repeats. The raw values are those of the tour JSON.
enum class TourFrequency : std::int64_t {
    none = 0,
    daily = 1,
    weekly = 2,
    monthly = 3,
    yearly = 4,
};

// The case of a raw value; no case for anything outside 0...4.
VISITOR_EXPORT std::optional<TourFrequency> tourFrequencyFromRawValue(std::int64_t rawValue);
inline std::int64_t rawValue(TourFrequency frequency) {
    return static_cast<std::int64_t>(frequency);
}

// One date of a tour: its first occurrence and how it repeats.
class VISITOR_EXPORT TourDate {
public:
    // An instant as seconds since 1970-01-01 00:00:00 UTC; the fraction counts.
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

    // Seconds (not hours): the one-off window is the first occurrence moved this much later.
    static constexpr double tourDateMargin = 900000.0;
    std::int64_t id = 0;
    Date start{};
    Date end{};
    TourFrequency frequency = TourFrequency::none;

    TourDate() = default;
    TourDate(std::int64_t id, Date start, Date end, TourFrequency frequency);

    // Never fails: missing or ill-typed keys read as 0, an unknown frequency as none.
    static TourDate parse(const nlohmann::json& json);
    // In array order; a value that is not an array gives no dates.
    static std::vector<TourDate> parseDates(const nlohmann::json& json);

    // Only "start" and "end".
    nlohmann::json toJSON() const;

    // Whether the given instant lies in this date's window, by the rule of its frequency.
    bool isInRange(Date date) const;
};
