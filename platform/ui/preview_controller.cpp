/*
 * Shows one previewable item. reloadData asks the weakly held data source for item 0, turns its
 * file URL into a path and summarises the model, then stores item and summary under mutex_.
 * viewDidAppear records whether the appearance was animated and reloads, so each presentation
 * reads the file afresh. userDidClose sends the will-dismiss and did-dismiss delegate calls around
 * dismissViewController.
 */
#include "platform/ui/preview_controller.h"

#include "platform/ui/file_url.h"

namespace platform::ui {

void PreviewController::setDataSource(std::weak_ptr<PreviewControllerDataSource> dataSource) {
    std::lock_guard lock(mutex_);
    dataSource_ = std::move(dataSource);
}

void PreviewController::setDelegate(std::weak_ptr<PreviewControllerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<PreviewControllerDataSource> PreviewController::dataSource() const {
    std::lock_guard lock(mutex_);
    return dataSource_.lock();
}

std::shared_ptr<PreviewControllerDelegate> PreviewController::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void PreviewController::reloadData() {
    std::shared_ptr<PreviewItem> item;
    // The data source and the file are used without the lock held, so the source may call back
    // into the controller and a slow read does not block the getters.
    if (auto source = dataSource()) {
        // Only index 0 is requested. An empty source, or a data source that is gone, leaves the
        // item null.
        if (source->numberOfPreviewItems(*this) > 0) item = source->previewItemAtIndex(*this, 0);
    }
    std::optional<ModelSummary> model;
    if (item) {
        // A URL that is not a file URL gives no model, but the item is still kept as current.
        if (auto path = pathOfFileURL(item->previewItemURL())) model = readModel(*path);
    }
    // The item and the model are set in one locked step, so a reader never sees one reload's item
    // with another's model.
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
    model_ = std::move(model);
}

std::shared_ptr<PreviewItem> PreviewController::currentPreviewItem() const {
    std::lock_guard lock(mutex_);
    return item_;
}

std::optional<ModelSummary> PreviewController::shownModel() const {
    std::lock_guard lock(mutex_);
    return model_;
}

bool PreviewController::userDidClose() {
    // Without a presenter there is nothing to dismiss, and neither delegate call is made.
    if (!presentingViewController()) return false;
    if (auto listener = delegate()) listener->previewControllerWillDismiss(*this);
    // The completion holds a strong reference, so the controller lives until the did-dismiss call
    // even if its presenter lets go of it.
    auto self = std::static_pointer_cast<PreviewController>(shared_from_this());
    return dismissViewController(true, [self] {
        if (auto listener = self->delegate()) listener->previewControllerDidDismiss(*self);
    });
}

std::optional<bool> PreviewController::lastAppearanceAnimated() const {
    std::lock_guard lock(mutex_);
    return appearedAnimated_;
}

std::optional<bool> PreviewController::lastDisappearanceAnimated() const {
    std::lock_guard lock(mutex_);
    return disappearedAnimated_;
}

void PreviewController::viewDidAppear(bool animated) {
    {
        std::lock_guard lock(mutex_);
        appearedAnimated_ = animated;
    }
    reloadData();
}

void PreviewController::viewDidDisappear(bool animated) {
    std::lock_guard lock(mutex_);
    disappearedAnimated_ = animated;
}

}  // namespace platform::ui
