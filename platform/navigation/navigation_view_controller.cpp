/*
 * Holds one route of a shared response and moves a leg-and-step cursor through it as the user
 * advances. The close action goes to a weakly held delegate, or the controller dismisses itself.
 * Response, route index and options are fixed at construction and read without locking. The
 * delegate, presentation style and cursor share one mutex.
 */
#include "platform/navigation/navigation_view_controller.h"

#include "platform/ui/screen.h"

namespace platform::navigation {

// The frame starts at the main screen's bounds; the speed-limit view is created here and added as
// a subview in loadView.
NavigationView::NavigationView()
    : View(platform::ui::Screen::main().bounds), speedLimitView_(std::make_shared<platform::ui::View>()) {}

// Checking the index once here lets route() index routes directly: index 5 of a two-route response
// becomes 0, as does any index when the response is null.
NavigationViewController::NavigationViewController(std::shared_ptr<const RouteResponse> response,
                                                   std::size_t routeIndex,
                                                   std::shared_ptr<const NavigationRouteOptions> routeOptions,
                                                   std::optional<NavigationOptions> navigationOptions)
    : response_(std::move(response)),
      routeIndex_(response_ && routeIndex < response_->routes.size() ? routeIndex : 0),
      routeOptions_(std::move(routeOptions)) {}

std::shared_ptr<platform::ui::View> NavigationViewController::loadView() {
    auto view = std::make_shared<NavigationView>();
    view->addSubview(view->speedLimitView());
    return view;
}

std::shared_ptr<NavigationView> NavigationViewController::navigationView() {
    return std::dynamic_pointer_cast<NavigationView>(view());
}

const Route* NavigationViewController::route() const {
    // Null for a missing response or one without routes, the only cases where the stored index
    // names no route.
    if (!response_ || response_->routes.empty()) return nullptr;
    return &response_->routes[routeIndex_];
}

void NavigationViewController::setDelegate(std::weak_ptr<NavigationViewControllerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

ModalPresentationStyle NavigationViewController::modalPresentationStyle() const {
    std::lock_guard lock(mutex_);
    return style_;
}

void NavigationViewController::setModalPresentationStyle(ModalPresentationStyle style) {
    std::lock_guard lock(mutex_);
    style_ = style;
}

const RouteStep* NavigationViewController::currentStep() const {
    // route() reads only const members, so it is called before the lock is taken.
    const Route* r = route();
    std::lock_guard lock(mutex_);
    if (!r || leg_ >= r->legs.size() || step_ >= r->legs[leg_].steps.size()) return nullptr;
    return &r->legs[leg_].steps[step_];
}

bool NavigationViewController::advanceToNextStep() {
    const Route* r = route();
    std::lock_guard lock(mutex_);
    if (!r || leg_ >= r->legs.size()) return false;
    // Steps advance within the current leg first, then move to step 0 of the next leg: with legs
    // of 3 and 2 steps, leg 0 step 2 becomes leg 1 step 0.
    if (step_ + 1 < r->legs[leg_].steps.size()) {
        ++step_;
        return true;
    }
    if (leg_ + 1 < r->legs.size()) {
        ++leg_;
        step_ = 0;
        return true;
    }
    return false;
}

void NavigationViewController::userDidEndNavigation() {
    std::shared_ptr<NavigationViewControllerDelegate> listener;
    {
        std::lock_guard lock(mutex_);
        // The delegate is copied out under the lock and called after release, so a delegate
        // calling setDelegate or other locked methods does not deadlock; an expired one locks to
        // null.
        listener = delegate_.lock();
    }
    if (listener) {
        listener->navigationViewControllerDidDismiss(*this, true);
    } else {
        dismissViewController(true, nullptr);
    }
}

}  // namespace platform::navigation
