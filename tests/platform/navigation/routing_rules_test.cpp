// Who may pass where (tracks, destination roads, barriers, turn restrictions), where a waypoint
// meets the road network, and how the steps of a route are named, each on a small hand-drawn map.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/navigation/extract_setting.h"
#include "platform/navigation/route_service.h"
#include "support/test_support.h"

namespace {

namespace nav = platform::navigation;

struct Point {
    double latitude;
    double longitude;
};

// Reads the whole named file from the directory given by the build macro into a string, by
// streaming the file buffer. The square, junction, snapping and names maps come from here, and the
// tests splice tags into them before writing.
std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZZ_NAVIGATION_FIXTURES) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces only the first occurrence of the marker. If the marker is absent, the text comes back
// unchanged. Example: replaced("a<!--WAY-->b", "<!--WAY-->", "X") gives "aXb", and replacing with
// an empty string simply erases the marker.
std::string replaced(std::string text, const std::string& marker, const std::string& with) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), with);
    return text;
}

// Writes each pair as a tag element, in the order given, inserting keys and values as they are, so
// they must hold no quotes. An empty list yields an empty string, which leaves the fixture with no
// extra tags at that marker.
std::string tags(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) out += "<tag k=\"" + k + "\" v=\"" + v + "\"/>";
    return out;
}

// Routes on a map written to a file of its own, as the extract the service is set up with.
class Map {
public:
    // The counter is shared by every Map, so maps built one after another in a loop get distinct
    // file names. The temporary ofstream is destroyed, and so flushed and closed, at the end of
    // its statement, before the variable points at the file. service_ is already constructed here,
    // because members are built before the body runs, so the tests depend on the extract being
    // looked up only when a route is asked for.
    explicit Map(const std::string& text) {
        static int count = 0;
        path_ = dir_.path() / ("map" + std::to_string(++count) + ".osm");
        std::ofstream(path_) << text;
        setenv(nav::kExtractEnvironmentVariable, path_.c_str(), 1);
    }
    // The variable is process-wide, so two Maps must never be alive at once. Each loop iteration
    // destroys its Map before the next one sets the variable again.
    ~Map() { unsetenv(nav::kExtractEnvironmentVariable); }

    // Builds a two-waypoint request (origin first, then destination) for the profile and locale,
    // and blocks until the service answers. The response/error pair is returned untouched so tests
    // can inspect distance, shape and steps.
    std::pair<std::shared_ptr<const nav::RouteResponse>, std::optional<nav::RouteError>> route(
        const std::string& profile, Point from, Point to, const std::string& locale = "en") {
        std::vector<nav::Waypoint> points(2);
        points[0].latitude = from.latitude;
        points[0].longitude = from.longitude;
        points[1].latitude = to.latitude;
        points[1].longitude = to.longitude;
        auto options = std::make_shared<nav::NavigationRouteOptions>(points, profile);
        options->locale = locale;
        return service_.calculateAndWait(options);
    }

    // The streets of the route, or "no route".
    std::vector<std::string> streets(const std::string& profile, Point from, Point to) {
        // A failure collapses to one entry: "error" plus the numeric code, or "nothing" when
        // neither a response nor an error came back. This lets a failing case still be compared
        // with the expected vector.
        auto [response, error] = route(profile, from, to);
        if (!response) return {error ? "error " + std::to_string(static_cast<int>(error->code)) : "nothing"};
        std::vector<std::string> names;
        // Only the first route's first leg is read, and at() throws if either is missing. The
        // Arrive step is skipped because it adds no street, so a route along one street yields
        // {"Kurzweg"}.
        for (const auto& step : response->routes.at(0).legs.at(0).steps) {
            if (step.maneuverType != nav::ManeuverType::Arrive) names.push_back(step.name);
        }
        return names;
    }

    // Exposed so a test can rewrite or replace the extract at this path while the same service
    // keeps running.
    const std::filesystem::path& path() const { return path_; }

private:
    // Members are destroyed in reverse order, so service_ goes first and the temporary directory
    // holding the extract outlives it.
    testsupport::TempDir dir_;
    std::filesystem::path path_;
    nav::RouteService service_;
};

const std::string kCar = nav::kProfileAutomobile;
const std::string kFoot = nav::kProfileWalking;
const std::string kBicycle = nav::kProfileCycling;

