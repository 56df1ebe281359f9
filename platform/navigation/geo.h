/*
 * Spherical-earth helpers that take degrees and convert to radians themselves; distance uses the
 * haversine form, bearing the forward-azimuth formula.
 */
#pragma once

#include <cmath>

namespace platform::navigation::detail {

inline constexpr double kEarthRadiusMetres = 6371008.8;

inline double toRadians(double degrees) { return degrees * M_PI / 180.0; }

// Great-circle distance in metres.
inline double distanceMetres(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = toRadians(lat1), p2 = toRadians(lat2);
    const double dp = p2 - p1, dl = toRadians(lon2 - lon1);
    const double a = std::sin(dp / 2) * std::sin(dp / 2) +
                     std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    // a is clamped to 1 so that rounding near antipodal points cannot push asin outside its
    // domain.
    return 2 * kEarthRadiusMetres * std::asin(std::sqrt(std::fmin(1.0, a)));
}

// Initial bearing in degrees clockwise from north, in [0, 360).
inline double bearingDegrees(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = toRadians(lat1), p2 = toRadians(lat2), dl = toRadians(lon2 - lon1);
    const double y = std::sin(dl) * std::cos(p2);
    const double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
    const double degrees = std::atan2(y, x) * 180.0 / M_PI;
    // atan2 yields (-180, 180]; adding 360 and taking the remainder maps -90 to 270 and leaves 180
    // at 180.
    return std::fmod(degrees + 360.0, 360.0);
}

}  // namespace platform::navigation::detail
