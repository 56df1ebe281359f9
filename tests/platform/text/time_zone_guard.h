#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace testsupport {

// Puts the process (libc and ICU) into one time zone and restores the host's zone afterwards, so
// calendar rules are tested against known local times.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        apply(zone);
    }
    ~TimeZoneGuard() {
        if (saved_) {
            apply(saved_->c_str());
        } else {
            unsetenv("TZ");
            tzset();
            icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
        }
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

    // Seconds since 1970 of a local wall time (month 1...12) in the zone now set.
    static double local(int year, int month, int day, int hour, int minute, double second = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = 0;
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm)) + second;
    }

private:
    static void apply(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        const auto id = icu::UnicodeString::fromUTF8(zone);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
    }

    std::optional<std::string> saved_;
};

}  // namespace testsupport
