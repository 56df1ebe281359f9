#include "platform/navigation/router.h"

#include <algorithm>
#include <limits>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include "platform/navigation/geo.h"

namespace platform::navigation::detail {
namespace {

struct EdgeData {
    double cost = 0;  // seconds weighted by the profile's preference
    PathEdge edge;
};

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property, EdgeData>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

struct GoalReached {};

class StopAtGoal : public boost::default_astar_visitor {
public:
    explicit StopAtGoal(Vertex goal) : goal_(goal) {}
    void examine_vertex(Vertex v, const Graph&) const {
        if (v == goal_) throw GoalReached{};
    }

private:
    Vertex goal_;
};

// Straight-line time at the profile's best speed and preference: never more than the real cost.
class StraightLineEstimate : public boost::astar_heuristic<Graph, double> {
public:
    StraightLineEstimate(const RoadGraph& roads, const TravelProfile& profile, std::uint32_t goal)
        : roads_(roads),
          goal_(roads.nodes[goal]),
          factor_(profile.lowestPreference() / profile.fastestSpeed()) {}
    double operator()(Vertex v) const {
        const RoadNode& n = roads_.nodes[v];
        return distanceMetres(n.latitude, n.longitude, goal_.latitude, goal_.longitude) * factor_;
    }

private:
    const RoadGraph& roads_;
    RoadNode goal_;
    double factor_;
};

// Every direction of every segment this traveller may use, with its cost.
Graph usableGraph(const RoadGraph& roads, const TravelProfile& profile) {
    Graph graph(roads.nodes.size());
    for (std::uint32_t i = 0; i < roads.segments.size(); ++i) {
        const RoadSegment& s = roads.segments[i];
        const WayAttributes& way = roads.ways[s.way];
        const double preference = profile.preference(way);
        for (const bool forward : {true, false}) {
            auto speed = profile.speed(way, forward);
            if (!speed || *speed <= 0) continue;
            EdgeData data{s.length / *speed * preference, {i, forward}};
            if (forward) {
                boost::add_edge(s.from, s.to, data, graph);
            } else {
                boost::add_edge(s.to, s.from, data, graph);
            }
        }
    }
    return graph;
}

}  // namespace

std::optional<std::uint32_t> nearestUsableNode(const RoadGraph& graph, const TravelProfile& profile,
                                               double latitude, double longitude, bool asOrigin,
                                               double maxMetres) {
    std::vector<bool> usable(graph.nodes.size(), false);
    for (const RoadSegment& s : graph.segments) {
        const WayAttributes& way = graph.ways[s.way];
        if (profile.speed(way, true)) usable[asOrigin ? s.from : s.to] = true;
        if (profile.speed(way, false)) usable[asOrigin ? s.to : s.from] = true;
    }
    std::optional<std::uint32_t> best;
    double bestDistance = maxMetres;
    for (std::uint32_t i = 0; i < graph.nodes.size(); ++i) {
        if (!usable[i]) continue;
        const double d = distanceMetres(latitude, longitude, graph.nodes[i].latitude, graph.nodes[i].longitude);
        if (d <= bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

std::optional<std::vector<PathEdge>> quickestPath(const RoadGraph& roads, const TravelProfile& profile,
                                                  std::uint32_t from, std::uint32_t to) {
    if (from == to) return std::vector<PathEdge>{};
    Graph graph = usableGraph(roads, profile);
    std::vector<Vertex> predecessor(boost::num_vertices(graph));
    std::vector<double> cost(boost::num_vertices(graph), std::numeric_limits<double>::infinity());
    try {
        boost::astar_search(graph, from, StraightLineEstimate(roads, profile, to),
                            boost::weight_map(boost::get(&EdgeData::cost, graph))
                                .predecessor_map(boost::make_iterator_property_map(
                                    predecessor.begin(), boost::get(boost::vertex_index, graph)))
                                .distance_map(boost::make_iterator_property_map(
                                    cost.begin(), boost::get(boost::vertex_index, graph)))
                                .visitor(StopAtGoal(to)));
        return std::nullopt;  // the search ended without reaching the goal
    } catch (const GoalReached&) {
    }

    // Walk back from the goal, taking the cheapest edge between each pair of nodes.
    std::vector<PathEdge> path;
    for (Vertex v = to; v != from;) {
        const Vertex u = predecessor[v];
        if (u == v || path.size() >= boost::num_vertices(graph)) return std::nullopt;
        const EdgeData* best = nullptr;
        for (auto [it, end] = boost::out_edges(u, graph); it != end; ++it) {
            if (boost::target(*it, graph) != v) continue;
            const EdgeData& data = graph[*it];
            if (!best || data.cost < best->cost) best = &data;
        }
        if (!best) return std::nullopt;
        path.push_back(best->edge);
        v = u;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace platform::navigation::detail
