/*
 * Runs the route service end to end on a small town extract named through the environment. The
 * tests check which streets each travel profile takes, one-way and private roads, instruction
 * languages, distances and travel times, how bad waypoints and bad extracts become route errors,
 * where the extract path is looked up, and that completions run on the service's own queue and are
 * skipped once cancelled. Most tests use the fixture, whose variable points every request at the
 * town; the extract tests set it themselves or leave it unset.
 */
#include "platform/navigation/route_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "platform/bundle/bundle.h"

#include "platform/navigation/extract_setting.h"
#include "support/test_support.h"

namespace {

namespace nav = platform::navigation;

// The town's street corners: row 0 is Hauptstraße (west A to east D), row 2 Nordstraße (one-way
// westward); Westweg and Ostweg join them at A and D, Parkweg (footway) at B, Radweg (cycleway) at C.
struct Corner {
    double latitude;
    double longitude;
};
// Corner names are column letter A to D, west to east, then row 0 to 2, south to north; Island
// lies north, on a street connected to no other.
constexpr Corner B0{52.500, 13.402}, C0{52.500, 13.404}, D0{52.500, 13.406};
constexpr Corner A1{52.502, 13.400}, B1{52.502, 13.402};
constexpr Corner A2{52.504, 13.400}, B2{52.504, 13.402}, C2{52.504, 13.404}, D2{52.504, 13.406};
constexpr Corner Island{52.506, 13.402};

std::filesystem::path town() { return std::filesystem::path(ZZ_NAVIGATION_FIXTURES) / "town.osm"; }

// Sets the extract variable for its lifetime, overwriting any value, and removes the variable when
// it goes out of scope.
class ExtractVariable {
public:
    explicit ExtractVariable(const std::string& value) { setenv(nav::kExtractEnvironmentVariable, value.c_str(), 1); }
    ~ExtractVariable() { unsetenv(nav::kExtractEnvironmentVariable); }
};

// Two waypoints, start and end, with the locale the instructions should use.
std::shared_ptr<nav::NavigationRouteOptions> options(const std::string& profile, Corner from, Corner to,
                                                     const std::string& locale = "en") {
    std::vector<nav::Waypoint> points(2);
    points[0].latitude = from.latitude;
    points[0].longitude = from.longitude;
    points[1].latitude = to.latitude;
    points[1].longitude = to.longitude;
    auto made = std::make_shared<nav::NavigationRouteOptions>(points, profile);
    made->locale = locale;
    return made;
}

// Street names of the first leg's steps, leaving out the arrival step, which names no street to
// follow.
std::vector<std::string> stepNames(const nav::Route& route) {
    std::vector<std::string> names;
    for (const auto& step : route.legs.at(0).steps) {
        if (step.maneuverType != nav::ManeuverType::Arrive) names.push_back(step.name);
    }
    return names;
}

std::vector<std::string> instructions(const nav::Route& route) {
    std::vector<std::string> out;
    for (const auto& step : route.legs.at(0).steps) out.push_back(step.instructions);
    return out;
}

class RouteServiceTest : public ::testing::Test {
protected:
    nav::RouteService service;
    ExtractVariable extract{town().string()};

