/*
 * Tests the view tree and the view controller built on it. For views it covers the background
 * colour, adding a subview, moving it by adding it to another parent, and removing it. For
 * controllers it covers lazy view creation at the main screen's bounds and replacing the view. It
 * also covers modal presentation and dismissal: one presented controller at a time, completions
 * and appear or disappear callbacks run before the call returns, and refused calls run no
 * completion.
 */
#include "platform/ui/view_controller.h"

#include <gtest/gtest.h>

#include "platform/ui/screen.h"

namespace {

using platform::ui::Color;
using platform::ui::View;
using platform::ui::ViewController;

// Counts viewDidAppear and viewDidDisappear calls so the modal test can check that each
// presentation and dismissal triggers exactly one.
class TrackingController : public ViewController {
public:
    int appeared = 0;
    int disappeared = 0;

protected:
    void viewDidAppear(bool) override { ++appeared; }
    void viewDidDisappear(bool) override { ++disappeared; }
};

TEST(View, BackgroundColourAndSubviews) {
    auto parent = std::make_shared<View>();
    auto child = std::make_shared<View>(platform::ui::Rect{1, 2, 3, 4});
    // A new view has no colour: backgroundColor() tests false until setBackgroundColor is called.
    EXPECT_FALSE(parent->backgroundColor());
    parent->setBackgroundColor(Color{0.1f, 0.2f, 0.3f, 1});
    EXPECT_EQ(parent->backgroundColor(), (Color{0.1f, 0.2f, 0.3f, 1}));

    parent->addSubview(child);
    EXPECT_EQ(child->superview(), parent);
    ASSERT_EQ(parent->subviews().size(), 1u);

    auto other = std::make_shared<View>();
    // Adding a view that already has a parent detaches it from the old one, so parent's list
    // becomes empty and child's superview becomes other.
    other->addSubview(child);  // moves it
    EXPECT_TRUE(parent->subviews().empty());
    EXPECT_EQ(child->superview(), other);
    child->removeFromSuperview();
    EXPECT_TRUE(other->subviews().empty());
    EXPECT_FALSE(child->superview());
}

TEST(ViewController, ViewIsMadeOnFirstUseWithTheScreenBounds) {
    auto controller = std::make_shared<ViewController>();
    // No view exists before the first call to view(). That call makes one framed to
    // Screen::main().bounds, and later calls return the same object.
    EXPECT_FALSE(controller->isViewLoaded());
    auto view = controller->view();
    ASSERT_TRUE(view);
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(view->frame(), platform::ui::Screen::main().bounds);

    auto replacement = std::make_shared<View>();
    controller->setView(replacement);
    EXPECT_EQ(controller->view(), replacement);
}

TEST(ViewController, ModalPresentationAndDismissal) {
    auto root = std::make_shared<ViewController>();
    auto modal = std::make_shared<TrackingController>();
    auto second = std::make_shared<TrackingController>();
    int presented = 0, dismissed = 0;

    // Both the completion and viewDidAppear have already run when presentViewController returns,
    // even when animated is true.
    EXPECT_TRUE(root->presentViewController(modal, true, [&] { ++presented; }));
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(modal->appeared, 1);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), root);

    // One at a time, and a presented controller cannot be presented twice.
    EXPECT_FALSE(root->presentViewController(second, true, [&] { ++presented; }));
    // Refused because modal is already presented by root, although second itself presents nothing.
    EXPECT_FALSE(second->presentViewController(modal, true, [&] { ++presented; }));
    // A controller cannot present itself; a null completion is accepted. None of the three
    // refusals ran its completion, so presented stays 1.
    EXPECT_FALSE(root->presentViewController(root, true, nullptr));
    EXPECT_EQ(presented, 1);

    // The presented controller dismisses itself through its presenter.
    EXPECT_TRUE(modal->dismissViewController(false, [&] { ++dismissed; }));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(modal->disappeared, 1);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(modal->presentingViewController());

    // With nothing presented, dismissal returns false and does not run its completion.
    EXPECT_FALSE(root->dismissViewController(false, [&] { ++dismissed; }));
    EXPECT_EQ(dismissed, 1);

    // The presenter dismisses what it presents.
    EXPECT_TRUE(root->presentViewController(second, false, nullptr));
    // Dismissing from the presenter's side works the same way, and second gets its one
    // viewDidDisappear.
    EXPECT_TRUE(root->dismissViewController(true, [&] { ++dismissed; }));
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(second->disappeared, 1);
}

}  // namespace
