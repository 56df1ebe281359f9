// The road graph as read from a file, and the search on it against a plain Dijkstra.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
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

// The file mixes the cases a reader has to handle: ways listed before their nodes, a closed
// building outline, an unused node, and a road that refers to a node the file lacks.
TEST(RoadGraph, KeepsOnlyTheNodesOfUsableRoadsInWhateverOrderTheFileListsThem) {
    testsupport::TempDir dir;
    // Ways before nodes, a building's nodes, a node no way uses, a way with a missing node.
    std::string longName = "a";  // then 150 two-byte letters: cut to a whole letter
    for (int i = 0; i < 150; ++i) longName += "ß";
    std::ofstream(dir.path() / "map.osm") << R"(<osm version="0.6">
      <way id="1"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/>)"
                                          << "<tag k=\"name\" v=\"" << longName << R"("/></way>
      <way id="2"><nd ref="10"/><nd ref="11"/><nd ref="12"/><nd ref="10"/><tag k="building" v="yes"/></way>
      <way id="3"><nd ref="3"/><nd ref="99"/><nd ref="4"/><tag k="highway" v="footway"/></way>
      <node id="1" lat="52.500" lon="13.400"/><node id="2" lat="52.500" lon="13.401"/>
      <node id="3" lat="52.500" lon="13.402"/><node id="4" lat="52.501" lon="13.402"/>
      <node id="10" lat="52.510" lon="13.400"/><node id="11" lat="52.510" lon="13.401"/>
      <node id="12" lat="52.511" lon="13.401"/><node id="20" lat="52.520" lon="13.400"/>
    </osm>)";
    // With no limits given, the default ExtractLimits apply.
    auto graph = detail::loadRoadGraph(dir.path() / "map.osm");
    EXPECT_EQ(graph->nodes.size(), 3u);  // node 4 is only reached past the missing node 99
    // Way 1 yields two segments, 1 to 2 and 2 to 3; way 3 yields none because its second node is
    // missing.
    EXPECT_EQ(graph->segments.size(), 2u);
    EXPECT_EQ(graph->ways.size(), 1u);
    // Nodes 1 and 2 differ by 0.001 degrees of longitude at latitude 52.5: about 111195 m per
    // degree times cos 52.5° (0.6088) times 0.001 gives 67.7 m.
    EXPECT_NEAR(graph->segments[0].length, 67.7, 0.1);
    // The name is "a" plus 150 two-byte letters, 301 bytes; the expected 199 bytes are "a" plus 99
    // whole letters, so no letter is split in half.
    EXPECT_EQ(graph->ways[0].name, longName.substr(0, 199));

    detail::ExtractLimits limits;
    // Six equals the node references of the two road ways, 1, 2, 3 and 3, 99, 4; the building's
    // three nodes would push the count past 6 if they were included.
    limits.maxNodes = 6;  // the roads' way nodes: the building's do not count
    EXPECT_NO_THROW(detail::loadRoadGraph(dir.path() / "map.osm", limits));
    limits.maxNodes = 5;
    // One below the count, the load fails with ExtractError instead of returning a partial graph.
    EXPECT_THROW(detail::loadRoadGraph(dir.path() / "map.osm", limits), detail::ExtractError);
}

// Each file is unreadable in a different way; one that does not exist is included as well.
TEST(RoadGraph, AFailedReadLeavesNoDescriptorOpenAndNeverWaits) {
    testsupport::TempDir dir;
    const auto root = dir.path();
    std::ofstream(root / "junk.osm.pbf") << std::string(100, '\xff');
    // A header blob that names no known compression.
    std::ofstream(root / "header.osm.pbf") << std::string("\0\0\0\x0d\x0a\x09OSMHeader\x18\x10", 17) << std::string(16, 'x');
    std::ofstream(root / "cut.osm") << "<osm><node id=\"1\" lat=";
    std::ofstream(root / "cut.osm.gz") << std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) << "junk";
    std::ofstream(root / "empty.osm.pbf");
    // A named pipe that nobody writes to: a reader that blocked on it would hang the test, so
    // passing shows the load fails without waiting.
    ASSERT_EQ(::mkfifo((root / "fifo.osm").c_str(), 0600), 0);  // nobody ever writes to it
    for (const char* name : {"junk.osm.pbf", "header.osm.pbf", "cut.osm", "cut.osm.gz", "empty.osm.pbf", "fifo.osm",
                             "missing.osm.pbf"}) {
        SCOPED_TRACE(name);
        // The descriptor count is taken before and after twenty failed loads, so a single
        // descriptor leaked per failure would show up as twenty.
        const std::size_t before = testsupport::openDescriptors();
        for (int i = 0; i < 20; ++i) EXPECT_THROW(detail::loadRoadGraph(root / name), detail::ExtractError);
        EXPECT_EQ(testsupport::openDescriptors(), before);
    }
}