    // Returns an empty Route on failure so the caller's comparisons fail with a readable
    // difference instead of crashing.
    nav::Route route(std::shared_ptr<const nav::NavigationRouteOptions> asked) {
        auto [response, error] = service.calculateAndWait(std::move(asked));
        EXPECT_FALSE(error) << (error ? error->localizedDescription : "");
        if (!response || response->routes.empty()) return {};
        return response->routes[0];
    }
};

TEST_F(RouteServiceTest, EachProfileTakesOnlyItsWaysAndHonoursOneWayStreets) {
    struct Case {
        const char* profile;
        Corner from, to;
        std::vector<std::string> streets;
    };
    // Each case lists the street names in the order the route takes them.
    const Case cases[] = {
        // A car never takes the footway, nor Nordstraße eastward.
        {nav::kProfileAutomobile, B0, B2, {"Hauptstraße", "Ostweg", "Nordstraße"}},
        {nav::kProfileAutomobile, A2, D2, {"Westweg", "Hauptstraße", "Ostweg"}},
        {nav::kProfileAutomobile, C0, C2, {"Hauptstraße", "Ostweg", "Nordstraße"}},
        {nav::kProfileAutomobileAvoidingTraffic, B0, B2, {"Hauptstraße", "Ostweg", "Nordstraße"}},
        // Walking ignores one-way streets and takes the footway, not the cycleway.
        {nav::kProfileWalking, B0, B2, {"Parkweg"}},
        {nav::kProfileWalking, A2, D2, {"Nordstraße"}},
        // Cycling takes the cycleway, never the footway, and keeps to one-way streets.
        {nav::kProfileCycling, C0, C2, {"Radweg"}},
        {nav::kProfileCycling, B0, B2, {"Hauptstraße", "Radweg", "Nordstraße"}},
        {nav::kProfileCycling, A2, D2, {"Westweg", "Hauptstraße", "Ostweg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.streets.front());
        auto r = route(options(c.profile, c.from, c.to));
        ASSERT_EQ(r.legs.size(), 1u);
        EXPECT_EQ(stepNames(r), c.streets);
        EXPECT_EQ(r.profileIdentifier, c.profile);
        EXPECT_EQ(r.legs[0].steps.back().maneuverType, nav::ManeuverType::Arrive);
        double sum = 0;
        for (const auto& step : r.legs[0].steps) sum += step.distance;
        // The step distances must add up to the route distance.
        EXPECT_NEAR(sum, r.distance, 1e-6);
        EXPECT_GT(r.expectedTravelTime, 0);
        EXPECT_GE(r.shape.size(), 2u);
    }
}

TEST_F(RouteServiceTest, NobodyTakesThePrivateDrive) {
    // A1 and B1 are neighbours along the private drive.
    auto r = route(options(nav::kProfileWalking, A1, B1));
    auto names = stepNames(r);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Hofzufahrt"), names.end());
    EXPECT_GT(r.distance, 500);  // round a block instead of 135 m along the drive
}

TEST_F(RouteServiceTest, InstructionsFollowTheRequestedLanguage) {
    struct Case {
        const char* locale;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"en", {"Head east on Hauptstraße", "Turn left onto Ostweg", "Turn left onto Nordstraße",
                "You have arrived at your destination"}},
        {"de-DE", {"Richtung Osten auf Hauptstraße starten", "Links abbiegen auf Ostweg",
                   "Links abbiegen auf Nordstraße", "Sie haben Ihr Ziel erreicht"}},
        {"de_AT", {"Richtung Osten auf Hauptstraße starten", "Links abbiegen auf Ostweg",
                   "Links abbiegen auf Nordstraße", "Sie haben Ihr Ziel erreicht"}},
        // Languages without instructions of their own, and nonsense, read English.
        {"fr-FR", {"Head east on Hauptstraße", "Turn left onto Ostweg", "Turn left onto Nordstraße",
                   "You have arrived at your destination"}},
        {"", {"Head east on Hauptstraße", "Turn left onto Ostweg", "Turn left onto Nordstraße",
              "You have arrived at your destination"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        auto r = route(options(nav::kProfileAutomobile, B0, B2, c.locale));
        EXPECT_EQ(instructions(r), c.expected);
    }
}

TEST_F(RouteServiceTest, DistancesAndDurationsComeFromTheWaysAndTheOptions) {
    auto walking = options(nav::kProfileWalking, B0, B2);
    auto r = route(walking);
    EXPECT_NEAR(r.distance, 444.8, 1.0);  // 0.004 degrees of latitude
    // 1.42 m/s is the speed assumed for walking when the options give none.
    EXPECT_NEAR(r.expectedTravelTime, r.distance / 1.42, 0.5);

    // Changing the shared options changes the next calculation with them.
    walking->walkingSpeed = 2.0;
    EXPECT_NEAR(route(walking).expectedTravelTime, r.distance / 2.0, 0.5);

    // The same streets take longer in traffic; the main road's speed limit of 50 applies.
    auto car = route(options(nav::kProfileAutomobile, B0, D0));
    auto traffic = route(options(nav::kProfileAutomobileAvoidingTraffic, B0, D0));
    // 50 km/h divided by 3.6 is 13.9 m/s.
    EXPECT_NEAR(car.expectedTravelTime, car.distance / (50 / 3.6), 0.5);
    EXPECT_GT(traffic.expectedTravelTime, car.expectedTravelTime);
}

TEST_F(RouteServiceTest, FailuresBecomeRouteErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Corner from, to;
        nav::RouteError::Code code;
    };
    // Invalid coordinates are checked before any road is looked for; a point a degree north of the
    // town has no road nearby; the island is reachable by no road.
    const Case cases[] = {
        {"not a number", {nan, 13.4}, B2, nav::RouteError::Code::InvalidWaypoint},
        {"infinite", B0, {52.5, inf}, nav::RouteError::Code::InvalidWaypoint},
        {"latitude out of range", {91, 13.4}, B2, nav::RouteError::Code::InvalidWaypoint},
        {"longitude out of range", B0, {52.5, -180.5}, nav::RouteError::Code::InvalidWaypoint},
        {"far from any road", {53.5, 13.4}, B2, nav::RouteError::Code::NoRoadNearby},
        {"unconnected street", B0, Island, nav::RouteError::Code::NoRoute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [response, error] = service.calculateAndWait(options(nav::kProfileAutomobile, c.from, c.to));
        EXPECT_FALSE(response);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(error->localizedDescription.empty());
    }
    // A German locale also translates error messages; the other error fields stay empty for this
    // error.
    auto [response, error] = service.calculateAndWait(options(nav::kProfileAutomobile, B0, Island, "de"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, "Zwischen den Wegpunkten wurde keine Route gefunden.");
    EXPECT_FALSE(error->failureReason);
    EXPECT_FALSE(error->recoverySuggestion);
    EXPECT_FALSE(error->helpAnchor);

    // Too few waypoints is said as such, not as a coordinate out of range.
    for (const std::size_t count : {0u, 1u}) {
        SCOPED_TRACE(count);
        auto one = options(nav::kProfileWalking, B0, B2);
        // Truncating a valid request leaves zero or one waypoint.
        one->waypoints.resize(count);
        auto [none, tooFew] = service.calculateAndWait(one);
        ASSERT_TRUE(tooFew);
        EXPECT_EQ(tooFew->code, nav::RouteError::Code::TooFewWaypoints);
        EXPECT_EQ(tooFew->localizedDescription, "A route needs at least two waypoints.");
        EXPECT_EQ(tooFew->failureReason, "Fewer than two waypoints were given: " + std::to_string(count));
    }
    // Missing options count as too few waypoints.
    auto [nothing, noOptions] = service.calculateAndWait(nullptr);
    ASSERT_TRUE(noOptions);
    EXPECT_EQ(noOptions->code, nav::RouteError::Code::TooFewWaypoints);
}

// Built without the fixture, so the variable is set only for the cases that give a path.
TEST(RouteServiceExtract, AnExtractThatIsMissingOrUnreadableIsARouteError) {
    nav::RouteService service;
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "garbage.osm") << "<osm><node id=\"1\" lat=";
    std::ofstream(dir.path() / "empty.osm") << "<?xml version=\"1.0\"?><osm version=\"0.6\"></osm>";
    std::ofstream(dir.path() / "binary.osm.pbf") << std::string(100, '\xff');
    struct Case {
        std::optional<std::filesystem::path> path;
        nav::RouteError::Code code;
    };
    // An unset variable means no extract at all; a missing file, a directory, a truncated file, an
    // extract with no data and a binary file that cannot be parsed are all unreadable.
    const Case cases[] = {
        {std::nullopt, nav::RouteError::Code::NoExtract},
        {dir.path() / "missing.osm", nav::RouteError::Code::UnreadableExtract},
        {dir.path(), nav::RouteError::Code::UnreadableExtract},
        {dir.path() / "garbage.osm", nav::RouteError::Code::UnreadableExtract},
        {dir.path() / "empty.osm", nav::RouteError::Code::UnreadableExtract},
        {dir.path() / "binary.osm.pbf", nav::RouteError::Code::UnreadableExtract},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path->string() : "none");
        std::optional<ExtractVariable> variable;
        if (c.path) variable.emplace(c.path->string());
        auto [response, error] = service.calculateAndWait(options(nav::kProfileWalking, B0, B2));
        EXPECT_FALSE(response);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        EXPECT_FALSE(error->localizedDescription.empty());
        // Unreadable and missing extracts also give a failure reason.
        EXPECT_TRUE(error->failureReason);
    }
}

// The waypoints lie 0.0001 degrees north and south of the road, at longitudes 13.4002 and 13.4008;
// 0.0006 degrees of longitude at latitude 52.5 is about 40.6 m along it.
TEST(RouteServiceExtract, ManyCopiesOfOneRoadStillRoute) {
    // 128,000 ways over the same two nodes: every copy lies at the same distance from a waypoint.
    testsupport::TempDir dir;
    {
        std::ofstream out(dir.path() / "copies.osm");
        out << R"(<osm version="0.6"><node id="1" lat="52.5" lon="13.4"/><node id="2" lat="52.5" lon="13.401"/>)";
        for (long i = 1; i <= 128'000; ++i)
            out << "<way id=\"" << i << R"("><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/></way>)" << '\n';
        out << "</osm>";
    }
    ExtractVariable variable((dir.path() / "copies.osm").string());
    nav::RouteService service;
    for (const char* profile : {nav::kProfileWalking, nav::kProfileAutomobile}) {
        SCOPED_TRACE(profile);
        auto [response, error] = service.calculateAndWait(options(profile, {52.5001, 13.4002}, {52.4999, 13.4008}));
        ASSERT_TRUE(response) << (error ? error->localizedDescription : "");
        EXPECT_NEAR(response->routes[0].distance, 40.6, 0.5);
    }
}

TEST(RouteServiceExtract, TheMainBundleNamesTheExtractRelativeToItself) {
    testsupport::TempDir bundle;
    std::filesystem::create_directories(bundle.path() / "maps");
    std::filesystem::copy_file(town(), bundle.path() / "maps" / "town.osm");
    std::ofstream(bundle.path() / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << "<key>" << nav::kExtractInfoKey << "</key><string>maps/town.osm</string></dict></plist>";
    // Sets the main bundle path to the temporary bundle, whose Info.plist names the extract
    // relative to the bundle.
    platform::Bundle::setMainBundlePath(bundle.path());
    EXPECT_EQ(nav::configuredExtractPath(), bundle.path() / "maps" / "town.osm");
    nav::RouteService service;
    auto [response, error] = service.calculateAndWait(options(nav::kProfileWalking, B0, B2));
    EXPECT_TRUE(response);
    {
        // Scoped so the variable is gone again before the bundle path is reset.
        ExtractVariable overrides("/nonexistent/extract.osm");  // the environment comes first
        EXPECT_EQ(nav::configuredExtractPath(), std::filesystem::path("/nonexistent/extract.osm"));
    }
    // Resetting the bundle path keeps it from affecting later tests.
    platform::Bundle::setMainBundlePath({});
}

TEST_F(RouteServiceTest, CompletionsRunOnTheServiceQueueUnlessCancelled) {
    const auto caller = std::this_thread::get_id();
    std::promise<bool> done;
    auto finished = done.get_future();
    // This completion fails the test if it ever runs, so cancel must stop it.
    auto cancelled = service.calculate(options(nav::kProfileWalking, B0, B2),
                                       [](auto, auto) { ADD_FAILURE() << "a cancelled request completed"; });
    cancelled->cancel();
    service.calculate(options(nav::kProfileWalking, B0, B2),
                      [&](std::shared_ptr<const nav::RouteResponse> response, std::optional<nav::RouteError> error) {
                          // Succeeds only with a response, no error, and a thread other than the
                          // test's.
                          done.set_value(response && !error && std::this_thread::get_id() != caller);
                      });
    // The 30 s bound makes a completion that never comes fail the test instead of hanging it.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(finished.get());
}

}  // namespace
