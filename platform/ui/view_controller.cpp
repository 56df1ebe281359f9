/*
 * Makes a controller's view on first use and links controllers in presenter and presented pairs,
 * with one presented controller per presenter. Both sides of a pair change together under both
 * controllers' mutexes, which scoped_lock takes as a pair. Hooks and completions run only after
 * the locks are released.
 */
#include "platform/ui/view_controller.h"

#include "platform/ui/screen.h"

namespace platform::ui {

std::shared_ptr<View> ViewController::loadView() {
    return std::make_shared<View>(Screen::main().bounds);
}

std::shared_ptr<View> ViewController::view() {
    {
        std::lock_guard lock(mutex_);
        if (view_) return view_;
    }
    // loadView runs unlocked, so two threads may each make a view. Only the first one stored is
    // kept, and only its maker calls viewDidLoad.
    auto made = loadView();
    std::shared_ptr<View> current;
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        if (!view_) {  // another thread may have won the race
            view_ = std::move(made);
            loaded = true;
        }
        current = view_;
    }
    if (loaded) viewDidLoad();
    return current;
}

void ViewController::setView(std::shared_ptr<View> view) {
    // setView does not call viewDidLoad, and view() returns a view set here as it is.
    std::lock_guard lock(mutex_);
    view_ = std::move(view);
}

bool ViewController::isViewLoaded() const {
    std::lock_guard lock(mutex_);
    return view_ != nullptr;
}

bool ViewController::presentViewController(const std::shared_ptr<ViewController>& controller,
                                           bool animated, Completion completion) {
    if (!controller || controller.get() == this) return false;
    {
        std::scoped_lock lock(mutex_, controller->mutex_);
        if (presented_ || !controller->presenting_.expired()) return false;
        presented_ = controller;
        controller->presenting_ = weak_from_this();
    }
    // The presented controller's view is made before viewDidAppear, so the hook finds it in place.
    controller->view();
    controller->viewDidAppear(animated);
    if (completion) completion();
    return true;
}

bool ViewController::dismissViewController(bool animated, Completion completion) {
    std::shared_ptr<ViewController> presenter;
    std::shared_ptr<ViewController> dismissed;
    {
        std::lock_guard lock(mutex_);
        if (presented_) {
            dismissed = presented_;
        } else {
            presenter = presenting_.lock();
        }
    }
    // When this controller presents nothing, it asks its presenter, which then dismisses this one
    // as its presented controller.
    if (presenter) return presenter->dismissViewController(animated, std::move(completion));
    if (!dismissed) return false;
    {
        std::scoped_lock lock(mutex_, dismissed->mutex_);
        if (presented_ != dismissed) return false;  // dismissed meanwhile by another caller
        presented_.reset();
        dismissed->presenting_.reset();
    }
    dismissed->viewDidDisappear(animated);
    if (completion) completion();
    return true;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    std::lock_guard lock(mutex_);
    return presenting_.lock();
}

}  // namespace platform::ui
