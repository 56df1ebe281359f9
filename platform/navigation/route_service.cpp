/*
 * Turns a request of waypoints and a profile into one route, doing all the work on a single serial
 * queue. calculate queues compute, which checks the waypoints, resolves the profile and the
 * configured extract, then for each consecutive pair snaps both ends to a road within 500 metres,
 * routes between them and appends the leg and its shape. The router for an extract is cached with
 * the file's identity, and so is a failed read, so an unchanged broken file is not read again.
 * calculateAndWait wraps calculate in a promise and blocks on it.
 */
#include "platform/navigation/route_service.h"

#include <malloc.h>

#include <cmath>
#include <exception>
#include <future>
#include <string>

#include "platform/dispatch/serial_queue.h"
#include "platform/navigation/extract_file.h"
#include "platform/navigation/extract_setting.h"
#include "platform/navigation/instructions.h"
#include "platform/navigation/road_graph.h"
#include "platform/navigation/route_steps.h"
#include "platform/navigation/router.h"
#include "platform/navigation/travel_profile.h"

namespace platform::navigation {
namespace {

using namespace detail;

// How far a waypoint may lie from the nearest usable road.
constexpr double kMaxSnapMetres = 500;

// NaN or infinite values fail isfinite; the range bounds are inclusive, so latitude 90 and
// longitude -180 pass.
bool isValidCoordinate(const Waypoint& w) {
    return std::isfinite(w.latitude) && std::isfinite(w.longitude) && std::fabs(w.latitude) <= 90 &&
           std::fabs(w.longitude) <= 180;
}

// Names a waypoint for error messages, counting from one: with three waypoints, index 0 gives
// "origin", 2 gives "destination" and 1 gives "waypoint 2".
std::string waypointName(std::size_t index, std::size_t count) {
    if (index == 0) return "origin";
    if (index + 1 == count) return "destination";
    return "waypoint " + std::to_string(index + 1);
}

}  // namespace

struct RouteService::Impl {
    using Result = std::pair<std::shared_ptr<const RouteResponse>, std::optional<RouteError>>;

    Result compute(const std::shared_ptr<const NavigationRouteOptions>& options);
    std::shared_ptr<Router> routerFor(const std::filesystem::path& path);

    // The last extract read, while its file stays the same: its graph, or why it could not be
    // used (so that a broken file is not read again on every request). Only touched on the queue.
    std::filesystem::path cachedPath;
    // Left empty when identityOf finds nothing, so an entry only matches while the file can be
    // identified.
    std::optional<FileIdentity> cachedIdentity;
    std::shared_ptr<Router> cachedRouter;
    std::string cachedFailure;

    SerialQueue queue{"navigation.routes"};  // last: it finishes its work before the rest goes
};

// A hit needs a known identity equal to the cached one and the same path. A hit then returns the
// cached router or rethrows the cached failure message as an ExtractError. When the identity is
// unknown, the file is read on every call and nothing is cached.
std::shared_ptr<Router> RouteService::Impl::routerFor(const std::filesystem::path& path) {
    const auto identity = identityOf(path);
    if (identity && cachedIdentity == identity && cachedPath == path) {
        if (cachedRouter) return cachedRouter;
        throw ExtractError(cachedFailure);
    }
    cachedRouter.reset();  // before reading the new file: never two graphs at once
    // Cleared before the read, so an exception other than ExtractError (out of memory, say) leaves
    // no entry and the next request reads the file again.
    cachedIdentity.reset();
    std::shared_ptr<Router> router;
    try {
        router = std::make_shared<Router>(loadRoadGraph(path));
    } catch (const ExtractError& e) {
        if (identity) {
            cachedPath = path;
            cachedIdentity = identity;
            cachedFailure = e.what();
        }
        // compute catches this and reports it as UnreadableExtract with the file name in front.
        throw;
    }
    malloc_trim(0);  // hand back what reading the file needed and the graph does not keep
    if (identity) {
        cachedPath = path;
        cachedIdentity = identity;
        cachedRouter = router;
    }
    return router;
}

// Checks run in a fixed order (count, coordinates, profile, extract, router), and the first
// failure returns with no response.
RouteService::Impl::Result RouteService::Impl::compute(
    const std::shared_ptr<const NavigationRouteOptions>& options) {
    const Language language = languageForLocale(options->locale);
    const auto& waypoints = options->waypoints;
    if (waypoints.size() < 2)
        return {nullptr, routeError(language, RouteError::Code::TooFewWaypoints, std::to_string(waypoints.size()))};
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        if (!isValidCoordinate(waypoints[i]))
            return {nullptr, routeError(language, RouteError::Code::InvalidWaypoint,
                                        waypointName(i, waypoints.size()))};
    }
    auto profile = TravelProfile::forOptions(*options);
    if (!profile)
        return {nullptr, routeError(language, RouteError::Code::UnknownProfile, options->profileIdentifier)};
    auto extract = configuredExtractPath();
    if (!extract) return {nullptr, routeError(language, RouteError::Code::NoExtract)};

