#pragma once

#include <optional>
#include <string>

#include "platform/ui/preview_item.h"

// A preview item with a URL and a title of its own. Nothing in the application creates one yet.
class PreviewItem : public platform::ui::PreviewItem {
public:
    PreviewItem(std::string previewURL, std::string title)
        : url_(std::move(previewURL)), title_(std::move(title)) {}

    std::string previewItemURL() const override { return url_; }
    std::optional<std::string> previewItemTitle() const override { return title_; }

private:
    const std::string url_;
    const std::string title_;
};
