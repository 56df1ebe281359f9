/*
 * Gives a preview controller exactly one item, fixed at construction and shared with the caller:
 * the count is always one, and every index, whatever its value, returns that same item.
 */
#pragma once

#include <memory>

#include "platform/ui/preview_controller.h"

// The preview controller's data source: one item, whatever index is asked for.
class ARDataSource : public platform::ui::PreviewControllerDataSource {
public:
    explicit ARDataSource(std::shared_ptr<platform::ui::PreviewItem> item) : item_(std::move(item)) {}

    std::size_t numberOfPreviewItems(platform::ui::PreviewController&) override { return 1; }
    std::shared_ptr<platform::ui::PreviewItem> previewItemAtIndex(platform::ui::PreviewController&,
                                                                  std::size_t) override {
        return item_;
    }

private:
    const std::shared_ptr<platform::ui::PreviewItem> item_;
};
