#pragma once

// The search for the quickest path between two nodes of the road graph, for one profile.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/navigation/road_graph.h"
#include "platform/navigation/travel_profile.h"

namespace platform::navigation::detail {

// One segment of a path, travelled along its way's direction (forward) or against it.
struct PathEdge {
    std::uint32_t segment = 0;
    bool forward = true;
};

// The node nearest to the point that this traveller can leave (asOrigin) or reach, within
// maxMetres; nullopt when there is none.
std::optional<std::uint32_t> nearestUsableNode(const RoadGraph& graph, const TravelProfile& profile,
                                               double latitude, double longitude, bool asOrigin,
                                               double maxMetres);

// Nullopt when no path exists; an empty path when from == to.
std::optional<std::vector<PathEdge>> quickestPath(const RoadGraph& graph, const TravelProfile& profile,
                                                  std::uint32_t from, std::uint32_t to);

}  // namespace platform::navigation::detail
