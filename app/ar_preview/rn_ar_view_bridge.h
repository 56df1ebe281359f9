#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ar_preview/ar_data_source.h"
#include "platform/js/view_manager.h"
#include "platform/ui/preview_controller.h"

// The component RNARViewBridge: shows nothing itself; as soon as it has a model file path it
// presents the augmented-reality preview over the root view controller, and reports onPresent and
// onDismiss. Everything here runs on the main thread.
class RNARViewBridge : public platform::js::NativeView,
                       public platform::ui::PreviewControllerDelegate {
public:
    void setProperty(const std::string& name, const platform::js::Value& value) override;
    void willBeRemoved() override;
    // Children stay with the runtime; the preview is all this component shows.
    void didUpdateChildren() override {}

    void setPath(std::optional<std::string> path);
    void setView();
    void fitToBounds();

    void previewControllerWillDismiss(platform::ui::PreviewController& controller) override {}
    void previewControllerDidDismiss(platform::ui::PreviewController& controller) override;

    std::shared_ptr<platform::ui::PreviewController> previewVC() const;
    std::optional<std::string> path() const;

protected:
    void willMoveToSuperview(const std::shared_ptr<platform::ui::View>& newSuperview) override;
    void layoutSubviews() override;

private:
    void dismissPreview();

    mutable std::mutex mutex_;
    std::shared_ptr<platform::ui::PreviewController> previewVC_;
    // The preview controller does not own its data source; the view keeps it exactly as long as
    // the controller it feeds, so it neither outlives the preview nor forms a cycle with it.
    std::shared_ptr<ARDataSource> dataSource_;
    std::optional<std::string> path_;
};