// The square: Kurzweg runs from West (1) through node 5 to East (2); the detour goes north.
constexpr Point kWest{52.500, 13.400}, kEast{52.500, 13.404}, kMiddle{52.500, 13.402};
// The expected street lists for the two outcomes on the square: the direct way when it is usable,
// the three-street detour when it is not.
const std::vector<std::string> kShort{"Kurzweg"};
const std::vector<std::string> kDetour{"Westgasse", "Nordgasse", "Ostgasse"};

TEST(RoutingRules, TracksBarriersAndAccessTagsOpenOrCloseAWayPerTraveller) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    // The way tags go in at the fixture's WAY marker and the node tags at its NODE marker. An
    // empty Tags list just erases the marker.
    struct Case {
        const char* what;
        Tags way;
        Tags node;
        std::string profile;
        std::vector<std::string> expected;
    };
    // The baseline under which the short way is open to all three profiles, so the node cases vary
    // only the barrier and its tags.
    const Tags residential{{"highway", "residential"}};
    const Case cases[] = {
        {"plain street", residential, {}, kCar, kShort},
        // Tracks are for farm traffic: cars keep off unless a tag lets them on.
        {"track", {{"highway", "track"}}, {}, kCar, kDetour},
        {"track, cars allowed", {{"highway", "track"}, {"motor_vehicle", "yes"}}, {}, kCar, kShort},
        {"track, open to all", {{"highway", "track"}, {"access", "yes"}}, {}, kCar, kShort},
        {"track on foot", {{"highway", "track"}}, {}, kFoot, kShort},
        {"track by bicycle", {{"highway", "track"}}, {}, kBicycle, kShort},
        // Bollards stop cars only; stiles bicycles too; walls everyone.
        {"bollard", residential, {{"barrier", "bollard"}}, kCar, kDetour},
        {"bollard on foot", residential, {{"barrier", "bollard"}}, kFoot, kShort},
        {"bollard by bicycle", residential, {{"barrier", "bollard"}}, kBicycle, kShort},
        {"bollard open to cars", residential, {{"barrier", "bollard"}, {"motor_vehicle", "yes"}}, kCar, kShort},
        {"stile by bicycle", residential, {{"barrier", "stile"}}, kBicycle, kDetour},
        {"stile on foot", residential, {{"barrier", "stile"}}, kFoot, kShort},
        {"wall on foot", residential, {{"barrier", "wall"}}, kFoot, kDetour},
        // Gates are open unless their tags shut them.
        {"gate", residential, {{"barrier", "gate"}}, kCar, kShort},
        {"lift gate", residential, {{"barrier", "lift_gate"}}, kCar, kShort},
        {"private gate", residential, {{"barrier", "gate"}, {"access", "private"}}, kCar, kDetour},
        {"private gate on foot", residential, {{"barrier", "gate"}, {"access", "private"}}, kFoot, kDetour},
        {"private gate, walkers let through", residential,
         {{"barrier", "gate"}, {"access", "private"}, {"foot", "yes"}}, kFoot, kShort},
        {"locked gate on foot", residential, {{"barrier", "gate"}, {"locked", "yes"}}, kFoot, kDetour},
        {"gate shut to vehicles, by bicycle", residential, {{"barrier", "gate"}, {"vehicle", "no"}}, kBicycle, kDetour},
        {"gate shut to vehicles, on foot", residential, {{"barrier", "gate"}, {"vehicle", "no"}}, kFoot, kShort},
        // A bicycle is a vehicle.
        {"no vehicles, by bicycle", {{"highway", "residential"}, {"vehicle", "no"}}, {}, kBicycle, kDetour},
        {"farm vehicles only, by bicycle", {{"highway", "track"}, {"vehicle", "agricultural"}}, {}, kBicycle, kDetour},
        {"farm vehicles only, on foot", {{"highway", "track"}, {"vehicle", "agricultural"}}, {}, kFoot, kShort},
        {"no vehicles but bicycles", {{"highway", "residential"}, {"vehicle", "no"}, {"bicycle", "yes"}}, {}, kBicycle,
         kShort},
        {"no vehicles but bicycles, by car", {{"highway", "residential"}, {"vehicle", "no"}, {"bicycle", "yes"}}, {},
         kCar, kDetour},
        // A tag on a node that is no barrier closes nothing.
        {"shop on the street", residential, {{"shop", "bakery"}, {"access", "private"}}, kCar, kShort},
        // Roads open only to their destination carry no through traffic...
        {"destination only", {{"highway", "residential"}, {"access", "destination"}}, {}, kCar, kDetour},
        {"customers only", {{"highway", "service"}, {"motor_vehicle", "customers"}}, {}, kCar, kDetour},
        {"destination only on foot", {{"highway", "residential"}, {"access", "destination"}}, {}, kFoot, kShort},
    };
    // SCOPED_TRACE labels any failure with the case's description. Each case builds a fresh Map,
    // so nothing the service kept from one extract can colour the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Map map(replaced(replaced(fixture("square.osm"), "<!--WAY-->", tags(c.way)), "<!--NODE-->", tags(c.node)));
        EXPECT_EQ(map.streets(c.profile, kWest, kEast), c.expected);
    }
}

