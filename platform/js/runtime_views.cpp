// The runtime's half of native views: every operation runs on the main loop, in the order the
// bundle made it; a view's events go back to the bundle through the JavaScript thread.

#include <exception>

#include "platform/dispatch/main_loop.h"
#include "platform/js/runtime_impl.h"

namespace platform::js {
namespace {

// Declared, non-event properties of a props object, in the form setProperty takes them.
std::vector<std::pair<std::string, Value>> declaredProperties(const ModuleRecord& record,
                                                              const Value& props) {
    // Only names the manager declares with a type other than "event" pass. For example, declared
    // {title: string, onPress: event} and props {title: "A", onPress: fn, color: 1} give only
    // title. Non-object props give nothing.
    std::vector<std::pair<std::string, Value>> out;
    if (!props.is_object()) return out;
    for (const auto& [name, value] : props.items()) {
        auto it = record.viewProperties.find(name);
        if (it != record.viewProperties.end() && it->second != "event") out.emplace_back(name, value);
    }
    return out;
}

void applyProperties(Runtime::Impl& impl, NativeView& view,
                     const std::vector<std::pair<std::string, Value>>& properties) {
    // Each property is set on its own, so an exception from one is reported through diagnose and
    // the rest are still applied.
    for (const auto& [name, value] : properties) {
        try {
            view.setProperty(name, value);
        } catch (const std::exception& e) {
            impl.diagnose(log::Level::Error,
                          "[setProperty] " + name + ": native exception: " + e.what());
        }
    }
}

}  // namespace

// Returns false only when no ViewManager has that name or tag is 0. A creation that fails later in
// the task still reports true.
bool Runtime::Impl::createView(const std::string& managerName, int tag, JS::HandleValue props) {
    auto record = findModule(managerName);
    auto manager = record ? std::dynamic_pointer_cast<ViewManager>(record->module) : nullptr;
    if (!manager || tag == 0) return false;
    // Props are converted to JSON here, with the calling thread's JavaScript context, so the
    // posted task carries only plain values.
    auto properties = declaredProperties(*record, toJson(cx(), props, conversionLimits()));
    MainLoop::post([self = weak_from_this(), manager, tag, properties = std::move(properties)] {
        auto impl = self.lock();
        if (!impl) return;
        std::shared_ptr<NativeView> view;
        try {
            view = manager->createView();
        } catch (const std::exception& e) {
            impl->diagnose(log::Level::Error, "[createView] " + manager->moduleName() +
                                                  ": native exception: " + e.what());
        }
        if (!view) return;
        // Attached before registration, so the view already has its tag and runtime for events
        // raised while its properties are applied.
        RuntimeAccess::attach(*view, impl, tag);
        {
            std::lock_guard lock(impl->viewsMutex);
            // If closeViews ran between posting and this task, the new view is released instead of
            // registered, so no view outlives the close.
            if (!impl->viewsClosed) {
                impl->views[tag] = view;
            } else {
                view.reset();
            }
        }
        if (view) applyProperties(*impl, *view, properties);
    });
    return true;
}

// The module is not required to be a ViewManager here. An unknown tag is ignored in the task. An
// update with no declared non-event properties posts nothing and still returns true.
bool Runtime::Impl::updateView(const std::string& managerName, int tag, JS::HandleValue props) {
    auto record = findModule(managerName);
    if (!record) return false;
    auto properties = declaredProperties(*record, toJson(cx(), props, conversionLimits()));
    if (properties.empty()) return true;
    MainLoop::post([self = weak_from_this(), tag, properties = std::move(properties)] {
        auto impl = self.lock();
        if (!impl) return;
        std::shared_ptr<NativeView> view;
        {
            std::lock_guard lock(impl->viewsMutex);
            auto it = impl->views.find(tag);
            if (it != impl->views.end()) view = it->second;
        }
        if (view) applyProperties(*impl, *view, properties);
    });
    return true;
}

void Runtime::Impl::dropView(int tag) {
    MainLoop::post([self = weak_from_this(), tag] {
        auto impl = self.lock();
        if (!impl) return;
        std::shared_ptr<NativeView> view;
        std::vector<int> changed;
        {
            std::lock_guard lock(impl->viewsMutex);
            auto it = impl->views.find(tag);
            if (it == impl->views.end()) return;
            view = std::move(it->second);
            impl->views.erase(it);
            changed = impl->recordChildren(tag, {});
            // The dropped view leaves its parent's recorded children, and that parent is queued so
            // applyChildren takes it out of the native parent.
            auto parent = impl->parentOf.find(tag);
            if (parent != impl->parentOf.end()) {
                auto& siblings = impl->childrenOf[parent->second];
                std::erase(siblings, tag);
                changed.push_back(parent->second);
                impl->parentOf.erase(parent);
            }
            impl->childrenOf.erase(tag);
        }
        for (int parentTag : changed) impl->applyChildren(parentTag);
        // By the time willBeRemoved runs, the view has no children, no tag or runtime, and no
        // superview.
        RuntimeAccess::setChildren(*view, {});
        RuntimeAccess::attach(*view, {}, 0);  // its later events go nowhere
        view->removeFromSuperview();
        view->willBeRemoved();
    });
}

// Sets viewsClosed so that queued createView and recordChildren tasks do nothing, then tears down
// every view outside the lock. Detaching comes first, so events raised during teardown are
// dropped.
void Runtime::Impl::closeViews() {
    std::map<int, std::shared_ptr<NativeView>> remaining;
    {
        std::lock_guard lock(viewsMutex);
        viewsClosed = true;
        remaining.swap(views);
        childrenOf.clear();
        parentOf.clear();
    }
    for (auto& [tag, view] : remaining) {
        RuntimeAccess::attach(*view, {}, 0);
        RuntimeAccess::setChildren(*view, {});
        view->removeFromSuperview();
        view->willBeRemoved();
    }
}

}  // namespace platform::js
