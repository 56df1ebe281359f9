#pragma once

#include <memory>
#include <mutex>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// A window: a frame and a root view controller. makeKeyAndVisible() shows it and makes it the
// application's key window; the window must be owned by a shared_ptr by then.
class Window : public View {
public:
    explicit Window(Rect frame) : View(frame) {}

    std::shared_ptr<ViewController> rootViewController() const;
    void setRootViewController(std::shared_ptr<ViewController> controller);

    void makeKeyAndVisible();
    bool isVisible() const;
    bool isKeyWindow() const;

private:
    mutable std::mutex windowMutex_;
    std::shared_ptr<ViewController> rootViewController_;
    bool visible_ = false;
};

}  // namespace platform::ui
