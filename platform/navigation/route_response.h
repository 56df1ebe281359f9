#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/navigation/route_options.h"
#include "platform/navigation/waypoint.h"

namespace platform::navigation {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
};

enum class ManeuverType { Depart, Turn, Continue, Arrive };

// One instruction of a leg: follow `name` for `distance` metres after the maneuver.
struct RouteStep {
    ManeuverType maneuverType = ManeuverType::Turn;
    // "straight", "slight right", "right", "sharp right", "uturn", "sharp left", "left",
    // "slight left"; for a departure the compass direction ("north", "northeast", ...).
    std::string maneuverDirection;
    Coordinate maneuverLocation;
    std::string name;          // street name; else its number, else the kind of road
    std::string instructions;  // in the route's language
    double distance = 0;           // metres
    double expectedTravelTime = 0; // seconds
};

// The part of a route between two consecutive waypoints.
struct RouteLeg {
    Waypoint source;
    Waypoint destination;
    std::vector<RouteStep> steps;
    double distance = 0;
    double expectedTravelTime = 0;
};

struct Route {
    std::vector<RouteLeg> legs;
    std::vector<Coordinate> shape;
    double distance = 0;
    double expectedTravelTime = 0;
    std::string profileIdentifier;
    std::string language;  // of the instructions: "en" or "de"
};

struct RouteResponse {
    std::vector<Route> routes;
    std::vector<Waypoint> waypoints;
    std::shared_ptr<const NavigationRouteOptions> options;
};

}  // namespace platform::navigation