TEST(RoutingRules, ADestinationRoadServesRoutesThatStartOrEndOnIt) {
    // Built once for all cases, since only the endpoints change.
    Map map(replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}, {"access", "destination"}})));
    struct Case {
        Point from, to;
        double metres;
    };
    // The distances follow from the longitude spans at latitude 52.5: 0.002° × 111.32 km × cos
    // 52.5° ≈ 135.5 m, and 0.001° gives ≈ 67.7 m. A route of that length can only run along the
    // destination road itself.
    const Case cases[] = {
        {kWest, kMiddle, 135.5},    // ends on it
        {kMiddle, kEast, 135.5},    // starts on it
        {kMiddle, {52.500, 13.403}, 67.7},  // both ends on it
    };
    for (const auto& c : cases) {
        auto [response, error] = map.route(kCar, c.from, c.to);
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        EXPECT_NEAR(response->routes[0].distance, c.metres, 1.0);
        // A first step named Kurzweg rules out the detour, whose first street is Westgasse.
        EXPECT_EQ(response->routes[0].legs[0].steps[0].name, "Kurzweg");
    }
}

TEST(RoutingRules, TurnRestrictionsBindTheTravellersTheyName) {
    constexpr Point west{52.501, 13.400}, east{52.501, 13.404}, north{52.503, 13.402};
    // Builds a restriction relation from way 300 via node 10 to the given way. kind supplies the
    // restriction tag and extra any further tags. The id is fixed because every case gets a map of
    // its own with at most one relation.
    auto relation = [](const std::string& kind, const std::string& to, const std::string& extra = {}) {
        return "<relation id=\"900\" version=\"1\"><member type=\"way\" ref=\"300\" role=\"from\"/>"
               "<member type=\"node\" ref=\"10\" role=\"via\"/><member type=\"way\" ref=\"" + to +
               "\" role=\"to\"/><tag k=\"type\" v=\"restriction\"/>" + kind + extra + "</relation>";
    };
    const std::vector<std::string> direct{"Weststraße", "Nordallee"}, around{"Ringweg"},
        straight{"Weststraße", "Oststraße"};
    struct Case {
        const char* what;
        std::string relation;
        std::string profile;
        Point to;
        std::vector<std::string> expected;
    };
    // Shared restriction tags. The cases differ in the target way, the profile, or a
    // traveller-specific key such as restriction:motorcar or except.
    const std::string noLeft = tags({{"restriction", "no_left_turn"}});
    const std::string onlyStraight = tags({{"restriction", "only_straight_on"}});
    const Case cases[] = {
        {"no restriction", "", kCar, north, direct},
        {"no left turn", relation(noLeft, "302"), kCar, north, around},
        {"no left turn, by bicycle", relation(noLeft, "302"), kBicycle, north, around},
        {"no left turn, on foot", relation(noLeft, "302"), kFoot, north, direct},
        {"no left turn into another street", relation(noLeft, "303"), kCar, north, direct},
        {"no left turn for cars only, by bicycle",
         relation(tags({{"restriction:motorcar", "no_left_turn"}}), "302"), kBicycle, north, direct},
        {"no left turn for cars only", relation(tags({{"restriction:motorcar", "no_left_turn"}}), "302"), kCar,
         north, around},
        {"no left turn except bicycles", relation(noLeft, "302", tags({{"except", "bicycle"}})), kBicycle, north,
         direct},
        {"only straight on", relation(onlyStraight, "301"), kCar, north, around},
        {"only straight on, going straight", relation(onlyStraight, "301"), kCar, east, straight},
        {"not a restriction", "<relation id=\"900\" version=\"1\"><member type=\"way\" ref=\"300\" role=\"from\"/>"
                              "<tag k=\"type\" v=\"restriction\"/></relation>", kCar, north, direct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty relation string removes the marker, which gives the unrestricted map of the
        // first case.
        Map map(replaced(fixture("junction.osm"), "<!--RELATION-->", c.relation));
        EXPECT_EQ(map.streets(c.profile, west, c.to), c.expected);
    }
}

TEST(RoutingRules, AWaypointMeetsTheNearestRoadItsTravellerMayUseWhereverAlongIt) {
    Map map(fixture("snapping.osm"));
    constexpr Point nearTrack{52.50016, 13.405};  // 18 m north of the track's middle, 82 m from Querweg
    struct Case {
        std::string profile;
        Point to;
        Point firstPoint;  // of the route's shape: where the origin met the road
        double metres;
        std::string street;
    };
    // On foot the origin meets the track at (52.500, 13.405). To either end, 0.005° × 111.32 km ×
    // cos 52.5° ≈ 338.5 m along the track. In the third case 0.003° gives ≈ 203 m, and the
    // destination's ~11 m offset north of the track is not counted. By car the origin meets
    // Querweg at 52.5009, and 0.0021° of latitude × ~111.2 km ≈ 233.5 m north.
    const Case cases[] = {
        // Along the track from the foot of the perpendicular, not from a node.
        {kFoot, {52.500, 13.410}, {52.500, 13.405}, 338.5, "Langer Weg"},
        {kFoot, {52.500, 13.400}, {52.500, 13.405}, 338.5, "Langer Weg"},
        // Both ends on the one segment.
        {kFoot, {52.5001, 13.408}, {52.500, 13.405}, 203.1, "Langer Weg"},
        // Cars may not use the track, so the origin meets Querweg.
        {kCar, {52.503, 13.405}, {52.5009, 13.405}, 233.5, "Querweg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + " " + c.street);
        auto [response, error] = map.route(c.profile, nearTrack, c.to);
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        const auto& route = response->routes[0];
        EXPECT_NEAR(route.distance, c.metres, 1.0);
        // A tolerance of 1e-6° is about a tenth of a metre, so the shape must begin exactly at the
        // snapped point, not at the nearest node.
        EXPECT_NEAR(route.shape.front().latitude, c.firstPoint.latitude, 1e-6);
        EXPECT_NEAR(route.shape.front().longitude, c.firstPoint.longitude, 1e-6);
        EXPECT_EQ(route.legs[0].steps[0].name, c.street);
        // The depart step's maneuver location must sit at that same snapped point.
        EXPECT_NEAR(route.legs[0].steps[0].maneuverLocation.longitude, c.firstPoint.longitude, 1e-6);
    }
}

TEST(RoutingRules, StepsFollowRoadsByNameNumberOrKind) {
    Map map(fixture("names.osm"));
    struct Case {
        const char* locale;
        std::vector<std::string> instructions;
    };
    const Case cases[] = {
        {"en", {"Head east on secondary road", "Turn left onto K 12", "Continue onto Zollstraße",
                "You have arrived at your destination"}},
        {"de", {"Richtung Osten auf Landstraße starten", "Links abbiegen auf K 12", "Geradeaus weiter auf Zollstraße",
                "Sie haben Ihr Ziel erreicht"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // The same route in each locale, so only the wording of the instructions may differ.
        auto [response, error] = map.route(kCar, {52.500, 13.400}, {52.506, 13.406}, c.locale);
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        const auto& steps = response->routes[0].legs[0].steps;
        std::vector<std::string> instructions;
        for (const auto& step : steps) instructions.push_back(step.instructions);
        EXPECT_EQ(instructions, c.instructions);
        // Guards the indexing below. ASSERT leaves the test body on failure, so steps[2] is never
        // read past the end, even if the instruction comparison already failed.
        ASSERT_EQ(steps.size(), 4u);
        // The three ways of the secondary road, and all of Zollstraße with its unnamed piece.
        EXPECT_NEAR(steps[0].distance, 406.1, 1.0);
        EXPECT_NEAR(steps[2].distance, 444.8, 1.0);
    }
}

// A map of numbered nodes and ways of [node ids, tags].
struct Sketch {
    // Keyed by id; std::map writes the nodes in ascending id order.
    std::map<int, Point> nodes;
    // Ways get ids 1, 2, … in vector order when written. These cannot clash with node ids, since
    // nodes and ways are numbered separately.
    std::vector<std::pair<std::vector<int>, std::vector<std::pair<std::string, std::string>>>> ways;

    std::string osm() const {
        std::ostringstream out;
        // Nine significant digits keep coordinates like 52.50009 and 13.40456 intact. The default
        // of six would round 52.50009 to 52.5001 and move node 7 by about a metre.
        out.precision(9);
        out << "<osm version=\"0.6\">";
        for (const auto& [id, p] : nodes)
            out << "<node id=\"" << id << "\" lat=\"" << p.latitude << "\" lon=\"" << p.longitude << "\"/>";
        int wayId = 0;
        for (const auto& [refs, wayTags] : ways) {
            out << "<way id=\"" << ++wayId << "\">";
            for (const int ref : refs) out << "<nd ref=\"" << ref << "\"/>";
            out << tags(wayTags) << "</way>";
        }
        out << "</osm>";
        return out.str();
    }
};

// Like Map::streets, but returns each step's instruction text, skipping Arrive. On failure it
// returns the error's localized description, or "nothing".
std::vector<std::string> instructions(Map& map, const std::string& profile, Point from, Point to) {
    auto [response, error] = map.route(profile, from, to);
    if (!response) return {error ? error->localizedDescription : "nothing"};
    std::vector<std::string> said;
    for (const auto& step : response->routes.at(0).legs.at(0).steps) {
        if (step.maneuverType != nav::ManeuverType::Arrive) said.push_back(step.instructions);
    }
    return said;
}

TEST(RoutingRules, AStepOnlyWhereTheTravellerMustChoose) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    const Tags street{{"highway", "residential"}};
    // A named way, residential unless another highway kind is passed, as in the Dorfweg track
    // case.
    auto named = [](const char* name, const char* kind = "residential") {
        return Tags{{"highway", kind}, {"name", name}};
    };
    // West (1) to a corner (2), from there north (3) or on east (4); 5 lies south of the corner.
    const std::map<int, Point> corner{{1, {52.500, 13.400}}, {2, {52.500, 13.402}}, {3, {52.502, 13.402}},
                                      {4, {52.500, 13.404}}, {5, {52.498, 13.402}}};
    // A road bending 30 degrees left at 2 towards 6, while another goes straight on to 4.
    std::map<int, Point> fork = corner;
    fork[6] = {52.5009, 13.40456};
    // A zigzag of 30 m pieces with bends of about 50 degrees, from 10 to 21.
    std::map<int, Point> zigzag;
    // Even k stays at latitude 52.500 and odd k rises 0.00013° (about 14.5 m), with each step
    // moving 0.00044° east (about 29.8 m). Each piece is thus about 26° off east, and consecutive
    // pieces differ by about 52°. Node 21 (k = 11) sits on the raised line.
    for (int k = 0; k < 12; ++k) zigzag[10 + k] = {52.500 + (k % 2 ? 0.00013 : 0.0), 13.400 + k * 0.00044};
    std::vector<int> zigzagNodes;
    // The same twelve nodes in order, so the one-way zigzag case can draw them as a single way.
    for (int k = 0; k < 12; ++k) zigzagNodes.push_back(10 + k);
    Sketch zigzagWays{zigzag, {}};
    // Eleven one-piece ways with identical tags. Every inner node becomes a way boundary, yet no
    // other road meets there.
    for (int k = 0; k + 1 < 12; ++k) zigzagWays.ways.push_back({{10 + k, 11 + k}, {{"highway", "track"}}});
    // A turn onto a 10 m link (2-7) and straight on at its end (7) onto Zweite (7-8), also
    // crossed by Quer (9-7-3).
    std::map<int, Point> link = corner;
    // Node 7 lies 0.00009° (about 10 m) north of corner 2. Node 8 lies north of 7 and node 9 west
    // of it, so Quer crosses the link's end.
    link[7] = {52.50009, 13.402};
    link[8] = {52.503, 13.402};
    link[9] = {52.50009, 13.400};

    struct Case {
        const char* what;
        Sketch map;
        std::string profile;
        Point to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a bend inside one way", {corner, {{{1, 2, 3}, named("Bogen")}}}, kCar, corner.at(3), {"Head east on Bogen"}},
        {"a bend where two ways of one road meet and nothing else",
         {corner, {{{1, 2}, street}, {{2, 3}, street}}}, kCar, corner.at(3), {"Head east on residential street"}},
        {"a turn at a junction with another road",
         {corner, {{{1, 2}, street}, {{2, 3}, street}, {{2, 4}, named("Ostweg")}}}, kCar, corner.at(3),
         {"Head east on residential street", "Turn left onto residential street"}},
        {"a bend where only a footway meets, by car",
         {corner, {{{1, 2}, street}, {{2, 3}, street}, {{2, 4}, {{"highway", "footway"}}}}}, kCar, corner.at(3),
         {"Head east on residential street"}},
        {"a bend where a one-way street comes in, by car",
         {corner, {{{1, 2}, street}, {{2, 3}, street}, {{4, 2}, {{"highway", "residential"}, {"oneway", "yes"}}}}},
         kCar, corner.at(3), {"Head east on residential street"}},
        {"a bend where a one-way street comes in, on foot",
         {corner, {{{1, 2}, street}, {{2, 3}, street}, {{4, 2}, {{"highway", "residential"}, {"oneway", "yes"}}}}},
         kFoot, corner.at(3), {"Head east on residential street", "Turn left onto residential street"}},
        {"straight across a crossroads",
         {corner, {{{1, 2}, named("Lange Straße")}, {{2, 4}, named("Lange Straße")}, {{5, 2, 3}, named("Quer")}}},
         kCar, corner.at(4), {"Head east on Lange Straße"}},
        {"the road bends off where another goes straight on",
         {fork, {{{1, 2, 6}, named("Hauptstraße")}, {{2, 4}, named("Nebenweg")}}}, kCar, fork.at(6),
         {"Head east on Hauptstraße", "Make a slight left onto Hauptstraße"}},
        {"straight on off the bending road",
         {fork, {{{1, 2, 6}, named("Hauptstraße")}, {{2, 4}, named("Nebenweg")}}}, kCar, fork.at(4),
         {"Head east on Hauptstraße", "Continue onto Nebenweg"}},
        {"the name changes where nothing else meets",
         {corner, {{{1, 2}, named("Alte Straße")}, {{2, 4}, named("Neue Straße")}}}, kCar, corner.at(4),
         {"Head east on Alte Straße", "Continue onto Neue Straße"}},
        {"the number changes", {corner, {{{1, 2}, {{"highway", "tertiary"}, {"ref", "K 1"}}},
                                         {{2, 4}, {{"highway", "tertiary"}, {"ref", "K 2"}}}}},
         kCar, corner.at(4), {"Head east on K 1", "Continue onto K 2"}},
        {"the kind changes", {corner, {{{1, 2}, named("Dorfweg")}, {{2, 4}, named("Dorfweg", "track")}}}, kFoot,
         corner.at(4), {"Head east on Dorfweg", "Continue onto Dorfweg"}},
        {"a zigzag drawn as one way", {zigzag, {{zigzagNodes, {{"highway", "track"}}}}}, kBicycle, zigzag.at(21),
         {"Head northeast on track"}},
        {"a zigzag drawn as a way per piece", zigzagWays, kBicycle, zigzag.at(21), {"Head northeast on track"}},
        {"two turns ten metres apart",
         {link, {{{1, 2, 4}, named("Erste")}, {{2, 7}, named("Kurz")}, {{7, 8}, named("Zweite")},
                 {{9, 7, 3}, named("Quer")}}},
         kCar, link.at(8), {"Head east on Erste", "Turn left onto Zweite"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Map map(c.map.osm());
        // Every sketch has node 1 except the zigzag ones, which start at node 10.
        const Point from = c.map.nodes.count(1) ? c.map.nodes.at(1) : c.map.nodes.at(10);
        EXPECT_EQ(instructions(map, c.profile, from, c.to), c.expected);
    }
}

TEST(RoutingRules, AChangedExtractIsReadAgain) {
    // A track, which cars may not use, so the first answers must take the detour.
    Map map(replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "track"}})));
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);  // from the kept graph
    // Rewritten in place (another size), then replaced by another file of the same size.
    std::ofstream(map.path()) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}}));
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kShort);
    const auto other = map.path().parent_path() / "other.osm";
    // "residentia1" has as many characters as "residential", so this file matches the size of the
    // current one. Its time is set five seconds later, so the change shows only in the
    // modification time and in rename putting a new file at the path.
    std::ofstream(other) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residentia1"}}));
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(map.path()) + std::chrono::seconds(5));
    std::filesystem::rename(other, map.path());
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);  // "residentia1" is no road

    // Replaced by a file of the same size with the same modification time, as cp -p, rsync -t
    // or tar leave it; then rewritten in place with the time set back.
    const auto time = std::filesystem::last_write_time(map.path());
    std::ofstream(other) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}}));
    // Same size and same time as the file it replaces. Only the fact that rename puts another file
    // at the path tells the two apart.
    std::filesystem::last_write_time(other, time);
    std::filesystem::rename(other, map.path());
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kShort);
    // Same file, same size and, after the next line, the same time. Only the content differs, yet
    // the route must change.
    std::ofstream(map.path()) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residentia1"}}));
    std::filesystem::last_write_time(map.path(), time);
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);
}

