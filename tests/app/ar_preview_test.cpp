/*
 * Tests RNARViewBridge, the native view that a JavaScript component places in its parent and that
 * presents a PreviewController for a model file. Presentation goes through the root view
 * controller of the application delegate's window. Each test installs a WindowDelegate, writes a
 * small cube.obj into a temporary folder and runs the ar_preview.js fixture with that path; the
 * tests read the fixture's `presented` and `dismissed` arrays. shown() finds the controller the
 * root presents, and placed() finds the bridge under the rootView the harness renders into. Checks
 * poll through testsupport::waitFor because presentation and layout reach the native side
 * asynchronously.
 */
#include "ar_preview/rn_ar_view_bridge.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/application.h"
#include "platform/ui/file_url.h"
#include "platform/ui/window.h"
#include "runtime_harness.h"
#include "support/test_support.h"

namespace {

using platform::js::Value;
using platform::ui::PreviewController;

// The application delegate's window, whose root controller presents the previews.
class WindowDelegate : public platform::ui::ApplicationDelegate {
public:
    // A 390 by 844 window with a plain root view controller, from which the previews are
    // presented.
    WindowDelegate() : window_(std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 390, 844})) {
        window_->setRootViewController(std::make_shared<platform::ui::ViewController>());
    }
    std::shared_ptr<platform::ui::Window> window() const override { return window_; }

private:
    std::shared_ptr<platform::ui::Window> window_;
};

class ARPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four vertices and one face: the loaded model's upper bound is (2, 3, 0), as the first
        // test expects.
        std::ofstream(dir.path() / "cube.obj")
            << "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nf 1 2 3 4\n";
        platform::ui::Application::shared().setDelegate(delegate);
    }
    // Clearing the delegate keeps this fixture's window from serving the next test.
    void TearDown() override { platform::ui::Application::shared().setDelegate(nullptr); }

    std::shared_ptr<platform::ui::ViewController> root() { return delegate->window()->rootViewController(); }
    std::shared_ptr<PreviewController> shown() {
        return std::dynamic_pointer_cast<PreviewController>(root()->presentedViewController());
    }
    std::shared_ptr<RNARViewBridge> placed() {
        // The bridge is the first subview of rootView; null once the component is gone, as after
        // destroy().
        auto views = rootView->subviews();
        return views.empty() ? nullptr : std::dynamic_pointer_cast<RNARViewBridge>(views.front());
    }
    std::string cube() { return (dir.path() / "cube.obj").string(); }
    // Runs the bundle's code, then the main loop until the condition (JavaScript) holds.
    bool evalAndWait(apptest::RuntimeHarness& js, const std::string& source, const std::string& condition) {
        js.eval(source);
        // The condition is forced to a boolean so that a truthy non-boolean value still ends the
        // wait.
        return testsupport::waitFor([&] { return js.eval("!!(" + condition + ")") == true; });
    }

    testsupport::TempDir dir;
    std::shared_ptr<WindowDelegate> delegate = std::make_shared<WindowDelegate>();
    std::shared_ptr<platform::ui::View> rootView = std::make_shared<platform::ui::View>();
};

TEST_F(ARPreviewTest, AComponentWithAPathPresentsOnceAndShowsTheModel) {
    apptest::RuntimeHarness js(apptest::fixture("ar_preview.js"), {{"path", cube()}}, rootView);
    // Exactly one presentation must be reported once the bridge is placed.
    ASSERT_TRUE(testsupport::waitFor([&] { return placed() && js.eval("presented.length") == 1; }));
    auto preview = shown();
    ASSERT_TRUE(preview);
    EXPECT_EQ(js.eval("presented"), Value::parse("[{}]"));
    EXPECT_EQ(preview->lastAppearanceAnimated(), true);
    ASSERT_TRUE(preview->shownModel());
    EXPECT_EQ(preview->shownModel()->boundsMax, (platform::ui::Point3{2, 3, 0}));
    EXPECT_EQ(preview->currentPreviewItem()->previewItemURL(), platform::ui::fileURLWithPath(cube()));
    EXPECT_EQ(placed()->previewVC(), preview);

    // Placing it in its parent came after the path: still the one preview.
    testsupport::pump(std::chrono::milliseconds(20));
    // Pumping and then waiting for the runtime to go idle gives a second presentation a chance to
    // be reported before the count is checked.
    js.runtime().waitForIdle();
    EXPECT_EQ(js.eval("presented.length"), 1);
    EXPECT_EQ(shown(), preview);
    EXPECT_EQ(js.eval("NativeModules.RNARViewBridgeManager.EXAMPLE_CONSTANT"), "example");
}

