// Where the bundle's views sit: which component holds which children (the root view included)
// and each view's frame. Every change runs on the main loop, in the order the bundle made it.

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/dispatch/main_loop.h"
#include "platform/js/runtime_impl.h"

namespace platform::js {
namespace {

// Frames beyond this are a bundle's mistake, not a layout.
constexpr double kMaxCoordinate = 1e7;

// Rejects NaN, infinities and any coordinate beyond kMaxCoordinate in either direction, then
// negative sizes: x = -50 passes, while width = -1 or x = 2e7 fails.
bool isUsableFrame(double x, double y, double width, double height) {
    for (double v : {x, y, width, height}) {
        if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
    }
    return width >= 0 && height >= 0;
}

}  // namespace

// Only the tag list is filtered on the calling thread. The bookkeeping runs in the posted task, so
// a setChildren queued after a createView finds that view registered.
void Runtime::Impl::setChildren(int parentTag, Value childTags) {
    std::vector<int> tags;
    // A non-array childTags gives an empty list, which the task records as "no children".
    // Non-integer entries are skipped, and so are tags outside (kRootViewTag, 0x7fffffff], so the
    // cast cannot wrap: 4294967296 is dropped rather than read as 0.
    if (childTags.is_array()) {
        for (const auto& entry : childTags) {
            if (!entry.is_number_integer()) continue;
            const auto tag = entry.get<long long>();
            if (tag > kRootViewTag && tag <= 0x7fffffff) tags.push_back(static_cast<int>(tag));
        }
    }
    if (parentTag == 0) return;
    MainLoop::post([self = weak_from_this(), parentTag, tags = std::move(tags)] {
        auto impl = self.lock();
        if (!impl) return;
        std::vector<int> changed;
        std::vector<int> refused;
        {
            // Only the bookkeeping runs under viewsMutex. Logging and applyChildren, which takes
            // viewsMutex itself, run after it is released.
            std::lock_guard lock(impl->viewsMutex);
            changed = impl->recordChildren(parentTag, tags, &refused);
        }
        for (int tag : refused)
            impl->log("[setChildren] view " + std::to_string(tag) + " cannot be a child of " +
                      std::to_string(parentTag));
        for (int tag : changed) impl->applyChildren(tag);
    });
}

// The caller holds viewsMutex. Records parentTag's new child list in childrenOf and parentOf and
// returns the parents to reapply, in order. Nothing changes once views are closed, or when the
// parent is neither the root nor a registered view.
std::vector<int> Runtime::Impl::recordChildren(int parentTag, std::vector<int> childTags,
                                              std::vector<int>* refusedTags) {
    if (viewsClosed) return {};
    if (parentTag != kRootViewTag && !views.count(parentTag)) return {};
    // The parent's own ancestors cannot become its children: views form a tree.
    std::set<int> refused{parentTag};
    // With 9 under 4 under 2, giving 9 the children [2, 5] refuses 2 and accepts 5.
    for (auto it = parentOf.find(parentTag); it != parentOf.end(); it = parentOf.find(it->second))
        refused.insert(it->second);
    std::vector<int> accepted;
    std::set<int> seen;
    for (int tag : childTags) {
        // Unregistered tags are skipped silently, and a repeated tag keeps only its first
        // position. Only ancestors are reported back.
        if (!views.count(tag) || !seen.insert(tag).second) continue;
        if (refused.count(tag)) {
            if (refusedTags) refusedTags->push_back(tag);
            continue;
        }
        accepted.push_back(tag);
    }

    std::vector<int> changed{parentTag};
    auto& current = childrenOf[parentTag];
    // Children left out of the new list lose their parent link but stay registered, placed nowhere
    // until set again.
    for (int tag : current) {
        if (std::find(accepted.begin(), accepted.end(), tag) == accepted.end()) parentOf.erase(tag);
    }
    for (int tag : accepted) {
        auto former = parentOf.find(tag);
        // A child taken from another parent leaves that parent's list, and that parent is queued
        // once, however many children it loses.
        if (former != parentOf.end() && former->second != parentTag) {
            std::erase(childrenOf[former->second], tag);
            if (std::find(changed.begin(), changed.end(), former->second) == changed.end())
                changed.push_back(former->second);
        }
        parentOf[tag] = parentTag;
    }
    childrenOf[parentTag] = std::move(accepted);
    if (childrenOf[parentTag].empty()) childrenOf.erase(parentTag);
    // A parent that lost a child applies first, so that the child is free to move.
    std::reverse(changed.begin(), changed.end());
    return changed;
}

// Pushes one parent's recorded list to the native views. A component parent gets the whole list
// through NativeView::setChildren, while the root view is patched in place. Lookups happen under
// viewsMutex and changes happen after it is released.
void Runtime::Impl::applyChildren(int parentTag) {
    std::shared_ptr<NativeView> parent;
    std::shared_ptr<platform::ui::View> root;
    std::vector<std::shared_ptr<NativeView>> children;
    {
        std::lock_guard lock(viewsMutex);
        if (parentTag == kRootViewTag) {
            root = rootView;
        } else if (auto it = views.find(parentTag); it != views.end()) {
            parent = it->second;
        }
        if (auto it = childrenOf.find(parentTag); it != childrenOf.end()) {
            for (int tag : it->second) {
                if (auto view = views.find(tag); view != views.end()) children.push_back(view->second);
            }
        }
    }
    if (parent) {
        RuntimeAccess::setChildren(*parent, std::move(children));
        return;
    }
    if (!root) return;
    // Only NativeView subviews missing from the list are removed, and other subviews are left
    // alone. Children already under the root keep their order; only missing ones are added.
    for (auto& shown : root->subviews()) {
        auto view = std::dynamic_pointer_cast<NativeView>(shown);
        if (view && std::find(children.begin(), children.end(), view) == children.end())
            view->removeFromSuperview();
    }
    for (auto& child : children) {
        if (child->superview() != root) root->addSubview(child);
    }
}

void Runtime::Impl::setLayout(int tag, double x, double y, double width, double height) {
    if (!isUsableFrame(x, y, width, height)) {
        log("[setLayout] view " + std::to_string(tag) + ": unusable frame");
        return;
    }
    // The frame is checked here and copied into the task. A tag with no registered view when the
    // task runs is ignored.
    MainLoop::post([self = weak_from_this(), tag, frame = platform::ui::Rect{x, y, width, height}] {
        auto impl = self.lock();
        if (!impl) return;
        std::shared_ptr<NativeView> view;
        {
            std::lock_guard lock(impl->viewsMutex);
            if (auto it = impl->views.find(tag); it != impl->views.end()) view = it->second;
        }
        if (!view) return;
        view->setFrame(frame);
        view->layoutIfNeeded();
    });
}

}  // namespace platform::js
