#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/ui/view.h"

namespace platform::ui {

// A view controller: owns a view (made on first use, or at the latest when it is presented) and
// presents at most one controller modally.
// Presentation is immediate in this headless model; completions run on the calling thread after
// the change, with no lock held.
class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    using Completion = std::function<void()>;

    ViewController() = default;
    virtual ~ViewController() = default;

    std::shared_ptr<View> view();
    void setView(std::shared_ptr<View> view);
    bool isViewLoaded() const;

    // Presents `controller` over this one. Refused (false, completion not called) when this
    // controller already presents one or `controller` is presented elsewhere.
    bool presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               Completion completion);
    // Dismisses the controller this one presents or, when it presents none, this controller from
    // its presenter. False (completion not called) when there is nothing to dismiss.
    bool dismissViewController(bool animated, Completion completion);

    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;

protected:
    // Subclasses build their own view; the default is an empty view.
    virtual std::shared_ptr<View> loadView();
    // Once, after the view made by loadView() is in place.
    virtual void viewDidLoad() {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}

private:
    mutable std::mutex mutex_;
    std::shared_ptr<View> view_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
};

}  // namespace platform::ui
