#include "platform/navigation/route_steps.h"

#include <cmath>
#include <optional>
#include <string>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

// The part of a segment one path edge travels, with its ends' coordinates.
struct Piece {
    const WayAttributes* way;
    bool forward;
    double length;
    Coordinate start;
    Coordinate end;
};

Coordinate along(const RoadNode& a, const RoadNode& b, double fraction) {
    return {a.latitude() + fraction * (b.latitude() - a.latitude()),
            a.longitude() + fraction * (b.longitude() - a.longitude())};
}

std::optional<Piece> pieceOf(const RoadGraph& graph, const PathEdge& edge) {
    const RoadSegment& s = graph.segments[edge.segment];
    const double length = (edge.end - edge.begin) * s.length;
    // Nothing to say about a piece this short, and no direction to take from it.
    if (!(length >= 0.01)) return std::nullopt;
    const RoadNode& a = graph.nodes[edge.forward ? s.from : s.to];
    const RoadNode& b = graph.nodes[edge.forward ? s.to : s.from];
    return Piece{&graph.ways[s.way], edge.forward, length, along(a, b, edge.begin), along(a, b, edge.end)};
}

double bearingOf(const Piece& p) {
    return bearingDegrees(p.start.latitude, p.start.longitude, p.end.latitude, p.end.longitude);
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

// A road's name as instructions give it: its name, else its number, else its kind.
std::string labelOf(const WayAttributes& way, Language language) {
    if (!way.name.empty()) return way.name;
    if (!way.ref.empty()) return way.ref;
    return roadClassName(language, way.roadClass);
}

bool isNamed(const WayAttributes& way) { return !way.name.empty() || !way.ref.empty(); }

// A stretch without a name or number this short between two pieces of one road (a bit of
// junction drawn as a way of its own) does not interrupt that road.
constexpr double kMaxJunctionPieceMetres = 30;

struct Draft {
    RouteStep step;
    bool named = false;
};

}  // namespace

RouteLeg buildLeg(const RoadGraph& graph, const TravelProfile& profile, const std::vector<PathEdge>& path,
                  Language language, const Waypoint& source, const Waypoint& destination) {
    RouteLeg leg;
    leg.source = source;
    leg.destination = destination;
    std::vector<Draft> drafts;
    std::optional<double> lastBearing;
    std::optional<Coordinate> lastEnd;
    for (const PathEdge& edge : path) {
        auto piece = pieceOf(graph, edge);
        if (!piece) continue;
        const double speed = profile.speed(*piece->way, piece->forward).value_or(1.0);
        const double bearing = bearingOf(*piece);
        const std::string label = labelOf(*piece->way, language);
        const std::string modifier = lastBearing ? modifierOf(*lastBearing, bearing) : std::string();
        // The same road goes on: by name or number whichever way it bends; an unnamed road of
        // one kind as long as it runs straight on.
        const bool sameRoad = !drafts.empty() && drafts.back().step.name == label &&
                              (isNamed(*piece->way) || modifier == "straight");
        if (!sameRoad) {
            Draft draft;
            draft.named = isNamed(*piece->way);
            RouteStep& step = draft.step;
            step.name = label;
            step.maneuverLocation = piece->start;
            if (drafts.empty()) {
                step.maneuverType = ManeuverType::Depart;
                step.maneuverDirection = compassOf(bearing);
                step.instructions = departInstruction(language, step.maneuverDirection, label);
            } else {
                step.maneuverDirection = modifier;
                step.maneuverType = modifier == "straight" ? ManeuverType::Continue : ManeuverType::Turn;
                step.instructions = turnInstruction(language, modifier, label);
            }
            drafts.push_back(std::move(draft));
        }
        RouteStep& current = drafts.back().step;
        current.distance += piece->length;
        current.expectedTravelTime += piece->length / speed;
        leg.distance += piece->length;
        leg.expectedTravelTime += piece->length / speed;
        lastBearing = bearing;
        lastEnd = piece->end;
    }

    // Fold short unnamed junction pieces into the road on both sides of them.
    for (std::size_t i = 1; i + 1 < drafts.size();) {
        Draft& before = drafts[i - 1];
        const Draft& piece = drafts[i];
        const Draft& after = drafts[i + 1];
        if (!piece.named && piece.step.distance < kMaxJunctionPieceMetres && before.named &&
            after.step.name == before.step.name) {
            before.step.distance += piece.step.distance + after.step.distance;
            before.step.expectedTravelTime += piece.step.expectedTravelTime + after.step.expectedTravelTime;
            drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(i), drafts.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else {
            ++i;
        }
    }
    for (auto& draft : drafts) leg.steps.push_back(std::move(draft.step));

    RouteStep arrival;
    arrival.maneuverType = ManeuverType::Arrive;
    arrival.maneuverDirection = "straight";
    arrival.instructions = arriveInstruction(language);
    if (lastEnd) {
        arrival.maneuverLocation = *lastEnd;
        arrival.name = leg.steps.back().name;
    } else {
        arrival.maneuverLocation = {destination.latitude, destination.longitude};
    }
    leg.steps.push_back(std::move(arrival));
    return leg;
}

std::vector<Coordinate> legShape(const RoadGraph& graph, const std::vector<PathEdge>& path, const Snap& start) {
    std::vector<Coordinate> shape{{start.latitude, start.longitude}};
    for (const PathEdge& edge : path) {
        if (auto piece = pieceOf(graph, edge)) shape.push_back(piece->end);
    }
    return shape;
}

}  // namespace platform::navigation::detail
