#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/navigation/route_options.h"
#include "platform/navigation/route_response.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform::navigation {

class NavigationViewController;

// Hears when the user ends turn-by-turn guidance. The controller does not own its delegate.
class NavigationViewControllerDelegate {
public:
    virtual ~NavigationViewControllerDelegate() = default;
    // The delegate takes the screen away; without a delegate the controller dismisses itself.
    virtual void navigationViewControllerDidDismiss(NavigationViewController& controller, bool byCanceling) {}
};

// What the turn-by-turn screen is made of: a map with a speed-limit sign in one corner.
class NavigationView : public platform::ui::View {
public:
    NavigationView();
    std::shared_ptr<platform::ui::View> speedLimitView() const { return speedLimitView_; }

private:
    std::shared_ptr<platform::ui::View> speedLimitView_;
};

// Options of the screen itself; none are offered yet.
struct NavigationOptions {};

enum class ModalPresentationStyle { FullScreen = 0, Automatic = -2 };

// Turn-by-turn guidance along one route of a response, headless: it shows the current step's
// instruction; the user moves through the steps and ends the guidance.
class NavigationViewController : public platform::ui::ViewController {
public:
    // An out-of-range routeIndex falls back to the first route.
    NavigationViewController(std::shared_ptr<const RouteResponse> response, std::size_t routeIndex,
                             std::shared_ptr<const NavigationRouteOptions> routeOptions,
                             std::optional<NavigationOptions> navigationOptions = std::nullopt);

    const Route* route() const;
    std::shared_ptr<const NavigationRouteOptions> routeOptions() const { return routeOptions_; }
    std::shared_ptr<NavigationView> navigationView();

    void setDelegate(std::weak_ptr<NavigationViewControllerDelegate> delegate);
    ModalPresentationStyle modalPresentationStyle() const;
    void setModalPresentationStyle(ModalPresentationStyle style);

    // The step being guided (nullptr for a response without steps).
    const RouteStep* currentStep() const;
    // The user reached the next maneuver; false at the last step.
    bool advanceToNextStep();
    // The user ends guidance (the close button).
    void userDidEndNavigation();

protected:
    std::shared_ptr<platform::ui::View> loadView() override;

private:
    const std::shared_ptr<const RouteResponse> response_;
    const std::size_t routeIndex_;
    const std::shared_ptr<const NavigationRouteOptions> routeOptions_;

    mutable std::mutex mutex_;
    std::weak_ptr<NavigationViewControllerDelegate> delegate_;
    ModalPresentationStyle style_ = ModalPresentationStyle::Automatic;
    std::size_t leg_ = 0;
    std::size_t step_ = 0;
};

}  // namespace platform::navigation
