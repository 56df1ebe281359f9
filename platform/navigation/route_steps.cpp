#include "platform/navigation/route_steps.h"

#include <cmath>
#include <optional>
#include <string>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

struct Traversal {
    std::uint32_t start;
    std::uint32_t end;
    const RoadSegment* segment;
};

Traversal traverse(const RoadGraph& graph, const PathEdge& edge) {
    const RoadSegment& s = graph.segments[edge.segment];
    return edge.forward ? Traversal{s.from, s.to, &s} : Traversal{s.to, s.from, &s};
}

double bearingOf(const RoadGraph& graph, const Traversal& t) {
    const RoadNode& a = graph.nodes[t.start];
    const RoadNode& b = graph.nodes[t.end];
    return bearingDegrees(a.latitude, a.longitude, b.latitude, b.longitude);
}

std::string compassOf(double bearing) {
    static const char* kNames[] = {"north", "northeast", "east", "southeast",
                                   "south", "southwest", "west", "northwest"};
    return kNames[static_cast<int>(std::floor(std::fmod(bearing + 22.5, 360.0) / 45.0)) % 8];
}

// The turn from one bearing to the next; positive angles turn right.
std::string modifierOf(double before, double after) {
    double angle = std::fmod(after - before + 540.0, 360.0) - 180.0;
    const double size = std::fabs(angle);
    const std::string side = angle > 0 ? "right" : "left";
    if (size < 20) return "straight";
    if (size < 60) return "slight " + side;
    if (size < 140) return side;
    if (size < 170) return "sharp " + side;
    return "uturn";
}

// Consecutive segments of one street form one step; unnamed ways are told apart by the way.
bool sameStreet(const RoadGraph& graph, const RoadSegment& a, const RoadSegment& b) {
    const std::string& nameA = graph.ways[a.way].name;
    const std::string& nameB = graph.ways[b.way].name;
    if (!nameA.empty() || !nameB.empty()) return nameA == nameB;
    return a.way == b.way;
}

Coordinate coordinateOf(const RoadGraph& graph, std::uint32_t node) {
    return {graph.nodes[node].latitude, graph.nodes[node].longitude};
}

}  // namespace

RouteLeg buildLeg(const RoadGraph& graph, const TravelProfile& profile, const std::vector<PathEdge>& path,
                  Language language, const Waypoint& source, const Waypoint& destination) {
    RouteLeg leg;
    leg.source = source;
    leg.destination = destination;
    std::optional<double> lastBearing;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const PathEdge& edge = path[i];
        const Traversal t = traverse(graph, edge);
        const WayAttributes& way = graph.ways[t.segment->way];
        const double speed = profile.speed(way, edge.forward).value_or(1.0);
        const double bearing = bearingOf(graph, t);
        const bool newStep =
            i == 0 || !sameStreet(graph, graph.segments[path[i - 1].segment], *t.segment);
        if (newStep) {
            RouteStep step;
            step.name = way.name;
            step.maneuverLocation = coordinateOf(graph, t.start);
            if (leg.steps.empty()) {
                step.maneuverType = ManeuverType::Depart;
                step.maneuverDirection = compassOf(bearing);
                step.instructions = departInstruction(language, step.maneuverDirection, way.name);
            } else {
                step.maneuverDirection = modifierOf(*lastBearing, bearing);
                step.maneuverType = step.maneuverDirection == "straight" ? ManeuverType::Continue
                                                                         : ManeuverType::Turn;
                step.instructions = turnInstruction(language, step.maneuverDirection, way.name);
            }
            leg.steps.push_back(std::move(step));
        }
        RouteStep& current = leg.steps.back();
        current.distance += t.segment->length;
        current.expectedTravelTime += t.segment->length / speed;
        leg.distance += t.segment->length;
        leg.expectedTravelTime += t.segment->length / speed;
        lastBearing = bearing;
    }
    RouteStep arrival;
    arrival.maneuverType = ManeuverType::Arrive;
    arrival.maneuverDirection = "straight";
    arrival.instructions = arriveInstruction(language);
    if (!path.empty()) {
        const Traversal last = traverse(graph, path.back());
        arrival.maneuverLocation = coordinateOf(graph, last.end);
        arrival.name = graph.ways[last.segment->way].name;
    } else {
        arrival.maneuverLocation = {destination.latitude, destination.longitude};
    }
    leg.steps.push_back(std::move(arrival));
    return leg;
}

std::vector<Coordinate> legShape(const RoadGraph& graph, const std::vector<PathEdge>& path,
                                 std::uint32_t startNode) {
    std::vector<Coordinate> shape{coordinateOf(graph, startNode)};
    for (const PathEdge& edge : path) shape.push_back(coordinateOf(graph, traverse(graph, edge).end));
    return shape;
}

}  // namespace platform::navigation::detail