// Way after way over the same two nodes.
std::string copiesOfOneRoad(long count) {
    // Both nodes come first; each way then adds one more segment between the same two nodes.
    std::string osm = R"(<osm version="0.6"><node id="1" lat="52.5" lon="13.4"/><node id="2" lat="52.5" lon="13.401"/>)";
    for (long i = 1; i <= count; ++i)
        osm += "<way id=\"" + std::to_string(i) + R"("><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/></way>)";
    return osm + "</osm>";
}

// 3000 ways all share nodes 1 and 2, so 3000 roads meet at each of them.
TEST(RoadGraph, RefusesAnExtractThatPilesRoadsOntoOneNode) {
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "copies.osm") << copiesOfOneRoad(3000);
    detail::ExtractLimits limits;
    limits.maxWaysAtNode = 3000;
    // The limit is inclusive: exactly 3000 roads at a node are accepted, and every copy becomes
    // its own segment.
    EXPECT_EQ(detail::loadRoadGraph(dir.path() / "copies.osm", limits)->segments.size(), 3000u);
    limits.maxWaysAtNode = 2999;
    try {
        detail::loadRoadGraph(dir.path() / "copies.osm", limits);
        // Reached only if the load returned instead of throwing.
        ADD_FAILURE() << "loaded";
    } catch (const detail::ExtractError& e) {
        EXPECT_STREQ(e.what(), "more than 2999 roads meet at one node");
    }
}

// The nearest point on any segment the profile may use, looked at one by one.
std::optional<double> nearestUsable(const detail::RoadGraph& g, const detail::TravelProfile& profile, double latitude,
                                    double longitude, double maxMetres) {
    // Longitude differences are scaled by cos(latitude) so a degree east counts as much ground as
    // a degree north; perDegree, about 111195 m, turns degrees into metres on a sphere of mean
    // Earth radius.
    const double scale = std::cos(latitude * M_PI / 180), perDegree = 6371008.8 * M_PI / 180;
    std::optional<double> best;
    for (const auto& s : g.segments) {
        const auto& way = g.ways[s.way];
        // A way that is closed to the profile in both directions is never a candidate.
        if (!profile.speed(way, true) && !profile.speed(way, false)) continue;
        const auto& a = g.nodes[s.from];
        const auto& b = g.nodes[s.to];
        const double ax = (a.longitude() - longitude) * scale, ay = a.latitude() - latitude;
        const double dx = (b.longitude() - a.longitude()) * scale, dy = b.latitude() - a.latitude();
        const double squared = dx * dx + dy * dy;
        // t is the projection of the point onto the segment, clamped to its ends; for example a
        // point level with the middle gives t = 0.5. A zero-length segment uses its start node.
        const double t = squared > 0 ? std::clamp(-(ax * dx + ay * dy) / squared, 0.0, 1.0) : 0;
        const double d = std::hypot(ax + t * dx, ay + t * dy) * perDegree;
        // Only distances within maxMetres count; with strict less-than, the first of several equal
        // distances stays.
        if (d <= maxMetres && (!best || d < *best)) best = d;
    }
    return best;
}

