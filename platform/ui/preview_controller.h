#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ui/model_reader.h"
#include "platform/ui/preview_item.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

class PreviewController;

// Supplies the items a preview controller shows. The controller does not own its data source.
class PreviewControllerDataSource {
public:
    virtual ~PreviewControllerDataSource() = default;
    virtual std::size_t numberOfPreviewItems(PreviewController& controller) = 0;
    virtual std::shared_ptr<PreviewItem> previewItemAtIndex(PreviewController& controller,
                                                            std::size_t index) = 0;
};

// Hears when the user closes the preview. The controller does not own its delegate.
class PreviewControllerDelegate {
public:
    virtual ~PreviewControllerDelegate() = default;
    virtual void previewControllerWillDismiss(PreviewController& controller) {}
    virtual void previewControllerDidDismiss(PreviewController& controller) {}
};

// A full-screen preview of one item at a time. When it is presented it asks its data source for
// the first item and reads the model file that item names; shownModel() is what the user sees.
class PreviewController : public ViewController {
public:
    void setDataSource(std::weak_ptr<PreviewControllerDataSource> dataSource);
    void setDelegate(std::weak_ptr<PreviewControllerDelegate> delegate);
    std::shared_ptr<PreviewControllerDataSource> dataSource() const;
    std::shared_ptr<PreviewControllerDelegate> delegate() const;

    // Asks the data source again and reads the current item.
    void reloadData();
    std::shared_ptr<PreviewItem> currentPreviewItem() const;
    // Nothing while no item is shown or its file cannot be read as a model.
    std::optional<ModelSummary> shownModel() const;

    // The user's close: the delegate hears it will be dismissed, the controller dismisses itself
    // (animated) and the delegate hears it was dismissed. False when it is not presented.
    bool userDidClose();

    // How the last presentation and dismissal went: animated or not (nothing before the first).
    std::optional<bool> lastAppearanceAnimated() const;
    std::optional<bool> lastDisappearanceAnimated() const;

protected:
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<PreviewControllerDataSource> dataSource_;
    std::weak_ptr<PreviewControllerDelegate> delegate_;
    std::shared_ptr<PreviewItem> item_;
    std::optional<ModelSummary> model_;
    std::optional<bool> appearedAnimated_;
    std::optional<bool> disappearedAnimated_;
};

}  // namespace platform::ui
