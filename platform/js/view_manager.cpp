/*
 * Keeps each NativeView's runtime link (bridge and tag) and its child list behind one mutex, so
 * events can be sent from any thread while the main loop changes the view. Each method copies what
 * it needs under the lock and calls the bridge or other views after releasing it.
 */
#include "platform/js/view_manager.h"

#include <algorithm>

#include "platform/js/bridge.h"

namespace platform::js {

NativeView::NativeView() = default;
NativeView::~NativeView() = default;

void NativeView::attach(std::weak_ptr<detail::Bridge> bridge, int tag) {
    std::lock_guard lock(mutex_);
    bridge_ = std::move(bridge);
    tag_ = tag;
}

int NativeView::viewTag() const {
    std::lock_guard lock(mutex_);
    return tag_;
}

// Tag 0 means never attached, or detached when dropped, so the event is discarded.
void NativeView::sendDirectEvent(const std::string& name, Value body) {
    std::shared_ptr<detail::Bridge> bridge;
    int tag = 0;
    {
        std::lock_guard lock(mutex_);
        bridge = bridge_.lock();
        tag = tag_;
    }
    if (bridge && tag != 0) bridge->emitDirectEvent(tag, name, std::move(body));
}

std::vector<std::shared_ptr<NativeView>> NativeView::children() const {
    std::lock_guard lock(mutex_);
    return children_;
}

void NativeView::setChildren(std::vector<std::shared_ptr<NativeView>> children) {
    std::vector<std::shared_ptr<NativeView>> former;
    {
        std::lock_guard lock(mutex_);
        former.swap(children_);
        children_ = children;
    }
    for (auto& child : former) {
        if (std::find(children.begin(), children.end(), child) != children.end()) continue;
        // A former child is removed only while it is still this view's subview, so one already
        // moved elsewhere stays there.
        if (child->superview().get() == this) child->removeFromSuperview();
    }
    didUpdateChildren();
}

void NativeView::didUpdateChildren() {
    // children() returns a copy, so addSubview runs without the lock. Subviews already present are
    // not reordered.
    for (auto& child : children()) {
        if (child->superview().get() != this) addSubview(child);
    }
}

}  // namespace platform::js
