#pragma once

// Turns a path through the road graph into a leg of named steps with maneuvers and instructions.

#include <vector>

#include "platform/navigation/instructions.h"
#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_response.h"
#include "platform/navigation/router.h"
#include "platform/navigation/travel_profile.h"

namespace platform::navigation::detail {

RouteLeg buildLeg(const RoadGraph& graph, const TravelProfile& profile, const std::vector<PathEdge>& path,
                  Language language, const Waypoint& source, const Waypoint& destination);

// The points the leg passes, in order, from the snapped start.
std::vector<Coordinate> legShape(const RoadGraph& graph, const std::vector<PathEdge>& path, const Snap& start);

}  // namespace platform::navigation::detail