// Opens of one file, as the kernel reports them.
class OpenCounter {
public:
    // Non-blocking, so take() returns as soon as no events are queued. Only open events on this
    // one path are watched.
    explicit OpenCounter(const std::filesystem::path& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~OpenCounter() { close(fd_); }
    // Drains every queued event and counts the opens. Each record is a fixed header followed by
    // len bytes of name, so the cursor advances by both. The loop ends when the non-blocking read
    // finds nothing left, and returns 0 if nothing was queued.
    int take() {
        int opens = 0;
        // Aligned for inotify_event so the records can be read in place through the cast below.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->mask & IN_OPEN) ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_;
};

TEST(RoutingRules, AnUnreadableExtractIsNotReadAgainUntilItChanges) {
    // The same unreadable content under a binary-extract suffix and under a plain XML one.
    for (const char* name : {"broken.osm.pbf", "broken.osm"}) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        const auto path = dir.path() / name;
        // One hundred 0xff bytes, which the service cannot read as an extract in either form.
        std::ofstream(path) << std::string(100, '\xff');
        setenv(nav::kExtractEnvironmentVariable, path.c_str(), 1);
        nav::RouteService service;
        // Watching starts after the service is built and before its first calculation, so every
        // open counted comes from a route request.
        OpenCounter opens(path);
        // Baseline taken before the requests, so failed reads that leave a descriptor open would
        // show up as a larger count afterwards.
        const std::size_t descriptors = testsupport::openDescriptors();
        std::vector<nav::Waypoint> points(2);
        // Both waypoints lie on the latitude of kWest, one at its longitude and one at kEast's.
        points[0].latitude = points[1].latitude = kWest.latitude;
        points[0].longitude = kWest.longitude;
        points[1].longitude = kEast.longitude;
        auto options = std::make_shared<nav::NavigationRouteOptions>(points, kCar);
        std::string firstReason;
        int reads = 0;
        for (int i = 0; i < 300; ++i) {
            auto [response, error] = service.calculateAndWait(options);
            reads += opens.take();  // after each: the kernel merges repeated events not yet read
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, nav::RouteError::Code::UnreadableExtract);
            if (i == 0) firstReason = error->failureReason.value_or("");
            // The remembered failure must report the same reason as the first read, on every
            // request.
            EXPECT_EQ(error->failureReason.value_or(""), firstReason);
        }
        // Across 300 failing requests, the file was opened exactly once, so the failure is
        // remembered until the file changes.
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(testsupport::openDescriptors(), descriptors);
        // Changed: read again (as XML the map routes; as PBF it is still no extract).
        std::ofstream(path) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}}));
        // Writing the file through ofstream opens it too. That open is discarded so the next count
        // covers only the service.
        opens.take();
        auto [response, error] = service.calculateAndWait(options);
        // The changed file is read once for the first request after the change.
        EXPECT_EQ(opens.take(), 1);
        // The square's XML text routes when the name ends in .osm. Under the binary suffix it
        // still cannot be read as an extract.
        EXPECT_EQ(response != nullptr, path.extension() == ".osm");
        // Cleared at the end of each iteration, so the next name and later tests do not pick up
        // this path.
        unsetenv(nav::kExtractEnvironmentVariable);
    }
}

}  // namespace