    std::shared_ptr<Router> router;
    try {
        router = routerFor(*extract);
    } catch (const std::exception& e) {
        return {nullptr, routeError(language, RouteError::Code::UnreadableExtract,
                                    extract->filename().string() + ": " + e.what())};
    }

    Route route;
    route.profileIdentifier = options->profileIdentifier;
    route.language = languageCode(language);
    // Each leg snaps both of its ends, so an inner waypoint is snapped twice. Its error uses i for
    // the start or i + 1 for the end, so the message names the right waypoint.
    for (std::size_t i = 0; i + 1 < waypoints.size(); ++i) {
        const Waypoint& from = waypoints[i];
        const Waypoint& to = waypoints[i + 1];
        auto start = router->snap(*profile, from.latitude, from.longitude, kMaxSnapMetres);
        if (!start)
            return {nullptr, routeError(language, RouteError::Code::NoRoadNearby, waypointName(i, waypoints.size()))};
        auto end = router->snap(*profile, to.latitude, to.longitude, kMaxSnapMetres);
        if (!end)
            return {nullptr, routeError(language, RouteError::Code::NoRoadNearby,
                                        waypointName(i + 1, waypoints.size()))};
        auto path = router->route(*profile, *start, *end);
        if (!path) return {nullptr, routeError(language, RouteError::Code::NoRoute)};

        const RoadGraph& graph = router->graph();
        RouteLeg leg = buildLeg(graph, *profile, *path, language, from, to);
        auto shape = legShape(graph, *path, *start);
        // Drops the first coordinate of every leg after the first. For legs of 5 and 4 points the
        // route shape has 8.
        if (!route.shape.empty()) shape.erase(shape.begin());
        route.shape.insert(route.shape.end(), shape.begin(), shape.end());
        route.distance += leg.distance;
        route.expectedTravelTime += leg.expectedTravelTime;
        route.legs.push_back(std::move(leg));
    }
    auto response = std::make_shared<RouteResponse>();
    response->routes.push_back(std::move(route));
    response->waypoints = waypoints;
    response->options = options;
    return {std::move(response), std::nullopt};
}

RouteService& RouteService::shared() {
    // Never destroyed: a completion may still be running on the queue while the process exits.
    static RouteService* service = new RouteService();
    return *service;
}

RouteService::RouteService() : impl_(std::make_unique<Impl>()) {}
RouteService::~RouteService() = default;

// With null options or no completion, the returned request is never queued and the completion
// never runs.
std::shared_ptr<RouteRequest> RouteService::calculate(std::shared_ptr<const NavigationRouteOptions> options,
                                                      Completion completion) {
    auto request = std::make_shared<RouteRequest>();
    if (!options || !completion) return request;
    impl_->queue.async([impl = impl_.get(), options = std::move(options),
                        completion = std::move(completion), request] {
        // Checked before and after compute. A request cancelled before the second check gets no
        // completion, even though its result was computed.
        if (request->isCancelled()) return;
        Impl::Result result;
        try {
            result = impl->compute(options);
        } catch (const std::exception& e) {  // out of memory on a huge extract, for instance
            // Any exception escaping compute is reported as UnreadableExtract, in the request's
            // language, with the exception's message.
            result = {nullptr, routeError(languageForLocale(options->locale),
                                          RouteError::Code::UnreadableExtract, e.what())};
        }
        if (request->isCancelled()) return;
        completion(std::move(result.first), std::move(result.second));
    });
    return request;
}

std::pair<std::shared_ptr<const RouteResponse>, std::optional<RouteError>> RouteService::calculateAndWait(
    std::shared_ptr<const NavigationRouteOptions> options) {
    // No options means no locale and no waypoints, so this is reported in English as zero
    // waypoints.
    if (!options) return {nullptr, routeError(Language::English, RouteError::Code::TooFewWaypoints, "0")};
    auto done = std::make_shared<std::promise<Impl::Result>>();
    auto result = done->get_future();
    // The handle that calculate returns is dropped here, so nothing in this method can cancel the
    // request.
    calculate(std::move(options), [done](std::shared_ptr<const RouteResponse> response,
                                         std::optional<RouteError> error) {
        done->set_value({std::move(response), std::move(error)});
    });
    // Blocks until the queue has run the request, so this must not be called from work already
    // running on that queue.
    return result.get();
}

}  // namespace platform::navigation
