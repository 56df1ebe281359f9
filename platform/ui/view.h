#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform::ui {

// A view: a frame, an optional background colour and subviews. Safe to use from any thread.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {}) : frame_(frame) {}
    virtual ~View() = default;

    Rect frame() const;
    void setFrame(Rect frame);
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);

    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    std::vector<std::shared_ptr<View>> subviews() const;
    std::shared_ptr<View> superview() const;

private:
    mutable std::mutex mutex_;
    Rect frame_;
    std::optional<Color> backgroundColor_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
};

}  // namespace platform::ui
