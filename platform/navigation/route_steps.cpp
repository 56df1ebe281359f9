#include "platform/navigation/route_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

// The part of a segment one path edge travels, with its ends' coordinates.
struct Piece {
    const WayAttributes* way;
    std::uint32_t segment;
    bool forward;
    bool reachesNode;  // runs to the segment's end in the direction of travel
    double length;
    Coordinate start;
    Coordinate end;
};

Coordinate along(const RoadNode& a, const RoadNode& b, double fraction) {
    return {a.latitude() + fraction * (b.latitude() - a.latitude()),
            a.longitude() + fraction * (b.longitude() - a.longitude())};
}

Coordinate at(const RoadNode& n) { return {n.latitude(), n.longitude()}; }

std::optional<Piece> pieceOf(const RoadGraph& graph, const PathEdge& edge) {
    const RoadSegment& s = graph.segments[edge.segment];
    const double length = (edge.end - edge.begin) * s.length;
    // Nothing to say about a piece this short, and no direction to take from it.
    if (!(length >= 0.01)) return std::nullopt;
    const RoadNode& a = graph.nodes[edge.forward ? s.from : s.to];
    const RoadNode& b = graph.nodes[edge.forward ? s.to : s.from];
    return Piece{&graph.ways[s.way], edge.segment, edge.forward, edge.end >= 1.0 - 1e-9, length,
                 along(a, b, edge.begin), along(a, b, edge.end)};
}

double bearingOf(Coordinate from, Coordinate to) {
    return bearingDegrees(from.latitude, from.longitude, to.latitude, to.longitude);
}

std::string compassOf(double bearing) {
    static const char* kNames[] = {"north", "northeast", "east", "southeast",
                                   "south", "southwest", "west", "northwest"};
    return kNames[static_cast<int>(std::floor(std::fmod(bearing + 22.5, 360.0) / 45.0)) % 8];
}

// The change from one bearing to the next, in (-180, 180]; positive turns right.
double turnAngle(double before, double after) { return std::fmod(after - before + 540.0, 360.0) - 180.0; }

std::string modifierOf(double angle) {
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

// Whether two ways are one road to the traveller: the same name, number and kind.
bool sameRoad(const WayAttributes& a, const WayAttributes& b) {
    return a.name == b.name && a.ref == b.ref && a.roadClass == b.roadClass && a.link == b.link;
}

// A stretch without a name or number this short between two pieces of one road (a bit of
// junction drawn as a way of its own) does not interrupt that road.
constexpr double kMaxJunctionPieceMetres = 30;
// Directions at a junction are taken this far along each road: the last few metres before a
// node are often drawn at odd angles.
constexpr double kBearingMetres = 20;
// Staying on one road at a junction is worth a word when it turns at least this much.
constexpr double kTurnDegrees = 40;
// Two maneuvers this close together are one: a junction drawn as several nodes.
constexpr double kMinStepMetres = 20;

// The point `metres` before the end of pieces[0, end) along the path (or its start).
Coordinate pointBefore(const std::vector<Piece>& pieces, std::size_t end, double metres) {
    for (std::size_t j = end; j-- > 0;) {
        const Piece& p = pieces[j];
        if (p.length >= metres) {
            const double t = 1 - metres / p.length;
            return {p.start.latitude + t * (p.end.latitude - p.start.latitude),
                    p.start.longitude + t * (p.end.longitude - p.start.longitude)};
        }
        metres -= p.length;
    }
    return pieces.front().start;
}

// The point `metres` after the start of pieces[begin, ...) along the path (or its end).
Coordinate pointAfter(const std::vector<Piece>& pieces, std::size_t begin, double metres) {
    for (std::size_t j = begin; j < pieces.size(); ++j) {
        const Piece& p = pieces[j];
        if (p.length >= metres) {
            const double t = metres / p.length;
            return {p.start.latitude + t * (p.end.latitude - p.start.latitude),
                    p.start.longitude + t * (p.end.longitude - p.start.longitude)};
        }
        metres -= p.length;
    }
    return pieces.back().end;
}

std::uint32_t edgeOfSegment(const RoadGraph& graph, std::uint32_t segment) {
    auto it = std::upper_bound(graph.edges.begin(), graph.edges.end(), segment,
                               [](std::uint32_t s, const RoadEdge& e) { return s < e.firstSegment; });
    return static_cast<std::uint32_t>(it - graph.edges.begin()) - 1;
}

// The point `metres` along edge `e` from its end at `node`.
Coordinate pointAlongEdge(const RoadGraph& graph, std::uint32_t e, bool fromStart, double metres) {
    const RoadEdge& edge = graph.edges[e];
    for (std::uint32_t i = 0; i < edge.segmentCount; ++i) {
        const RoadSegment& s = graph.segments[fromStart ? edge.firstSegment + i
                                                        : edge.firstSegment + edge.segmentCount - 1 - i];
        const RoadNode& a = graph.nodes[fromStart ? s.from : s.to];
        const RoadNode& b = graph.nodes[fromStart ? s.to : s.from];
        if (s.length >= metres && s.length > 0) return along(a, b, metres / s.length);
        metres -= s.length;
    }
    return at(graph.nodes[fromStart ? edge.to : edge.from]);
}

// Whether going on from pieces[i - 1] into pieces[i] at junction `node`, without a change of
// road, is a choice to be told: another road this traveller may take leaves there, and the way
// on turns, or another way leaves straighter than it.
bool isDecision(const RoadGraph& graph, const TravelProfile& profile, std::uint32_t node,
                const std::vector<Piece>& pieces, std::size_t i, double inBearing, double angle) {
    const std::uint32_t inEdge = edgeOfSegment(graph, pieces[i - 1].segment);
    const std::uint32_t outEdge = edgeOfSegment(graph, pieces[i].segment);
    bool otherRoad = false;
    for (std::uint32_t k = graph.firstEdge[node]; k < graph.firstEdge[node + 1]; ++k) {
        const std::uint32_t e = graph.adjacency[k] >> 1;
        if (e == inEdge || e == outEdge) continue;
        const bool leavesForward = !(graph.adjacency[k] & 1u);
        const RoadEdge& edge = graph.edges[e];
        if (!profile.speed(graph.ways[graph.segments[edge.firstSegment].way], leavesForward)) continue;
        otherRoad = true;
        const double other =
            turnAngle(inBearing, bearingOf(at(graph.nodes[node]),
                                           pointAlongEdge(graph, e, leavesForward, kBearingMetres)));
        if (std::fabs(other) < std::fabs(angle)) return true;
    }
    return otherRoad && std::fabs(angle) >= kTurnDegrees;
}

void describeTurn(RouteStep& step, double angle, Language language) {
    step.maneuverDirection = modifierOf(angle);
    step.maneuverType = step.maneuverDirection == "straight" ? ManeuverType::Continue : ManeuverType::Turn;
    step.instructions = turnInstruction(language, step.maneuverDirection, step.name);
}

struct Draft {
    RouteStep step;
    const WayAttributes* way = nullptr;
    double angle = 0;  // of its maneuver
};

}  // namespace

