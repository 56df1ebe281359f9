#include "platform/navigation/router.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

constexpr auto kNone = std::numeric_limits<std::uint32_t>::max();
constexpr float kForbidden = std::numeric_limits<float>::infinity();
constexpr double kMetresPerDegree = kEarthRadiusMetres * M_PI / 180.0;

// Where a route stands towards roads open only to their destination: still inside the zone it
// started in, out on ordinary roads, or inside the zone it ends in (never to leave it).
constexpr std::uint8_t kStartZone = 0, kThrough = 1, kEndZone = 2;

std::optional<std::uint8_t> nextPhase(std::uint8_t phase, bool destinationOnly) {
    if (destinationOnly) return phase == kThrough ? kEndZone : phase;
    if (phase == kEndZone) return std::nullopt;
    return kThrough;
}

}  // namespace

// One profile's cost of each way: seconds per metre weighted by preference, per direction.
struct Router::Costs {
    std::optional<TravelProfile> profile;
    std::vector<float> factor;               // [2 * way] forward, [2 * way + 1] backward
    std::vector<std::uint8_t> destinationOnly;  // per way; empty when the profile has none
    double lowestFactor = 1;                 // the cheapest metre anywhere, for the estimate
};

// The search's labels, reused from route to route: a junction's plain label sits at its index;
// the few states that need more (a turn restriction's via node, which edge it was reached by; a
// destination zone) get extra labels found through a hash map.
struct Router::Workspace {
    struct Label {
        float cost = 0;
        std::uint32_t previous = kNone;  // state
        std::uint32_t edge = 0;          // edge << 1 | travelled against its direction
    };
    struct Extra {
        std::uint32_t node;
        std::uint32_t inEdge;
        std::uint8_t phase;
    };
    struct Entry {
        float estimate;
        float cost;
        std::uint32_t state;
        bool operator<(const Entry& other) const { return estimate > other.estimate; }
    };

    explicit Workspace(std::size_t junctions) : stamp(junctions, 0), labels(junctions) {}

    void reset() {
        if (++generation == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            generation = 1;
        }
        extras.clear();
        extraLabels.clear();
        extraIds.clear();
        heap.clear();
    }

    std::uint32_t generation = 0;
    std::vector<std::uint32_t> stamp;
    std::vector<Label> labels;
    std::vector<Extra> extras;
    std::vector<Label> extraLabels;
    std::unordered_map<std::uint64_t, std::uint32_t> extraIds;
    std::vector<Entry> heap;
};

Router::Router(std::shared_ptr<const RoadGraph> graph)
    : graph_(std::move(graph)), workspace_(std::make_unique<Workspace>(graph_->junctionCount)) {}

Router::~Router() = default;

std::size_t Router::workspaceBytes() const {
    return workspace_->stamp.capacity() * 4 + workspace_->labels.capacity() * sizeof(Workspace::Label) +
           workspace_->heap.capacity() * sizeof(Workspace::Entry) +
           workspace_->extras.capacity() * sizeof(Workspace::Extra) +
           workspace_->extraLabels.capacity() * sizeof(Workspace::Label);
}

const Router::Costs& Router::costsFor(const TravelProfile& profile) {
    for (auto& costs : costs_) {
        if (costs->profile->sameCosts(profile)) return *costs;
    }
    auto costs = std::make_unique<Costs>();
    costs->profile = profile;
    const auto& ways = graph_->ways;
    costs->factor.resize(ways.size() * 2);
    double lowest = std::numeric_limits<double>::infinity();
    bool anyDestination = false;
    for (std::size_t w = 0; w < ways.size(); ++w) {
        const double preference = profile.preference(ways[w]);
        for (const bool forward : {true, false}) {
            auto speed = profile.speed(ways[w], forward);
            float factor = kForbidden;
            if (speed && *speed > 0) {
                factor = static_cast<float>(preference / *speed);
                lowest = std::min(lowest, preference / *speed);
            }
            costs->factor[2 * w + (forward ? 0 : 1)] = factor;
        }
        anyDestination = anyDestination || profile.destinationOnly(ways[w]);
    }
    if (anyDestination) {
        costs->destinationOnly.resize(ways.size());
        for (std::size_t w = 0; w < ways.size(); ++w) costs->destinationOnly[w] = profile.destinationOnly(ways[w]);
    }
    // Below every real cost per metre: the estimate must never overshoot.
    costs->lowestFactor = std::isfinite(lowest) ? lowest * 0.99 : 0;
    constexpr std::size_t kKeptProfiles = 6;
    if (costs_.size() >= kKeptProfiles) costs_.erase(costs_.begin());
    costs_.push_back(std::move(costs));
    return *costs_.back();
}

