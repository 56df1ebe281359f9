/*
 * Declares the navigation launcher module. The bundle reaches launchNavigation through methodTable
 * and invoke. The route service then answers through onRouteCalculated, which settles the promise
 * before presentNavigationScreen puts the screens up.
 */
#pragma once

#include <memory>

#include "platform/js/native_module.h"
#include "platform/navigation/route_error.h"
#include "platform/navigation/route_options.h"
#include "platform/navigation/route_response.h"

// Starts turn-by-turn navigation between two coordinates: calculates the route, answers the
// bundle's promise, then shows the navigation screens over the application.
class RNMapboxNavigationLauncher : public platform::js::NativeModule {
public:
    // A single promise-returning method, launchNavigation, with six arguments.
    std::vector<platform::js::MethodEntry> methodTable() const override;
    void invoke(const std::string& jsName, platform::js::Invocation invocation) override;

    // args is the bundle's argument array in method-table order; the promise is settled once the
    // route service answers.
    void launchNavigation(const platform::js::Value& args, platform::js::Promise promise);

private:
    // Static, so the route callback captures only the promise and the options and no module
    // pointer.
    static void onRouteCalculated(const platform::js::Promise& promise,
                                  std::shared_ptr<const platform::navigation::NavigationRouteOptions> options,
                                  std::shared_ptr<const platform::navigation::RouteResponse> response,
                                  const std::optional<platform::navigation::RouteError>& error);
    // Runs on the main loop and presents through the key window's root controller; does nothing
    // when either is missing.
    static void presentNavigationScreen(
        std::shared_ptr<const platform::navigation::RouteResponse> response,
        std::shared_ptr<const platform::navigation::NavigationRouteOptions> options);
};
