/*
 * Keeps a view's geometry, margins, colour and place in a tree, and each view guards its own
 * fields with its own mutex. Parents own their subviews through shared pointers, while a child
 * points back through a weak pointer, so children do not keep a parent alive. A size change or
 * setNeedsLayout sets a flag that layoutIfNeeded consumes.
 */
#include "platform/ui/view.h"

#include <algorithm>

namespace platform::ui {

Rect View::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

void View::setFrame(Rect frame) {
    std::lock_guard lock(mutex_);
    // Only a size change asks for layout. Moving the origin, for example x from 0 to 10 at the
    // same size, does not.
    if (frame.width != frame_.width || frame.height != frame_.height) needsLayout_ = true;
    frame_ = frame;
}

Rect View::bounds() const {
    std::lock_guard lock(mutex_);
    return {boundsX_, boundsY_, frame_.width, frame_.height};
}

void View::setBounds(Rect bounds) {
    std::lock_guard lock(mutex_);
    // Bounds share their size with the frame, so a new size here resizes the frame but keeps the
    // frame's origin.
    if (bounds.width != frame_.width || bounds.height != frame_.height) needsLayout_ = true;
    boundsX_ = bounds.x;
    boundsY_ = bounds.y;
    frame_.width = bounds.width;
    frame_.height = bounds.height;
}

EdgeInsets View::layoutMargins() const {
    std::lock_guard lock(mutex_);
    return layoutMargins_;
}

void View::setLayoutMargins(EdgeInsets margins) {
    std::lock_guard lock(mutex_);
    layoutMargins_ = margins;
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
    view->willMoveToSuperview(weak_from_this().lock());
    // A view already among this view's subviews is detached and appended again, so it moves to the
    // end.
    view->detachFromSuperview();
    {
        // The child's lock and this view's lock are taken one after the other, never together.
        std::lock_guard lock(view->mutex_);
        view->superview_ = weak_from_this();
    }
    std::lock_guard lock(mutex_);
    subviews_.push_back(view);
}

void View::removeFromSuperview() {
    if (!superview()) return;
    willMoveToSuperview(nullptr);
    detachFromSuperview();
}

void View::detachFromSuperview() {
    std::shared_ptr<View> parent;
    {
        std::lock_guard lock(mutex_);
        parent = superview_.lock();
        superview_.reset();
    }
    if (!parent) return;
    // Declared before the lock, so a view whose only owner was the parent's list is released after
    // the parent's mutex is unlocked.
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

void View::setNeedsLayout() {
    std::lock_guard lock(mutex_);
    needsLayout_ = true;
}

void View::layoutIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared before layoutSubviews runs, so a setNeedsLayout made during layout
        // stays set for the next call.
        if (!needsLayout_) return;
        needsLayout_ = false;
    }
    layoutSubviews();
}

}  // namespace platform::ui
