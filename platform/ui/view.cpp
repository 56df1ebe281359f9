#include "platform/ui/view.h"

#include <algorithm>

namespace platform::ui {

Rect View::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

void View::setFrame(Rect frame) {
    std::lock_guard lock(mutex_);
    frame_ = frame;
}

std::optional<Color> View::backgroundColor() const {
    std::lock_guard lock(mutex_);
    return backgroundColor_;
}

void View::setBackgroundColor(std::optional<Color> color) {
    std::lock_guard lock(mutex_);
    backgroundColor_ = color;
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    {
        std::lock_guard lock(view->mutex_);
        view->superview_ = weak_from_this();
    }
    std::lock_guard lock(mutex_);
    subviews_.push_back(view);
}

void View::removeFromSuperview() {
    std::shared_ptr<View> parent;
    {
        std::lock_guard lock(mutex_);
        parent = superview_.lock();
        superview_.reset();
    }
    if (!parent) return;
    std::shared_ptr<View> self;  // released outside the parent's lock
    std::lock_guard lock(parent->mutex_);
    auto& list = parent->subviews_;
    auto it = std::find_if(list.begin(), list.end(), [this](auto& v) { return v.get() == this; });
    if (it != list.end()) {
        self = std::move(*it);
        list.erase(it);
    }
}

std::vector<std::shared_ptr<View>> View::subviews() const {
    std::lock_guard lock(mutex_);
    return subviews_;
}

std::shared_ptr<View> View::superview() const {
    std::lock_guard lock(mutex_);
    return superview_.lock();
}

}  // namespace platform::ui