TEST_F(ARPreviewTest, TheUsersCloseReportsOnDismissAndANewPathPresentsAgain) {
    apptest::RuntimeHarness js(apptest::fixture("ar_preview.js"), {{"path", cube()}}, rootView);
    ASSERT_TRUE(testsupport::waitFor([&] { return placed() && shown(); }));
    auto first = shown();

    // A new path while the preview is shown changes nothing visible.
    const std::string missing = (dir.path() / "missing.obj").string();
    // missing.obj is never written. While a preview is shown, the bridge only stores the new path,
    // and the shown preview keeps the cube.
    js.eval("preview.update({path: '" + missing + "'})");
    ASSERT_TRUE(testsupport::waitFor([&] { return placed()->path() == missing; }));
    EXPECT_EQ(shown(), first);
    EXPECT_TRUE(first->shownModel());

    // The user's close reports one onDismiss with an empty object, and clears both the root's
    // presented controller and the bridge's previewVC.
    ASSERT_TRUE(first->userDidClose());
    ASSERT_TRUE(js.waitFor("dismissed.length === 1"));
    EXPECT_EQ(js.eval("dismissed"), Value::parse("[{}]"));
    EXPECT_FALSE(root()->presentedViewController());
    EXPECT_FALSE(placed()->previewVC());

    // The next path presents again; a file that is no model shows nothing, and says nothing.
    ASSERT_TRUE(evalAndWait(js, "preview.update({path: '" + missing + "'})", "presented.length === 2"));
    auto second = shown();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->currentPreviewItem()->previewItemURL(), platform::ui::fileURLWithPath(missing));
    EXPECT_FALSE(second->shownModel());
    EXPECT_EQ(js.eval("dismissed.length"), 1);
}

TEST_F(ARPreviewTest, RemovalWhileShownClosesThePreviewWithoutAnimation) {
    apptest::RuntimeHarness js(apptest::fixture("ar_preview.js"), {{"path", cube()}}, rootView);
    ASSERT_TRUE(testsupport::waitFor([&] { return placed() && shown(); }));
    auto preview = shown();
    // Destroying the component closes the preview without animation and removes the bridge from
    // rootView.
    js.eval("preview.destroy()");
    ASSERT_TRUE(testsupport::waitFor([&] { return !root()->presentedViewController(); }));
    EXPECT_EQ(preview->lastDisappearanceAnimated(), false);
    EXPECT_FALSE(placed());
    js.runtime().waitForIdle();
    EXPECT_EQ(js.eval("dismissed.length"), 0);  // only the user's close reports
}

TEST_F(ARPreviewTest, LayoutGivesThePreviewTheComponentsSizeAndChildrenNeverAppear) {
    apptest::RuntimeHarness js(apptest::fixture("ar_preview.js"), {{"path", cube()}}, rootView);
    ASSERT_TRUE(testsupport::waitFor([&] { return placed() && shown(); }));
    auto bridge = placed();
    auto previewView = shown()->view();

    // The bridge takes the component's frame, (10, 20, 200, 300), while the preview view fills it
    // from the origin, (0, 0, 200, 300), with zero margins.
    js.eval("preview.setLayout({x: 10, y: 20, width: 200, height: 300})");
    ASSERT_TRUE(testsupport::waitFor([&] { return previewView->frame().width == 200; }));
    EXPECT_EQ(previewView->frame(), (platform::ui::Rect{0, 0, 200, 300}));
    EXPECT_EQ(previewView->bounds(), (platform::ui::Rect{0, 0, 200, 300}));
    EXPECT_EQ(previewView->layoutMargins(), (platform::ui::EdgeInsets{0, 0, 0, 0}));
    EXPECT_EQ(bridge->frame(), (platform::ui::Rect{10, 20, 200, 300}));
    js.eval("preview.setLayout({x: 0, y: 0, width: 50, height: 60})");
    ASSERT_TRUE(testsupport::waitFor([&] { return previewView->frame() == platform::ui::Rect{0, 0, 50, 60}; }));

    // Children are kept in children() but never added as subviews, so they have no superview.
    js.eval("globalThis.child = makePreview({}); preview.setChildren([child]);");
    ASSERT_TRUE(testsupport::waitFor([&] { return bridge->children().size() == 1; }));
    EXPECT_TRUE(bridge->subviews().empty());
    EXPECT_FALSE(bridge->children().front()->superview());
    js.eval("preview.setChildren([])");
    ASSERT_TRUE(testsupport::waitFor([&] { return bridge->children().empty(); }));
}

TEST_F(ARPreviewTest, WithoutARootControllerNothingIsPresentedNorReported) {
    // With no application delegate there is no root controller: the bridge still makes a preview
    // controller, but nothing presents it and presented stays at 0, even after a new path.
    platform::ui::Application::shared().setDelegate(nullptr);
    apptest::RuntimeHarness js(apptest::fixture("ar_preview.js"), {{"path", cube()}}, rootView);
    ASSERT_TRUE(testsupport::waitFor([&] { return placed() && placed()->previewVC(); }));
    js.eval("preview.update({path: '/elsewhere.obj'})");
    testsupport::pump(std::chrono::milliseconds(20));
    js.runtime().waitForIdle();
    EXPECT_EQ(js.eval("presented.length"), 0);
    EXPECT_FALSE(placed()->previewVC()->presentingViewController());
}

}  // namespace
