#pragma once

#include <memory>

#include "platform/navigation/navigation_view_controller.h"
#include "platform/navigation/route_options.h"
#include "platform/navigation/route_response.h"
#include "platform/ui/view_controller.h"

// Carries a route response and its options; once its view has loaded it presents the turn-by-turn
// screen full screen over itself, and when that screen reports its dismissal both go away.
// Main thread only.
class MapboxNavigationVC : public platform::ui::ViewController,
                           public platform::navigation::NavigationViewControllerDelegate {
public:
    MapboxNavigationVC() = default;  // no route: shows nothing
    MapboxNavigationVC(std::shared_ptr<const platform::navigation::RouteResponse> response,
                       std::shared_ptr<const platform::navigation::NavigationRouteOptions> routeOptions)
        : response_(std::move(response)), routeOptions_(std::move(routeOptions)) {}

    std::shared_ptr<const platform::navigation::RouteResponse> response() const { return response_; }
    std::shared_ptr<const platform::navigation::NavigationRouteOptions> routeOptions() const {
        return routeOptions_;
    }

    void startTurnByTurn();
    void onNavigationDismissed(platform::navigation::NavigationViewController& controller, bool byCanceling);

    void navigationViewControllerDidDismiss(platform::navigation::NavigationViewController& controller,
                                            bool byCanceling) override {
        onNavigationDismissed(controller, byCanceling);
    }

protected:
    void viewDidLoad() override;

private:
    const std::shared_ptr<const platform::navigation::RouteResponse> response_;
    const std::shared_ptr<const platform::navigation::NavigationRouteOptions> routeOptions_;
};
