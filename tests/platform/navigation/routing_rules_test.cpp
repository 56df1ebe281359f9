// Who may pass where (tracks, destination roads, barriers, turn restrictions), where a waypoint
// meets the road network, and how the steps of a route are named, each on a small hand-drawn map.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZZ_NAVIGATION_FIXTURES) / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& marker, const std::string& with) {
    const auto at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), with);
    return text;
}

std::string tags(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) out += "<tag k=\"" + k + "\" v=\"" + v + "\"/>";
    return out;
}

// Routes on a map written to a file of its own, as the extract the service is set up with.
class Map {
public:
    explicit Map(const std::string& text) {
        static int count = 0;
        path_ = dir_.path() / ("map" + std::to_string(++count) + ".osm");
        std::ofstream(path_) << text;
        setenv(nav::kExtractEnvironmentVariable, path_.c_str(), 1);
    }
    ~Map() { unsetenv(nav::kExtractEnvironmentVariable); }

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
        auto [response, error] = route(profile, from, to);
        if (!response) return {error ? "error " + std::to_string(static_cast<int>(error->code)) : "nothing"};
        std::vector<std::string> names;
        for (const auto& step : response->routes.at(0).legs.at(0).steps) {
            if (step.maneuverType != nav::ManeuverType::Arrive) names.push_back(step.name);
        }
        return names;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    testsupport::TempDir dir_;
    std::filesystem::path path_;
    nav::RouteService service_;
};

const std::string kCar = nav::kProfileAutomobile;
const std::string kFoot = nav::kProfileWalking;
const std::string kBicycle = nav::kProfileCycling;

// The square: Kurzweg runs from West (1) through node 5 to East (2); the detour goes north.
constexpr Point kWest{52.500, 13.400}, kEast{52.500, 13.404}, kMiddle{52.500, 13.402};
const std::vector<std::string> kShort{"Kurzweg"};
const std::vector<std::string> kDetour{"Westgasse", "Nordgasse", "Ostgasse"};

TEST(RoutingRules, TracksBarriersAndAccessTagsOpenOrCloseAWayPerTraveller) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Tags way;
        Tags node;
        std::string profile;
        std::vector<std::string> expected;
    };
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
        // A tag on a node that is no barrier closes nothing.
        {"shop on the street", residential, {{"shop", "bakery"}, {"access", "private"}}, kCar, kShort},
        // Roads open only to their destination carry no through traffic...
        {"destination only", {{"highway", "residential"}, {"access", "destination"}}, {}, kCar, kDetour},
        {"customers only", {{"highway", "service"}, {"motor_vehicle", "customers"}}, {}, kCar, kDetour},
        {"destination only on foot", {{"highway", "residential"}, {"access", "destination"}}, {}, kFoot, kShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Map map(replaced(replaced(fixture("square.osm"), "<!--WAY-->", tags(c.way)), "<!--NODE-->", tags(c.node)));
        EXPECT_EQ(map.streets(c.profile, kWest, kEast), c.expected);
    }
}

TEST(RoutingRules, ADestinationRoadServesRoutesThatStartOrEndOnIt) {
    Map map(replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}, {"access", "destination"}})));
    struct Case {
        Point from, to;
        double metres;
    };
    const Case cases[] = {
        {kWest, kMiddle, 135.5},    // ends on it
        {kMiddle, kEast, 135.5},    // starts on it
        {kMiddle, {52.500, 13.403}, 67.7},  // both ends on it
    };
    for (const auto& c : cases) {
        auto [response, error] = map.route(kCar, c.from, c.to);
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        EXPECT_NEAR(response->routes[0].distance, c.metres, 1.0);
        EXPECT_EQ(response->routes[0].legs[0].steps[0].name, "Kurzweg");
    }
}

TEST(RoutingRules, TurnRestrictionsBindTheTravellersTheyName) {
    constexpr Point west{52.501, 13.400}, east{52.501, 13.404}, north{52.503, 13.402};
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
        EXPECT_NEAR(route.shape.front().latitude, c.firstPoint.latitude, 1e-6);
        EXPECT_NEAR(route.shape.front().longitude, c.firstPoint.longitude, 1e-6);
        EXPECT_EQ(route.legs[0].steps[0].name, c.street);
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
        auto [response, error] = map.route(kCar, {52.500, 13.400}, {52.506, 13.406}, c.locale);
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        const auto& steps = response->routes[0].legs[0].steps;
        std::vector<std::string> instructions;
        for (const auto& step : steps) instructions.push_back(step.instructions);
        EXPECT_EQ(instructions, c.instructions);
        ASSERT_EQ(steps.size(), 4u);
        // The three ways of the secondary road, and all of Zollstraße with its unnamed piece.
        EXPECT_NEAR(steps[0].distance, 406.1, 1.0);
        EXPECT_NEAR(steps[2].distance, 444.8, 1.0);
    }
    // An unnamed road that turns off is a step of its own even when it is of the same kind.
    Map bends(R"(<osm version="0.6">
      <node id="1" lat="52.500" lon="13.400"/><node id="2" lat="52.500" lon="13.402"/>
      <node id="3" lat="52.502" lon="13.402"/>
      <way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/></way>
      <way id="2"><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way></osm>)");
    EXPECT_EQ(bends.streets(kCar, {52.500, 13.400}, {52.502, 13.402}),
              (std::vector<std::string>{"residential street", "residential street"}));
}

TEST(RoutingRules, AChangedExtractIsReadAgain) {
    Map map(replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "track"}})));
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);  // from the kept graph
    // Rewritten in place (another size), then replaced by another file of the same size.
    std::ofstream(map.path()) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residential"}}));
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kShort);
    const auto other = map.path().parent_path() / "other.osm";
    std::ofstream(other) << replaced(fixture("square.osm"), "<!--WAY-->", tags({{"highway", "residentia1"}}));
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(map.path()) + std::chrono::seconds(5));
    std::filesystem::rename(other, map.path());
    EXPECT_EQ(map.streets(kCar, kWest, kEast), kDetour);  // "residentia1" is no road
}

}  // namespace
