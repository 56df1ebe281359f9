#pragma once

#include <optional>
#include <string>

namespace platform::ui {

// What a preview controller shows: an item with a URL and, optionally, a title.
class PreviewItem {
public:
    virtual ~PreviewItem() = default;
    virtual std::string previewItemURL() const = 0;
    virtual std::optional<std::string> previewItemTitle() const { return std::nullopt; }
};

// The augmented-reality preview of a local model file.
class ARPreviewItem : public PreviewItem {
public:
    explicit ARPreviewItem(std::string fileURL) : url_(std::move(fileURL)) {}
    std::string previewItemURL() const override { return url_; }

private:
    const std::string url_;
};

}  // namespace platform::ui
