/*
 * Bridges the bundle's launchNavigation call. The arguments are logged, turned into two waypoints
 * and a routing profile, and handed to the route service. The service's callback settles the
 * promise: it rejects with the route error as text and object, or resolves true. Only on success
 * does it post the presentation to the main loop, where the new navigation controller takes the
 * place of whatever the root controller presents.
 */
#include "navigation/rn_mapbox_navigation_launcher.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "navigation/mapbox_navigation_vc.h"
#include "navigation/route_error_text.h"
#include "platform/dispatch/main_loop.h"
#include "platform/js/module_registry.h"
#include "platform/navigation/route_service.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

ZZ_EXPORT_MODULE(RNMapboxNavigationLauncher, "")

namespace nav = platform::navigation;
using platform::js::Value;

namespace {

// A number as the bundle wrote it: whole numbers without a fraction, others in their shortest
// exact form.
std::string description(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    // Null prints "(null)" and other non-numbers print as JSON, so true gives "true".
    if (!value.is_number()) return value.is_null() ? "(null)" : value.dump();
    const double d = value.get<double>();
    // A whole double below 1e15 prints without a fraction, so 12.0 gives "12". Others take the
    // shortest exact form, so 45.5 gives "45.5" and infinity or NaN go through to_chars.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
        return std::to_string(static_cast<long long>(d));
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : "nan";
}

// A coordinate from the bundle; anything but a number is not a place.
double degrees(const Value& value) {
    // A missing or text coordinate becomes NaN rather than 0, so it cannot stand for the point
    // 0,0.
    return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

// A non-text mode yields "mapbox/" alone, which matches no known profile.
std::string text(const Value& value) { return value.is_string() ? value.get<std::string>() : ""; }

// One whole line on standard output, so lines of several threads never interleave.
void printLine(const std::string& line) {
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::vector<platform::js::MethodEntry> RNMapboxNavigationLauncher::methodTable() const {
    return {{"",
             "launchNavigation:(string)modeOfTransport originLat:(number)originLat "
             "originLng:(number)originLng destLat:(number)destLat destLng:(number)destLng "
             "language:(string)language resolve:(resolve)resolve reject:(reject)reject",
             false}};
}

void RNMapboxNavigationLauncher::invoke(const std::string& jsName, platform::js::Invocation invocation) {
    // A call without a promise is ignored.
    if (jsName == "launchNavigation" && invocation.promise)
        launchNavigation(invocation.args, *invocation.promise);
}

void RNMapboxNavigationLauncher::launchNavigation(const Value& args, platform::js::Promise promise) {
    // Argument positions follow the method table: 0 is the mode, 1 to 4 are origin and destination
    // latitude and longitude, and 5 is the language.
    printLine("originLat: " + description(args[1]) + ", originLng: " + description(args[2]) +
              ", destLat: " + description(args[3]) + ", destLng: " + description(args[4]));
    const std::string language = text(args[5]);
    printLine("language: " + language);

    std::vector<nav::Waypoint> waypoints(2);
    waypoints[0].latitude = degrees(args[1]);
    waypoints[0].longitude = degrees(args[2]);
    waypoints[1].latitude = degrees(args[3]);
    waypoints[1].longitude = degrees(args[4]);
    const std::string requested = "mapbox/" + text(args[0]);
    // The default profile applies when "mapbox/" plus the mode matches none of the three known
    // profiles, for example an empty or unknown mode.
    std::string profile = nav::kProfileAutomobileAvoidingTraffic;
    for (const char* known : {nav::kProfileAutomobile, nav::kProfileWalking, nav::kProfileCycling}) {
        if (requested == known) {
            profile = known;
            break;
        }
    }
    auto options = std::make_shared<nav::NavigationRouteOptions>(std::move(waypoints), profile);
    // Set only for the cycling profile.
    options->prefersCycleways = profile == nav::kProfileCycling;
    if (profile == nav::kProfileWalking) {
        // The walking profile alone gets these two settings.
        options->walkwayPriority = 0;
        options->walkingSpeed = 1.42;
    }
    // An empty language is stored as an empty locale.
    options->locale = language;

    // One const view is shared by the callback and later by the navigation controller.
    std::shared_ptr<const nav::NavigationRouteOptions> shared = options;
    nav::RouteService::shared().calculate(
        shared, [promise, shared](std::shared_ptr<const nav::RouteResponse> response,
                                  std::optional<nav::RouteError> error) {
            // The service's callback thread is not assumed; the presentation is posted to the main
            // loop separately.
            onRouteCalculated(promise, shared, std::move(response), error);
        });
}

void RNMapboxNavigationLauncher::onRouteCalculated(const platform::js::Promise& promise,
                                                   std::shared_ptr<const nav::NavigationRouteOptions> options,
                                                   std::shared_ptr<const nav::RouteResponse> response,
                                                   const std::optional<nav::RouteError>& error) {
    // A missing response without an error is also a failure, and is reported with a default
    // RouteError.
    if (error || !response) {
        const nav::RouteError failure = error.value_or(nav::RouteError{});
        const std::string message = routeErrorText(failure);
        // The same text is sent as the message and parsed back without exceptions for the detail
        // object. Unparsable text gives an empty object.
        Value object = Value::parse(message, nullptr, false);
        promise.reject(std::nullopt, message, object.is_discarded() ? Value::object() : object);
        return;
    }
    // Resolving means a route was found, not that it was shown: with no key window or root
    // controller, nothing is presented.
    promise.resolve(true);
    platform::MainLoop::post([response = std::move(response), options = std::move(options)] {
        presentNavigationScreen(response, options);
    });
}

void RNMapboxNavigationLauncher::presentNavigationScreen(std::shared_ptr<const nav::RouteResponse> response,
                                                         std::shared_ptr<const nav::NavigationRouteOptions> options) {
    auto controller = std::make_shared<MapboxNavigationVC>(std::move(response), std::move(options));
    auto window = platform::ui::Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) return;
    // A screen the root already presents is dismissed without animation first, so the new one is
    // presented from the root itself.
    if (root->presentedViewController()) root->dismissViewController(false, nullptr);
    root->presentViewController(controller, true, nullptr);
}
