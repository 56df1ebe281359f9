#pragma once

#include <optional>
#include <string>

namespace platform::navigation {

// A place a route passes through, in degrees (WGS 84).
struct Waypoint {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> coordinateAccuracy;  // metres
    std::string name;
};

}  // namespace platform::navigation