RouteLeg buildLeg(const RoadGraph& graph, const TravelProfile& profile, const std::vector<PathEdge>& path,
                  Language language, const Waypoint& source, const Waypoint& destination) {
    RouteLeg leg;
    leg.source = source;
    leg.destination = destination;
    std::vector<Piece> pieces;
    for (const PathEdge& edge : path) {
        if (auto piece = pieceOf(graph, edge)) pieces.push_back(*piece);
    }

    // A step opens where the road changes, or where the traveller must choose a way on; a bend
    // anywhere else is only the road's shape.
    std::vector<Draft> drafts;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        const double speed = profile.speed(*piece.way, piece.forward).value_or(1.0);
        std::optional<double> angle;
        bool opens = drafts.empty();
        if (!opens) {
            const Piece& previous = pieces[i - 1];
            const double inBearing = bearingOf(pointBefore(pieces, i, kBearingMetres), piece.start);
            angle = turnAngle(inBearing, bearingOf(piece.start, pointAfter(pieces, i, kBearingMetres)));
            const RoadSegment& s = graph.segments[previous.segment];
            const std::uint32_t node = previous.forward ? s.to : s.from;
            opens = !sameRoad(*drafts.back().way, *piece.way) ||
                    (previous.reachesNode && node < graph.junctionCount &&
                     isDecision(graph, profile, node, pieces, i, inBearing, *angle));
        }
        if (opens) {
            Draft draft;
            draft.way = piece.way;
            RouteStep& step = draft.step;
            step.name = labelOf(*piece.way, language);
            step.maneuverLocation = piece.start;
            if (!angle) {
                step.maneuverType = ManeuverType::Depart;
                step.maneuverDirection = compassOf(bearingOf(piece.start, pointAfter(pieces, i, kBearingMetres)));
                step.instructions = departInstruction(language, step.maneuverDirection, step.name);
            } else {
                draft.angle = *angle;
                describeTurn(step, *angle, language);
            }
            drafts.push_back(std::move(draft));
        }
        RouteStep& current = drafts.back().step;
        current.distance += piece.length;
        current.expectedTravelTime += piece.length / speed;
        leg.distance += piece.length;
        leg.expectedTravelTime += piece.length / speed;
    }

    // Fold short unnamed junction pieces into the road on both sides of them.
    for (std::size_t i = 1; i + 1 < drafts.size();) {
        Draft& before = drafts[i - 1];
        const Draft& piece = drafts[i];
        const Draft& after = drafts[i + 1];
        if (!isNamed(*piece.way) && piece.step.distance < kMaxJunctionPieceMetres && sameRoad(*before.way, *after.way)) {
            before.step.distance += piece.step.distance + after.step.distance;
            before.step.expectedTravelTime += piece.step.expectedTravelTime + after.step.expectedTravelTime;
            drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(i), drafts.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else {
            ++i;
        }
    }
    // A turn a few metres after another is told as one turn onto the road it ends on.
    for (std::size_t i = 1; i + 1 < drafts.size();) {
        Draft& first = drafts[i];
        Draft& second = drafts[i + 1];
        if (first.step.distance >= kMinStepMetres) {
            ++i;
            continue;
        }
        first.angle = std::fmod(first.angle + second.angle + 540.0, 360.0) - 180.0;
        first.way = second.way;
        first.step.name = std::move(second.step.name);
        first.step.distance += second.step.distance;
        first.step.expectedTravelTime += second.step.expectedTravelTime;
        describeTurn(first.step, first.angle, language);
        drafts.erase(drafts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    for (auto& draft : drafts) leg.steps.push_back(std::move(draft.step));

    RouteStep arrival;
    arrival.maneuverType = ManeuverType::Arrive;
    arrival.maneuverDirection = "straight";
    arrival.instructions = arriveInstruction(language);
    if (!pieces.empty()) {
        arrival.maneuverLocation = pieces.back().end;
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