// Most segments near any sample point are footways, so a router that checked only the closest few
// segments would miss the streets the car must use.
TEST(Router, SnapsToTheNearestUsableRoadHoweverManyOthersLieNearer) {
    // A field of 6,000 short footways around a few streets, and a street 350 m to the east.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> lat(52.497, 52.503), lon(13.395, 13.405), step(-0.0002, 0.0002);
    std::ostringstream osm;
    // Ten significant digits keep the generated coordinates close enough after the text round
    // trip.
    osm.precision(10);
    osm << "<osm version=\"0.6\">";
    long node = 1;
    auto way = [&](double lat1, double lon1, double lat2, double lon2, const char* kind) {
        osm << "<node id=\"" << node << "\" lat=\"" << lat1 << "\" lon=\"" << lon1 << "\"/><node id=\"" << node + 1
            << "\" lat=\"" << lat2 << "\" lon=\"" << lon2 << "\"/><way id=\"" << node << "\"><nd ref=\"" << node
            << "\"/><nd ref=\"" << node + 1 << "\"/><tag k=\"highway\" v=\"" << kind << "\"/></way>";
        // Each way gets two fresh nodes, and its way id is the id of its first node.
        node += 2;
    };
    for (int i = 0; i < 6000; ++i) {
        const double a = lat(random), b = lon(random);
        way(a, b, a + step(random), b + step(random), "footway");
    }
    for (int i = 0; i < 4; ++i) {
        const double a = lat(random), b = lon(random);
        way(a, b, a + 0.0005, b + 0.0007, "residential");
    }
    // The sample area ends at longitude 13.405, so this street lies at least 0.005 degrees, about
    // 340 m, east; points farther than 500 m from any usable road give no snap.
    way(52.495, 13.410, 52.505, 13.410, "residential");
    osm << "</osm>";
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "field.osm") << osm.str();
    auto graph = detail::loadRoadGraph(dir.path() / "field.osm");
    detail::Router router(graph);
    for (const char* id : {nav::kProfileAutomobile, nav::kProfileWalking}) {
        SCOPED_TRACE(id);
        auto profile = *detail::TravelProfile::forOptions(nav::NavigationRouteOptions({}, id));
        int found = 0;
        for (int round = 0; round < 200; ++round) {
            const double a = lat(random), b = lon(random);
            const auto expected = nearestUsable(*graph, profile, a, b, 500);
            const auto snapped = router.snap(profile, a, b, 500);
            // Router and brute force must agree even on whether anything lies within 500 m.
            ASSERT_EQ(snapped.has_value(), expected.has_value()) << a << "," << b;
            if (!snapped) continue;
            ++found;
            EXPECT_NEAR(snapped->distance, *expected, 0.5) << a << "," << b;
        }
        // More than 150 of the 200 rounds must snap, so the comparison does not pass on empty
        // results alone.
        EXPECT_GT(found, 150);
    }
}

// A grid of streets of mixed kinds, some one-way, some missing, each block side bent by a shape
// node; a way runs over one to three block sides.
std::string randomCity(int size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
    std::ostringstream osm;
    osm.precision(10);
    osm << "<osm version=\"0.6\">";
    // Grid corners get ids 1 to size*size, row by row; shape nodes are numbered from size*size +
    // 1.
    auto id = [size](int row, int column) { return row * size + column + 1; };
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            // Rows lie 0.002 degrees of latitude apart (about 222 m) and columns 0.003 degrees of
            // longitude (about 203 m at this latitude), each corner moved by up to 0.0003 degrees.
            osm << "<node id=\"" << id(r, c) << "\" lat=\"" << 52.5 + r * 0.002 + jitter(random) << "\" lon=\""
                << 13.4 + c * 0.003 + jitter(random) << "\"/>";
        }
    }
    // Residential appears twice, so it is drawn twice as often as each other kind.
    const char* kinds[] = {"residential", "residential", "tertiary", "primary", "footway", "track", "service"};
    int way = 1, shape = size * size + 1;
    // The first pass lays streets along rows, the second along columns.
    for (const bool across : {true, false}) {
        for (int line = 0; line < size; ++line) {
            for (int k = 0; k + 1 < size;) {
                // A way covers one to three block sides, capped by the sides left on the line;
                // with size 12 and k = 10 only one side is left.
                const int blocks = std::min(1 + static_cast<int>(random() % 3), size - 1 - k);
                // One in eight candidate ways is skipped, which leaves corners unreachable by some
                // routes.
                if (random() % 8 == 0) {  // a gap
                    k += blocks;
                    continue;
                }
                std::ostringstream refs;
                for (int b = 0; b < blocks; ++b, ++k) {
                    const int from = across ? id(line, k) : id(k, line), to = across ? id(line, k + 1) : id(k + 1, line);
                    // Only the first block side writes its start corner; each later side starts at
                    // the corner the previous one ended on.
                    if (b == 0) refs << "<nd ref=\"" << from << "\"/>";
                    // The shape node sits near the middle of the side, pushed 0.0004 degrees off
                    // the straight line, so each block side becomes two segments.
                    const double lat = 52.5 + (across ? line * 0.002 + 0.0004 : (k + 0.5) * 0.002);
                    const double lon = 13.4 + (across ? (k + 0.5) * 0.003 : line * 0.003 + 0.0004);
                    osm << "<node id=\"" << shape << "\" lat=\"" << lat + jitter(random) / 3 << "\" lon=\""
                        << lon + jitter(random) / 3 << "\"/>";
                    refs << "<nd ref=\"" << shape++ << "\"/><nd ref=\"" << to << "\"/>";
                }
                osm << "<way id=\"" << way++ << "\">" << refs.str() << "<tag k=\"highway\" v=\""
                    << kinds[random() % 7] << "\"/>";
                // One in four ways is one-way, half of them forward ("yes") and half against the
                // order of their nodes ("-1").
                if (random() % 4 == 0) osm << "<tag k=\"oneway\" v=\"" << (random() % 2 ? "yes" : "-1") << "\"/>";
                osm << "</way>";
            }
        }
    }
    osm << "</osm>";
    return osm.str();
}

