// The road graph as read from a file, and the search on it against a plain Dijkstra.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <queue>
#include <random>
#include <sstream>

#include "platform/navigation/road_graph.h"
#include "platform/navigation/router.h"
#include "platform/navigation/travel_profile.h"
#include "support/test_support.h"

namespace {

namespace nav = platform::navigation;
namespace detail = platform::navigation::detail;

TEST(RoadGraph, KeepsOnlyTheNodesOfUsableRoadsInWhateverOrderTheFileListsThem) {
    testsupport::TempDir dir;
    // Ways before nodes, a building's nodes, a node no way uses, a way with a missing node.
    std::ofstream(dir.path() / "map.osm") << R"(<osm version="0.6">
      <way id="1"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way>
      <way id="2"><nd ref="10"/><nd ref="11"/><nd ref="12"/><nd ref="10"/><tag k="building" v="yes"/></way>
      <way id="3"><nd ref="3"/><nd ref="99"/><nd ref="4"/><tag k="highway" v="footway"/></way>
      <node id="1" lat="52.500" lon="13.400"/><node id="2" lat="52.500" lon="13.401"/>
      <node id="3" lat="52.500" lon="13.402"/><node id="4" lat="52.501" lon="13.402"/>
      <node id="10" lat="52.510" lon="13.400"/><node id="11" lat="52.510" lon="13.401"/>
      <node id="12" lat="52.511" lon="13.401"/><node id="20" lat="52.520" lon="13.400"/>
    </osm>)";
    auto graph = detail::loadRoadGraph(dir.path() / "map.osm");
    EXPECT_EQ(graph->nodes.size(), 3u);  // node 4 is only reached past the missing node 99
    EXPECT_EQ(graph->segments.size(), 2u);
    EXPECT_EQ(graph->ways.size(), 1u);
    EXPECT_NEAR(graph->segments[0].length, 67.7, 0.1);

    detail::ExtractLimits limits;
    limits.maxNodes = 6;  // the roads' way nodes: the building's do not count
    EXPECT_NO_THROW(detail::loadRoadGraph(dir.path() / "map.osm", limits));
    limits.maxNodes = 5;
    EXPECT_THROW(detail::loadRoadGraph(dir.path() / "map.osm", limits), detail::ExtractError);
}

// A grid of streets of mixed kinds, some one-way, some missing; nodes jittered.
std::string randomCity(int size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
    std::ostringstream osm;
    osm << "<osm version=\"0.6\">";
    auto id = [size](int row, int column) { return row * size + column + 1; };
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            osm << "<node id=\"" << id(r, c) << "\" lat=\"" << 52.5 + r * 0.002 + jitter(random) << "\" lon=\""
                << 13.4 + c * 0.003 + jitter(random) << "\"/>";
        }
    }
    const char* kinds[] = {"residential", "residential", "tertiary", "primary", "footway", "track", "service"};
    int way = 1;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            for (const bool across : {true, false}) {
                if ((across ? c : r) + 1 >= size || random() % 8 == 0) continue;
                osm << "<way id=\"" << way++ << "\"><nd ref=\"" << id(r, c) << "\"/><nd ref=\""
                    << (across ? id(r, c + 1) : id(r + 1, c)) << "\"/><tag k=\"highway\" v=\""
                    << kinds[random() % 7] << "\"/>";
                if (random() % 4 == 0) osm << "<tag k=\"oneway\" v=\"" << (random() % 2 ? "yes" : "-1") << "\"/>";
                osm << "</way>";
            }
        }
    }
    osm << "</osm>";
    return osm.str();
}

// Seconds from node `from` to every node, by Dijkstra over the segments as they are.
std::vector<double> plainDijkstra(const detail::RoadGraph& g, const detail::TravelProfile& profile, std::uint32_t from) {
    std::vector<double> best(g.nodes.size(), std::numeric_limits<double>::infinity());
    using Item = std::pair<double, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    best[from] = 0;
    queue.push({0, from});
    while (!queue.empty()) {
        auto [cost, node] = queue.top();
        queue.pop();
        if (cost > best[node]) continue;
        for (const auto& s : g.segments) {
            for (const bool forward : {true, false}) {
                if ((forward ? s.from : s.to) != node) continue;
                auto speed = profile.speed(g.ways[s.way], forward);
                if (!speed) continue;
                const std::uint32_t next = forward ? s.to : s.from;
                const double through = cost + s.length / *speed * profile.preference(g.ways[s.way]);
                if (through < best[next]) {
                    best[next] = through;
                    queue.push({through, next});
                }
            }
        }
    }
    return best;
}

TEST(Router, FindsTheCheapestPathsThatAPlainDijkstraFinds) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "city.osm") << randomCity(14, 7);
    auto graph = detail::loadRoadGraph(dir.path() / "city.osm");
    detail::Router router(graph);
    for (const char* id : {nav::kProfileAutomobile, nav::kProfileWalking, nav::kProfileCycling}) {
        SCOPED_TRACE(id);
        nav::NavigationRouteOptions options({}, id);
        options.walkwayPriority = 0.5;  // walking: footways count for less than their length
        options.prefersCycleways = true;
        auto profile = *detail::TravelProfile::forOptions(options);
        std::mt19937 random(11);
        int found = 0, none = 0;
        for (int round = 0; round < 12; ++round) {
            const auto from = static_cast<std::uint32_t>(random() % graph->nodes.size());
            const auto reference = plainDijkstra(*graph, profile, from);
            for (int target = 0; target < 10; ++target) {
                const auto to = static_cast<std::uint32_t>(random() % graph->nodes.size());
                auto at = [&](std::uint32_t node) {
                    return router.snap(profile, graph->nodes[node].latitude(), graph->nodes[node].longitude(), 1);
                };
                auto start = at(from), end = at(to);
                if (!start || !end) continue;  // a node on none of this traveller's ways
                auto path = router.route(profile, *start, *end);
                if (!std::isfinite(reference[to])) {
                    EXPECT_FALSE(path);
                    ++none;
                    continue;
                }
                ASSERT_TRUE(path);
                double cost = 0;
                for (const auto& edge : *path) {
                    const auto& s = graph->segments[edge.segment];
                    auto speed = profile.speed(graph->ways[s.way], edge.forward);
                    ASSERT_TRUE(speed) << "a path against a one-way street or on a closed way";
                    cost += (edge.end - edge.begin) * s.length / *speed * profile.preference(graph->ways[s.way]);
                }
                EXPECT_NEAR(cost, reference[to], 1e-3 * reference[to] + 1e-3);
                ++found;
            }
        }
        EXPECT_GT(found, 50);  // the test compares routes, not only failures
    }
}

}  // namespace
