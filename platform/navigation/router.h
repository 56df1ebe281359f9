#pragma once

// The search for the quickest path between two points on the road graph, for one profile. The
// graph is searched as it is: nothing is built per route, and the search's memory is reused.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/navigation/road_graph.h"
#include "platform/navigation/travel_profile.h"

namespace platform::navigation::detail {

// A point on a segment: `fraction` of the way from its `from` node to its `to` node.
struct Snap {
    std::uint32_t segment = 0;
    double fraction = 0;
    double latitude = 0;
    double longitude = 0;
    double distance = 0;  // metres from the asked point
};

// The part of one segment a path travels, along its drawing direction (forward) or against it;
// begin and end are fractions of the segment counted in the direction of travel.
struct PathEdge {
    std::uint32_t segment = 0;
    bool forward = true;
    double begin = 0;
    double end = 1;
};

class Router {
public:
    explicit Router(std::shared_ptr<const RoadGraph> graph);
    ~Router();

    const RoadGraph& graph() const { return *graph_; }

    // The nearest point, within maxMetres, on a segment this traveller may use.
    std::optional<Snap> snap(const TravelProfile& profile, double latitude, double longitude, double maxMetres);

    // Nullopt when no path exists; the path from one snapped point to the other otherwise.
    std::optional<std::vector<PathEdge>> route(const TravelProfile& profile, const Snap& from, const Snap& to);

    // Bytes held by the search's reusable memory.
    std::size_t workspaceBytes() const;

private:
    struct Costs;
    struct Workspace;
    const Costs& costsFor(const TravelProfile& profile);

    std::shared_ptr<const RoadGraph> graph_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Costs>> costs_;
    std::unique_ptr<Workspace> workspace_;
};

}  // namespace platform::navigation::detail
