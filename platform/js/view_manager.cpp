#include "platform/js/view_manager.h"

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

}  // namespace platform::js
