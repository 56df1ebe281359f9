/*
 * Controls the navigation screen's lifetime. After its view loads, this controller builds the
 * turn-by-turn controller on a later main-loop turn, presents it and acts as its delegate. When
 * that screen reports its dismissal, both controllers are dismissed in turn.
 */
#include "navigation/mapbox_navigation_vc.h"

#include "platform/dispatch/main_loop.h"

using platform::navigation::ModalPresentationStyle;
using platform::navigation::NavigationViewController;

void MapboxNavigationVC::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<MapboxNavigationVC>(shared_from_this());
    // Presentation is deferred to a later main-loop turn rather than done inside viewDidLoad. The
    // captured pointer keeps this controller alive until then.
    platform::MainLoop::post([self] { self->startTurnByTurn(); });
}

void MapboxNavigationVC::startTurnByTurn() {
    // A default-constructed controller has no route and presents nothing.
    if (!response_ || !routeOptions_) return;
    auto navigation = std::make_shared<NavigationViewController>(response_, 0, routeOptions_, std::nullopt);
    // The extracts carry too few speed limits for the sign to help.
    navigation->navigationView()->speedLimitView()->removeFromSuperview();
    navigation->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    auto self = std::static_pointer_cast<MapboxNavigationVC>(shared_from_this());
    navigation->setDelegate(
        std::shared_ptr<platform::navigation::NavigationViewControllerDelegate>(self, this));
    presentViewController(navigation, true, nullptr);
}

void MapboxNavigationVC::onNavigationDismissed(NavigationViewController& controller, bool byCanceling) {
    std::weak_ptr<MapboxNavigationVC> weak = std::static_pointer_cast<MapboxNavigationVC>(shared_from_this());
    // Captures a weak pointer so the completion does not keep this controller alive. If it is
    // already gone, nothing more is dismissed.
    controller.dismissViewController(true, [weak] {
        if (auto self = weak.lock()) self->dismissViewController(true, nullptr);
    });
}