std::optional<Snap> Router::snap(const TravelProfile& profile, double latitude, double longitude, double maxMetres) {
    std::lock_guard lock(mutex_);
    const Costs& costs = costsFor(profile);
    std::optional<Snap> best;
    graph_->visitNearby(latitude, longitude, maxMetres, [&](const RoadGraph::Projection& p) {
        // Nothing nearer follows (a metre's slack for the boxes' float corners).
        if (best && p.boxDistance > best->distance + 1) return false;
        if (best && p.distance >= best->distance) return true;
        const std::uint32_t way = graph_->segments[p.segment].way;
        if (costs.factor[2 * way] == kForbidden && costs.factor[2 * way + 1] == kForbidden) return true;
        if (p.distance > maxMetres) return true;
        best = Snap{p.segment, p.fraction, p.latitude, p.longitude, p.distance};
        // Within a centimetre of a node is at the node (rounding may leave it a hair off).
        const double length = graph_->segments[p.segment].length;
        if (best->fraction * length < 0.01) best->fraction = 0;
        if ((1 - best->fraction) * length < 0.01) best->fraction = 1;
        return true;
    }, [&](double reached) { return !best || best->distance > reached + 1; });
    return best;
}

namespace {

// Where a snapped point lies on its edge: the edge, and metres from the edge's start.
struct EdgePoint {
    std::uint32_t edge = 0;
    double offset = 0;
    double length = 0;  // of the whole edge
};

EdgePoint edgePointOf(const RoadGraph& g, const Snap& snap) {
    std::uint32_t first = snap.segment;
    while (g.segments[first].from >= g.junctionCount) --first;
    auto it = std::upper_bound(g.edges.begin(), g.edges.end(), first,
                               [](std::uint32_t segment, const RoadEdge& e) { return segment < e.firstSegment; });
    EdgePoint point;
    point.edge = static_cast<std::uint32_t>(it - g.edges.begin()) - 1;
    const RoadEdge& e = g.edges[point.edge];
    for (std::uint32_t k = e.firstSegment; k < e.firstSegment + e.segmentCount; ++k) {
        if (k < snap.segment) point.offset += g.segments[k].length;
        if (k == snap.segment) point.offset += snap.fraction * g.segments[k].length;
        point.length += g.segments[k].length;
    }
    return point;
}

// The segments of edge `e` between `from` and `to` metres from its start, in travel order.
void appendEdgePart(const RoadGraph& g, std::uint32_t e, double from, double to, std::vector<PathEdge>& path) {
    const RoadEdge& edge = g.edges[e];
    const bool forward = to >= from;
    const double low = std::min(from, to), high = std::max(from, to);
    auto piece = [&](std::uint32_t k, double start) {
        const double length = g.segments[k].length;
        const double a = std::max(low, start), b = std::min(high, start + length);
        if (!(b > a) || !(length > 0)) return;
        if (forward) {
            path.push_back({k, true, (a - start) / length, (b - start) / length});
        } else {
            path.push_back({k, false, (start + length - b) / length, (start + length - a) / length});
        }
    };
    std::vector<double> starts(edge.segmentCount);
    double at = 0;
    for (std::uint32_t i = 0; i < edge.segmentCount; ++i) {
        starts[i] = at;
        at += g.segments[edge.firstSegment + i].length;
    }
    if (forward) {
        for (std::uint32_t i = 0; i < edge.segmentCount; ++i) piece(edge.firstSegment + i, starts[i]);
    } else {
        for (std::uint32_t i = edge.segmentCount; i-- > 0;) piece(edge.firstSegment + i, starts[i]);
    }
}

}  // namespace

