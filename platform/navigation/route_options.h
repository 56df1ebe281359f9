#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/navigation/waypoint.h"

namespace platform::navigation {

// Routing profiles.
inline constexpr const char* kProfileAutomobile = "mapbox/driving";
inline constexpr const char* kProfileAutomobileAvoidingTraffic = "mapbox/driving-traffic";
inline constexpr const char* kProfileWalking = "mapbox/walking";
inline constexpr const char* kProfileCycling = "mapbox/cycling";

// What a route is asked for.
struct NavigationRouteOptions {
    NavigationRouteOptions(std::vector<Waypoint> waypoints, std::string profileIdentifier)
        : waypoints(std::move(waypoints)), profileIdentifier(std::move(profileIdentifier)) {}

    std::vector<Waypoint> waypoints;  // origin first
    std::string profileIdentifier;
    // Locale identifier of the instructions ("en", "de-DE", ...); English for any language
    // without instructions of its own.
    std::string locale = "en";
    // Cycling: favour cycleways and ways signed for bicycles over ordinary roads.
    bool prefersCycleways = false;
    // Walking: -1 (avoid) .. 1 (favour) footways, paths and pedestrian streets; 0 is neutral.
    std::optional<double> walkwayPriority;
    // Walking speed in metres per second (1.42 when absent).
    std::optional<double> walkingSpeed;
};

}  // namespace platform::navigation
