#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform::ui {

// A view: a frame, bounds, layout margins, an optional background colour and subviews. Safe to
// use from any thread; the life-cycle hooks run on the thread that makes the change, with no lock
// of the view held.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {}) : frame_(frame) {}
    virtual ~View() = default;

    Rect frame() const;
    // A new size asks for layout (layoutIfNeeded()).
    void setFrame(Rect frame);
    // The view's own coordinate space: an origin of its own and the frame's size.
    Rect bounds() const;
    void setBounds(Rect bounds);
    EdgeInsets layoutMargins() const;
    void setLayoutMargins(EdgeInsets margins);
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);

    // Places `view` last among the subviews, taking it from its former parent; the view hears
    // willMoveToSuperview(this) once, before the move.
    void addSubview(const std::shared_ptr<View>& view);
    // The view hears willMoveToSuperview(nullptr) first, when it has a parent.
    void removeFromSuperview();
    std::vector<std::shared_ptr<View>> subviews() const;
    std::shared_ptr<View> superview() const;

    void setNeedsLayout();
    // Runs layoutSubviews() when layout was asked for since the last one.
    void layoutIfNeeded();

protected:
    virtual void willMoveToSuperview(const std::shared_ptr<View>& newSuperview) {}
    virtual void layoutSubviews() {}

private:
    void detachFromSuperview();

    mutable std::mutex mutex_;
    Rect frame_;
    double boundsX_ = 0;
    double boundsY_ = 0;
    EdgeInsets layoutMargins_{8, 8, 8, 8};
    bool needsLayout_ = true;
    std::optional<Color> backgroundColor_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
};

}  // namespace platform::ui
