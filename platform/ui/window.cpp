/*
 * Adds a root controller and visibility to a view and registers the window as the application's
 * key window. The window's fields use their own mutex, separate from the view's.
 */
#include "platform/ui/window.h"

#include "platform/ui/application.h"

namespace platform::ui {

std::shared_ptr<ViewController> Window::rootViewController() const {
    std::lock_guard lock(windowMutex_);
    return rootViewController_;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    // Declared before the lock, so the old controller is dropped after windowMutex_ is unlocked.
    std::shared_ptr<ViewController> previous;  // released outside the lock
    std::lock_guard lock(windowMutex_);
    previous = std::move(rootViewController_);
    rootViewController_ = std::move(controller);
}

void Window::makeKeyAndVisible() {
    {
        std::lock_guard lock(windowMutex_);
        visible_ = true;
    }
    Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isVisible() const {
    std::lock_guard lock(windowMutex_);
    return visible_;
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

}  // namespace platform::ui
