/*
 * Drives the augmented-reality preview for a component. A path property is stored, and setView
 * builds a preview controller with a one-item data source, records both under mutex_, and presents
 * the controller over the application's root view controller. Moving into a superview calls
 * setView again. Leaving the superview or being removed dismisses the preview. The controller's
 * own dismissal clears the records and emits onDismiss. Controller calls run outside the lock.
 */
#include "ar_preview/rn_ar_view_bridge.h"

#include "platform/ui/application.h"
#include "platform/ui/file_url.h"
#include "platform/ui/window.h"

namespace {

// Null when the application has no delegate, the delegate has no window, or the window has no root
// controller.
std::shared_ptr<platform::ui::ViewController> rootViewController() {
    auto delegate = platform::ui::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    return window ? window->rootViewController() : nullptr;
}

}  // namespace

void RNARViewBridge::setProperty(const std::string& name, const platform::js::Value& value) {
    if (name != "path") return;
    // Anything but a string, null included, clears the path; a preview already shown stays up.
    if (value.is_string()) {
        setPath(value.get<std::string>());
    } else {
        setPath(std::nullopt);
    }
}

void RNARViewBridge::setPath(std::optional<std::string> path) {
    {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }
    setView();
}

void RNARViewBridge::setView() {
    std::shared_ptr<platform::ui::PreviewController> controller;
    std::shared_ptr<ARDataSource> dataSource;
    {
        std::lock_guard lock(mutex_);
        // Only one controller at a time: a path set while one is recorded is stored, but it is
        // shown only by a later setView after that controller is cleared.
        if (!path_ || previewVC_) return;
        auto item = std::make_shared<platform::ui::ARPreviewItem>(platform::ui::fileURLWithPath(*path_));
        dataSource = std::make_shared<ARDataSource>(std::move(item));
        controller = std::make_shared<platform::ui::PreviewController>();
        previewVC_ = controller;
        dataSource_ = dataSource;
    }
    controller->setDataSource(dataSource);
    auto self = std::static_pointer_cast<RNARViewBridge>(shared_from_this());
    // Aliasing constructor: the delegate pointer shares ownership of the bridge while pointing at
    // its delegate base. shared_from_this needs the bridge to be owned by a shared_ptr already, as
    // createView arranges.
    controller->setDelegate(std::shared_ptr<platform::ui::PreviewControllerDelegate>(self, this));

    auto root = rootViewController();
    if (!root) return;  // held all the same: no second attempt for this controller
    std::weak_ptr<RNARViewBridge> weak = self;
    root->presentViewController(controller, true, [weak] {
        if (auto view = weak.lock()) view->sendDirectEvent("onPresent", platform::js::Value::object());
    });
}

void RNARViewBridge::willMoveToSuperview(const std::shared_ptr<platform::ui::View>& newSuperview) {
    NativeView::willMoveToSuperview(newSuperview);
    if (newSuperview) {
        setView();
    } else {
        dismissPreview();
    }
}

void RNARViewBridge::willBeRemoved() {
    // A component dropped without ever being placed in a parent closes its preview too.
    dismissPreview();
}

void RNARViewBridge::dismissPreview() {
    auto controller = previewVC();
    if (!controller) return;
    std::weak_ptr<RNARViewBridge> weak =
        std::static_pointer_cast<RNARViewBridge>(shared_from_this());
    // The completion holds the controller it dismisses and clears the records only if they still
    // name it, so a controller made by a later setView survives.
    controller->dismissViewController(false, [weak, controller] {
        auto view = weak.lock();
        if (!view) return;
        std::lock_guard lock(view->mutex_);
        if (view->previewVC_ == controller) {
            view->previewVC_.reset();
            view->dataSource_.reset();
        }
    });
}

void RNARViewBridge::layoutSubviews() {
    NativeView::layoutSubviews();
    fitToBounds();
}

void RNARViewBridge::fitToBounds() {
    auto controller = previewVC();
    if (!controller) return;
    const auto own = bounds();
    auto shown = controller->view();
    shown->setBounds(own);
    shown->setFrame({0, 0, own.width, own.height});
    shown->setLayoutMargins({0, 0, 0, 0});
}

void RNARViewBridge::previewControllerDidDismiss(platform::ui::PreviewController& controller) {
    {
        std::lock_guard lock(mutex_);
        previewVC_.reset();
        dataSource_.reset();
    }
    sendDirectEvent("onDismiss", platform::js::Value::object());
}

std::shared_ptr<platform::ui::PreviewController> RNARViewBridge::previewVC() const {
    std::lock_guard lock(mutex_);
    return previewVC_;
}

std::optional<std::string> RNARViewBridge::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}