std::optional<std::vector<PathEdge>> Router::route(const TravelProfile& profile, const Snap& from, const Snap& to) {
    std::lock_guard lock(mutex_);
    const RoadGraph& g = *graph_;
    const Costs& costs = costsFor(profile);
    Workspace& ws = *workspace_;
    ws.reset();
    const std::uint32_t junctions = g.junctionCount;
    const std::uint8_t traveller = profile.travellerBit();
    auto wayOf = [&](std::uint32_t edge) { return g.segments[g.edges[edge].firstSegment].way; };
    auto factorOf = [&](std::uint32_t edge, bool backward) { return costs.factor[2 * wayOf(edge) + (backward ? 1 : 0)]; };
    auto destinationOnly = [&](std::uint32_t edge) {
        return !costs.destinationOnly.empty() && costs.destinationOnly[wayOf(edge)];
    };

    // Labels. A plain state is a junction reached on ordinary roads; the others are extras.
    auto stateOf = [&](std::uint32_t node, std::uint8_t phase, std::uint32_t inEdge) -> std::uint32_t {
        const bool via = g.barriers[node] & kRestrictionViaBit;
        if (!via && phase == kThrough) return node;
        constexpr std::uint32_t kNoEdge = (1u << 30) - 1;  // edges are fewer than this
        const std::uint32_t kept = via && inEdge != kNone ? inEdge : kNoEdge;
        const std::uint64_t key = (std::uint64_t{node} << 32) | (std::uint64_t{phase} << 30) | kept;
        auto [it, added] = ws.extraIds.try_emplace(key, junctions + static_cast<std::uint32_t>(ws.extras.size()));
        if (added) {
            ws.extras.push_back({node, via ? inEdge : kNone, phase});
            ws.extraLabels.push_back({kForbidden, kNone, 0});
        }
        return it->second;
    };
    auto label = [&](std::uint32_t state) -> Workspace::Label& {
        if (state < junctions) {
            if (ws.stamp[state] != ws.generation) {
                ws.stamp[state] = ws.generation;
                ws.labels[state] = {kForbidden, kNone, 0};
            }
            return ws.labels[state];
        }
        return ws.extraLabels[state - junctions];
    };

    // The estimate: straight-line distance to the goal at the cheapest cost per metre, the
    // longitude scaled for the latitude farthest from the equator so that it never overshoots.
    const double lonScale = std::cos(toRadians(g.maxAbsLatitude));
    const double goalLat = to.latitude, goalLon = to.longitude;
    const double estimateFactor = costs.lowestFactor * kMetresPerDegree;
    auto estimate = [&](std::uint32_t node) {
        const double dLat = g.nodes[node].latitude() - goalLat;
        const double dLon = (g.nodes[node].longitude() - goalLon) * lonScale;
        return static_cast<float>(std::sqrt(dLat * dLat + dLon * dLon) * estimateFactor);
    };
    auto push = [&](std::uint32_t state, std::uint32_t node, float cost, std::uint32_t previous, std::uint32_t edge) {
        Workspace::Label& l = label(state);
        if (!(cost < l.cost)) return;
        l = {cost, previous, edge};
        ws.heap.push_back({cost + estimate(node), cost, state});
        std::push_heap(ws.heap.begin(), ws.heap.end());
    };

    // Whether the turn from inEdge to outEdge at a restriction's via node is allowed.
    auto turnAllowed = [&](std::uint32_t node, std::uint32_t inEdge, std::uint32_t outEdge) {
        if (!(g.barriers[node] & kRestrictionViaBit) || inEdge == kNone) return true;
        const std::uint32_t inWay = wayOf(inEdge), outWay = wayOf(outEdge);
        bool onlyApplies = false, onlyMatches = false;
        auto [first, last] = g.restrictionsAt(node);
        for (auto r = first; r != last; ++r) {
            if (!(r->travellers & traveller) || r->fromWay != inWay) continue;
            // A restriction from a way into itself concerns turning back on it.
            const bool matches = r->toWay == outWay && (r->fromWay != r->toWay || inEdge == outEdge);
            if (r->only) {
                onlyApplies = true;
                onlyMatches = onlyMatches || matches;
            } else if (matches) {
                return false;
            }
        }
        return !onlyApplies || onlyMatches;
    };
    // Whether all the ways this traveller may take at a junction are open only to their destination.
    auto insideZone = [&](std::uint32_t node) {
        if (costs.destinationOnly.empty()) return false;
        for (std::uint32_t k = g.firstEdge[node]; k < g.firstEdge[node + 1]; ++k) {
            const std::uint32_t way = wayOf(g.adjacency[k] >> 1);
            if (costs.factor[2 * way] == kForbidden && costs.factor[2 * way + 1] == kForbidden) continue;
            if (!costs.destinationOnly[way]) return false;
        }
        return true;
    };

    const EdgePoint start = edgePointOf(g, from), goal = edgePointOf(g, to);
    const RoadEdge& source = g.edges[start.edge];
    const RoadEdge& target = g.edges[goal.edge];

    double best = std::numeric_limits<double>::infinity();
    std::uint32_t bestState = kNone;
    bool bestForward = true;
    bool direct = false;
    // Both points on one edge: straight along it, where that direction is open, unless that
    // passes through a destination zone from one junction outside it to another.
    if (start.edge == goal.edge) {
        const bool forward = goal.offset >= start.offset;
        const float f = factorOf(start.edge, !forward);
        auto atOutsideJunction = [&](double offset) {
            if (offset > 0 && offset < start.length) return false;
            return !insideZone(offset <= 0 ? source.from : source.to);
        };
        const bool through = destinationOnly(start.edge) && atOutsideJunction(start.offset) &&
                             atOutsideJunction(goal.offset);
        if (f != kForbidden && !through) {
            best = std::fabs(goal.offset - start.offset) * f;
            direct = true;
            bestForward = forward;
        }
    }
    // A start right at a junction leaves by any way from it, as if the route began there; it is
    // inside a destination zone only when every way there is of the zone.
    const bool atFrom = start.offset <= 0, atTo = start.offset >= start.length;
    auto phaseAt = [&](bool startsAtOtherEnd, bool endsHere, std::uint32_t other, std::uint32_t here) -> std::uint8_t {
        if (endsHere) return insideZone(here) ? kStartZone : kThrough;
        if (startsAtOtherEnd) {
            const std::uint8_t before = insideZone(other) ? kStartZone : kThrough;
            return nextPhase(before, destinationOnly(start.edge)).value_or(kEndZone);
        }
        return destinationOnly(start.edge) ? kStartZone : kThrough;
    };
    if (const float f = factorOf(start.edge, false); f != kForbidden || atTo)
        push(stateOf(source.to, phaseAt(atFrom, atTo, source.from, source.to), atTo ? kNone : start.edge), source.to,
             atTo ? 0.0f : static_cast<float>((start.length - start.offset) * f), kNone, start.edge << 1);
    if (const float f = factorOf(start.edge, true); f != kForbidden || atFrom)
        push(stateOf(source.from, phaseAt(atTo, atFrom, source.to, source.from), atFrom ? kNone : start.edge),
             source.from, atFrom ? 0.0f : static_cast<float>(start.offset * f), kNone, (start.edge << 1) | 1u);

    const bool targetDestinationOnly = destinationOnly(goal.edge);
    const std::size_t stateLimit = 4 * g.edges.size() + 16;
    while (!ws.heap.empty()) {
        std::pop_heap(ws.heap.begin(), ws.heap.end());
        const Workspace::Entry entry = ws.heap.back();
        ws.heap.pop_back();
        if (entry.estimate >= best) break;
        if (entry.cost > label(entry.state).cost) continue;  // reached more cheaply since
        std::uint32_t node = entry.state, inEdge = kNone;
        std::uint8_t phase = kThrough;
        if (entry.state >= junctions) {
            const auto& extra = ws.extras[entry.state - junctions];
            node = extra.node;
            inEdge = extra.inEdge;
            phase = extra.phase;
        }
        if (g.barriers[node] & traveller) continue;  // arrived at a barrier: no way on
        if (ws.extras.size() > stateLimit) break;

        // Onto the goal's edge from this junction.
        for (const bool forward : {true, false}) {
            if ((forward ? target.from : target.to) != node) continue;
            const double part = forward ? goal.offset : goal.length - goal.offset;
            const float f = factorOf(goal.edge, !forward);
            // A goal right at this junction is reached whichever ways lead on from it; through
            // a destination zone only when the junction lies inside it.
            if (part > 0 && (f == kForbidden || !turnAllowed(node, inEdge, goal.edge))) continue;
            const auto arrival = part > 0 ? nextPhase(phase, targetDestinationOnly) : phase;
            if (!arrival) continue;
            const bool atNode = part <= 0 || part >= goal.length;
            const std::uint32_t goalNode = part <= 0 ? node : (forward ? target.to : target.from);
            if (atNode && *arrival == kEndZone && !insideZone(goalNode)) continue;
            const double cost = entry.cost + (part > 0 ? part * f : 0);
            if (cost < best) {
                best = cost;
                bestState = entry.state;
                bestForward = forward;
                direct = false;
            }
        }

        for (std::uint32_t k = g.firstEdge[node]; k < g.firstEdge[node + 1]; ++k) {
            const std::uint32_t entryBits = g.adjacency[k];
            const std::uint32_t edge = entryBits >> 1;
            const bool backward = entryBits & 1u;
            const float f = factorOf(edge, backward);
            if (f == kForbidden) continue;
            auto phaseAfter = nextPhase(phase, destinationOnly(edge));
            if (!phaseAfter || !turnAllowed(node, inEdge, edge)) continue;
            const RoadEdge& e = g.edges[edge];
            const std::uint32_t next = backward ? e.from : e.to;
            push(stateOf(next, *phaseAfter, edge), next, entry.cost + e.length * f, entry.state, entryBits);
        }
    }
    if (!std::isfinite(best)) return std::nullopt;

    std::vector<PathEdge> path;
    if (direct) {
        appendEdgePart(g, start.edge, start.offset, goal.offset, path);
        return path;
    }
    // Walk back from the goal, then put the edges in travel order.
    std::vector<std::pair<std::uint32_t, bool>> travelled;  // edge, backward
    for (std::uint32_t state = bestState, steps = 0;; ++steps) {
        if (steps > stateLimit + junctions) return std::nullopt;  // never: labels form a tree
        const Workspace::Label& l = label(state);
        if (l.previous == kNone) {
            // The start's own edge: from the start to the end it left by.
            const bool backward = l.edge & 1u;
            std::reverse(travelled.begin(), travelled.end());
            appendEdgePart(g, start.edge, start.offset, backward ? 0 : start.length, path);
            break;
        }
        travelled.emplace_back(l.edge >> 1, l.edge & 1u);
        state = l.previous;
    }
    for (const auto& [edge, backward] : travelled)
        appendEdgePart(g, edge, backward ? g.edges[edge].length : 0, backward ? 0 : g.edges[edge].length, path);
    appendEdgePart(g, goal.edge, bestForward ? 0 : goal.length, goal.offset, path);
    return path;
}

}  // namespace platform::navigation::detail
