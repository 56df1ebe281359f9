#pragma once

// Native view components: a ViewManager module makes one NativeView per component instance the
// bundle creates (UIManager.createView(name, props)); typed properties flow in, direct events
// (properties of type "event") flow back to the bundle's functions of those names. A NativeView is
// a view of the UI layer: the bundle places it in the root view or in another component
// (setChildren) and lays it out (setLayout), and it hears the UI layer's life-cycle calls.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/js/native_module.h"
#include "platform/ui/view.h"

namespace platform::js {

// type: "string", "number", "boolean", "object", "array", "any", or "event" for a direct-event
// property, whose JavaScript function the view calls through sendDirectEvent().
struct ViewProperty {
    std::string name;
    std::string type;
};

// One component instance. Created, updated, placed, laid out and removed on the main loop.
class NativeView : public platform::ui::View {
public:
    NativeView();
    ~NativeView() override;
    NativeView(const NativeView&) = delete;
    NativeView& operator=(const NativeView&) = delete;

    // Each declared, non-event property the bundle sets; null when the bundle removes it.
    virtual void setProperty(const std::string& name, const Value& value) = 0;
    // The bundle dropped the view (or the runtime stopped); it has already been taken out of its
    // parent view, and is released afterwards.
    virtual void willBeRemoved() {}

    // Child components, in the bundle's order. The runtime keeps this list; a child that leaves it
    // is taken out of this view's subviews.
    std::vector<std::shared_ptr<NativeView>> children() const;
    // After every change of the children. By default each child is shown as a subview, in order;
    // a component that shows no children overrides this.
    virtual void didUpdateChildren();

    // From any thread: calls the bundle's function for the event property `name` with
    // {nativeEvent: body}. Dropped when that property is not set or the view is gone.
    void sendDirectEvent(const std::string& name, Value body);
    // The bundle's handle for this view (0 before the runtime attaches it).
    int viewTag() const;

private:
    friend struct RuntimeAccess;
    void attach(std::weak_ptr<detail::Bridge> bridge, int tag);
    void setChildren(std::vector<std::shared_ptr<NativeView>> children);

    mutable std::mutex mutex_;
    std::weak_ptr<detail::Bridge> bridge_;
    int tag_ = 0;
    std::vector<std::shared_ptr<NativeView>> children_;
};

// A module that makes views. The bundle names the component; the runtime looks for a module
// registered as "<component>Manager", then as "<component>".
class ViewManager : public NativeModule {
public:
    virtual std::vector<ViewProperty> viewProperties() const = 0;
    // On the main loop, once per component instance.
    virtual std::shared_ptr<NativeView> createView() = 0;

    std::vector<MethodEntry> methodTable() const override { return {}; }
    void invoke(const std::string& jsName, Invocation invocation) override {}
};

}  // namespace platform::js