// Cost per metre of a segment in one direction; infinite where the traveller may not go.
double costPerMetre(const detail::RoadGraph& g, const detail::TravelProfile& profile, std::uint32_t segment,
                    bool forward) {
    const auto& way = g.ways[g.segments[segment].way];
    auto speed = profile.speed(way, forward);
    // Cost is preference divided by speed, so a profile's preference scales the time; a direction
    // without a speed costs infinity.
    return speed ? profile.preference(way) / *speed : std::numeric_limits<double>::infinity();
}

// Cost from node `from` to every node, by Dijkstra over the segments as they are.
std::vector<double> plainDijkstra(const detail::RoadGraph& g, const detail::TravelProfile& profile, std::uint32_t from) {
    // Every node starts at infinite cost; nodes never reached keep it.
    std::vector<double> best(g.nodes.size(), std::numeric_limits<double>::infinity());
    using Item = std::pair<double, std::uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    best[from] = 0;
    queue.push({0, from});
    while (!queue.empty()) {
        auto [cost, node] = queue.top();
        queue.pop();
        // Stale queue entries, pushed before a cheaper cost was found, are skipped.
        if (cost > best[node]) continue;
        // Every segment is scanned for every node taken from the queue: slow, but it needs no
        // adjacency from the graph under test.
        for (std::uint32_t k = 0; k < g.segments.size(); ++k) {
            const auto& s = g.segments[k];
            for (const bool forward : {true, false}) {
                // A segment is tried in both directions, each only from the node it leaves.
                if ((forward ? s.from : s.to) != node) continue;
                const std::uint32_t next = forward ? s.to : s.from;
                const double through = cost + s.length * costPerMetre(g, profile, k, forward);
                // An infinite per-metre cost makes through infinite, never less than best, so
                // forbidden directions are never used.
                if (through < best[next]) {
                    best[next] = through;
                    queue.push({through, next});
                }
            }
        }
    }
    return best;
}

// The cheapest cost from one snapped point to another, by Dijkstra from both ends of the first
// point's segment. A point right at a node leaves or reaches it by any way.
double referenceCost(const detail::RoadGraph& g, const detail::TravelProfile& profile, const detail::Snap& a,
                     const detail::Snap& b) {
    const auto& s = g.segments[a.segment];
    const auto& u = g.segments[b.segment];
    double best = std::numeric_limits<double>::infinity();
    if (a.segment == b.segment) {
        // On one segment the direction comes from the two fractions: a later fraction means travel
        // forward.
        const bool forward = b.fraction >= a.fraction;
        best = std::fabs(b.fraction - a.fraction) * s.length * costPerMetre(g, profile, a.segment, forward);
    }
    // Leaving a toward s.to costs the remainder of the segment forward, toward s.from the part
    // behind it backward. For example with fraction 0.25, length 100 m and 0.1 per metre: 7.5 to
    // s.to, 2.5 to s.from. A point already at a node starts there at no cost.
    const std::pair<std::uint32_t, double> starts[] = {
        {s.to, a.fraction >= 1 ? 0 : (1 - a.fraction) * s.length * costPerMetre(g, profile, a.segment, true)},
        {s.from, a.fraction <= 0 ? 0 : a.fraction * s.length * costPerMetre(g, profile, a.segment, false)},
    };
    for (const auto& [node, initial] : starts) {
        // An end of a that cannot be reached, such as against a one-way street, is not searched
        // from.
        if (!std::isfinite(initial)) continue;
        const auto reached = plainDijkstra(g, profile, node);
        // b is reached from u.from by going forward over its fraction, or from u.to by going
        // backward over the rest; at a node this is free.
        const double viaFrom = b.fraction <= 0 ? 0 : b.fraction * u.length * costPerMetre(g, profile, b.segment, true);
        const double viaTo = b.fraction >= 1 ? 0 : (1 - b.fraction) * u.length * costPerMetre(g, profile, b.segment, false);
        best = std::min({best, initial + reached[u.from] + viaFrom, initial + reached[u.to] + viaTo});
    }
    return best;
}

