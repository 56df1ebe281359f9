/*
 * Checks the navigation screen's behaviour around a hand-built route response: which route and
 * step it shows, how stepping ends at the arrival, and who dismisses it when the user ends
 * navigation. With a delegate the delegate is told and the screen stays presented; without one the
 * screen dismisses itself. A response with no routes yields no route, no step and no advance.
 */
#include "platform/navigation/navigation_view_controller.h"

#include <gtest/gtest.h>

namespace {

namespace nav = platform::navigation;

// One route with one leg of two steps, the second an arrival.
std::shared_ptr<nav::RouteResponse> twoStepResponse() {
    auto response = std::make_shared<nav::RouteResponse>();
    nav::Route route;
    nav::RouteLeg leg;
    leg.steps.resize(2);
    leg.steps[0].instructions = "Head north on Westweg";
    leg.steps[1].instructions = "You have arrived at your destination";
    leg.steps[1].maneuverType = nav::ManeuverType::Arrive;
    route.legs.push_back(leg);
    response->routes.push_back(route);
    return response;
}

// Counts dismissal reports and keeps whether the last one came from canceling.
class Listener : public nav::NavigationViewControllerDelegate {
public:
    void navigationViewControllerDidDismiss(nav::NavigationViewController& controller, bool byCanceling) override {
        ++dismissals;
        canceled = byCanceling;
    }
    int dismissals = 0;
    bool canceled = false;
};

TEST(NavigationViewController, GuidesStepByStepAndReportsTheUsersEnd) {
    auto options = std::make_shared<nav::NavigationRouteOptions>(std::vector<nav::Waypoint>(2), nav::kProfileWalking);
    auto root = std::make_shared<platform::ui::ViewController>();
    auto controller = std::make_shared<nav::NavigationViewController>(twoStepResponse(), 7, options);
    ASSERT_TRUE(controller->route());  // an index beyond the routes reads the first
    EXPECT_EQ(controller->routeOptions(), options);
    ASSERT_TRUE(root->presentViewController(controller, true, nullptr));
    EXPECT_EQ(controller->navigationView()->speedLimitView()->superview(), controller->navigationView());

    EXPECT_EQ(controller->currentStep()->instructions, "Head north on Westweg");
    EXPECT_TRUE(controller->advanceToNextStep());
    EXPECT_EQ(controller->currentStep()->maneuverType, nav::ManeuverType::Arrive);
    // Advancing past the arrival step fails, leaving the arrival as the current step.
    EXPECT_FALSE(controller->advanceToNextStep());

    // With a delegate, the delegate decides what goes; the screen stays until then.
    auto listener = std::make_shared<Listener>();
    controller->setDelegate(listener);
    controller->userDidEndNavigation();
    EXPECT_EQ(listener->dismissals, 1);
    EXPECT_TRUE(listener->canceled);
    EXPECT_EQ(root->presentedViewController(), controller);

    // Without one (or once it is gone), the screen dismisses itself.
    listener.reset();
    controller->userDidEndNavigation();
    EXPECT_FALSE(root->presentedViewController());
}

// A null options pointer is accepted as long as nothing needs it.
TEST(NavigationViewController, AResponseWithoutRoutesGuidesNowhere) {
    nav::NavigationViewController controller(std::make_shared<nav::RouteResponse>(), 0, nullptr);
    EXPECT_FALSE(controller.route());
    EXPECT_FALSE(controller.currentStep());
    EXPECT_FALSE(controller.advanceToNextStep());
}

}  // namespace