TEST(Router, FindsTheCheapestPathsThatAPlainDijkstraFinds) {
    testsupport::TempDir dir;
    // A 12 by 12 grid built from seed 7, so every run tests the same city.
    std::ofstream(dir.path() / "city.osm") << randomCity(12, 7);
    auto graph = detail::loadRoadGraph(dir.path() / "city.osm");
    // Most nodes only shape a road and do not join two or more ways.
    ASSERT_LT(graph->junctionCount, graph->nodes.size() * 2 / 3);  // most nodes only shape roads
    detail::Router router(graph);
    std::mt19937 random(11);
    // The grid spans 52.5 to 52.522 and 13.4 to 13.433 degrees, so this range covers it with a
    // small margin.
    std::uniform_real_distribution<double> lat(52.4995, 52.5225), lon(13.3995, 13.4335);
    for (const char* id : {nav::kProfileAutomobile, nav::kProfileWalking, nav::kProfileCycling}) {
        SCOPED_TRACE(id);
        nav::NavigationRouteOptions options({}, id);
        // The same options serve all three profiles; each profile takes what applies to it.
        options.walkwayPriority = 0.5;  // walking: footways count for less than their length
        options.prefersCycleways = true;
        auto profile = *detail::TravelProfile::forOptions(options);
        int found = 0;
        for (int round = 0; round < 60; ++round) {
            // Random places, and now and then a node itself.
            auto place = [&]() -> std::optional<detail::Snap> {
                // One place in four is a node itself, snapped within 1 m, so routes starting or
                // ending exactly at a node are tested.
                if (random() % 4 == 0) {
                    const auto& n = graph->nodes[random() % graph->nodes.size()];
                    return router.snap(profile, n.latitude(), n.longitude(), 1);
                }
                return router.snap(profile, lat(random), lon(random), 1000);
            };
            auto start = place(), end = place();
            if (!start || !end) continue;
            const double reference = referenceCost(*graph, profile, *start, *end);
            auto path = router.route(profile, *start, *end);
            // When even the brute force finds no finite cost, the router must report no path.
            if (!std::isfinite(reference)) {
                EXPECT_FALSE(path);
                continue;
            }
            ASSERT_TRUE(path);
            double cost = 0;
            // The first piece must start at the snapped start point.
            std::optional<std::pair<double, double>> lastEnd{{start->latitude, start->longitude}};
            for (const auto& edge : *path) {
                const auto& s = graph->segments[edge.segment];
                const double perMetre = costPerMetre(*graph, profile, edge.segment, edge.forward);
                ASSERT_TRUE(std::isfinite(perMetre)) << "a path against a one-way street or on a closed way";
                // begin and end are fractions along the edge in the direction of travel, so the
                // covered length is their difference times the segment length.
                cost += (edge.end - edge.begin) * s.length * perMetre;
                // Each piece begins where the one before ended.
                const auto& a = graph->nodes[edge.forward ? s.from : s.to];
                const auto& b = graph->nodes[edge.forward ? s.to : s.from];
                auto at = [&](double f) {
                    return std::make_pair(a.latitude() + f * (b.latitude() - a.latitude()),
                                          a.longitude() + f * (b.longitude() - a.longitude()));
                };
                EXPECT_NEAR(at(edge.begin).first, lastEnd->first, 1e-7);
                EXPECT_NEAR(at(edge.begin).second, lastEnd->second, 1e-7);
                lastEnd = at(edge.end);
            }
            EXPECT_NEAR(lastEnd->first, end->latitude, 1e-7);
            EXPECT_NEAR(lastEnd->second, end->longitude, 1e-7);
            // Allows a 0.1% relative difference plus 0.001 for floating error over long paths.
            EXPECT_NEAR(cost, reference, 1e-3 * reference + 1e-3);
            ++found;
        }
        // At least 30 of the 60 rounds must yield a route.
        EXPECT_GT(found, 30);  // the test compares routes, not only failures
    }
}

}  // namespace
