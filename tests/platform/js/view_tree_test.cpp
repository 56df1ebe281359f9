/*
 * Drives the runtime's view bridge from JavaScript and checks the native tree it builds under a
 * root view: placement, nesting, layout frames, refused cycles, moving a child, refused frames,
 * removal, and teardown on stop. Script calls reach the UI layer asynchronously, so each step
 * evaluates JavaScript and then polls or pumps the main loop until the native side has caught up.
 */
#include <gtest/gtest.h>

#include "platform/js/runtime.h"
#include "platform/js/view_manager.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using jstest::fixture;
using jstest::LogCapture;
using platform::js::NativeView;
using platform::js::Runtime;
using platform::js::Value;
using platform::ui::Rect;
using platform::ui::View;

// Maps each view to its bridge tag and writes -1 for a view that is not a NativeView, so a stray
// plain view shows up in a comparison instead of being skipped.
std::vector<int> tagsOf(const std::vector<std::shared_ptr<View>>& views) {
    std::vector<int> tags;
    for (const auto& v : views) {
        auto native = std::dynamic_pointer_cast<NativeView>(v);
        tags.push_back(native ? native->viewTag() : -1);
    }
    return tags;
}

std::vector<int> tagsOf(const std::vector<std::shared_ptr<NativeView>>& views) {
    std::vector<int> tags;
    for (const auto& v : views) tags.push_back(v->viewTag());
    return tags;
}

// Depth-first search of the subtree below `in`, not counting `in` itself; returns null when no
// NativeView carries the tag.
std::shared_ptr<NativeView> findView(const std::shared_ptr<View>& in, int tag) {
    for (const auto& v : in->subviews()) {
        auto native = std::dynamic_pointer_cast<NativeView>(v);
        if (native && native->viewTag() == tag) return native;
        if (auto deeper = findView(v, tag)) return deeper;
    }
    return nullptr;
}

// Reads the tag property of a global JavaScript view handle; get<int> expects the expression to
// have produced a number.
int tagOf(Runtime& runtime, const std::string& name) {
    return runtime.evaluate(name + ".tag").value.get<int>();
}

TEST(RuntimeViewTree, ViewsArePlacedLaidOutMovedAndRemovedInTheUILayer) {
    auto root = std::make_shared<View>(Rect{0, 0, 400, 800});
    LogCapture log;
    Runtime runtime(fixture("views.js"), "TestApp", Value::object());
    runtime.setLogSink(log.sink());
    runtime.setRootView(root);
    runtime.start();
    // Waits for the fixture's own preview to be presented; the script below places it under the
    // root as the global `preview`.
    ASSERT_EQ(jstest::waitForJs(runtime, "results.presented.length === 1"), true);
    ASSERT_TRUE(runtime.evaluate(R"(
        globalThis.a = UIManager.createView('Preview', {});
        globalThis.b = UIManager.createView('Preview', {});
        UIManager.setChildren(UIManager.rootTag, [preview, a, 12345]);
        a.setChildren([b]);
        a.setLayout({x: 1, y: 2, width: 30, height: 40});
    )").ok);
    // The root's children list also named tag 12345, which no view has; the expectation below
    // lists only p and a, so the unknown tag is dropped.
    const int p = tagOf(runtime, "preview"), a = tagOf(runtime, "a"), b = tagOf(runtime, "b");
    // Both the nesting and the frame are awaited because they arrive as separate operations.
    ASSERT_TRUE(testsupport::waitFor([&] {
        auto laidOut = findView(root, a);
        return findView(root, b) && laidOut && laidOut->frame() == Rect{1, 2, 30, 40};
    }));
    auto viewA = findView(root, a);
    auto viewB = findView(root, b);
    ASSERT_TRUE(viewA && viewB);
    EXPECT_EQ(tagsOf(root->subviews()), (std::vector<int>{p, a}));
    EXPECT_EQ(tagsOf(viewA->children()), std::vector<int>{b});
    EXPECT_EQ(viewB->superview(), viewA);  // shown by default
    EXPECT_EQ(viewA->frame(), (Rect{1, 2, 30, 40}));

    // Views form a tree: an ancestor cannot become a child.
    ASSERT_TRUE(runtime.evaluate("b.setChildren([a]); a.setChildren([a, b]);").ok);
    ASSERT_TRUE(log.waitFor("cannot be a child"));
    // Pumping a little longer after the log line gives any change the refused calls might still
    // make time to show.
    testsupport::pump(std::chrono::milliseconds(20));
    EXPECT_TRUE(viewB->children().empty());
    EXPECT_EQ(tagsOf(viewA->children()), std::vector<int>{b});
    EXPECT_EQ(viewA->superview(), root);

    // A child placed elsewhere leaves its former parent.
    ASSERT_TRUE(runtime.evaluate("UIManager.setChildren(UIManager.rootTag, [preview, a, b]);").ok);
    ASSERT_TRUE(testsupport::waitFor([&] { return viewB->superview() == root; }));
    EXPECT_TRUE(viewA->children().empty());
    EXPECT_TRUE(viewA->subviews().empty());

    // Unusable frames change nothing.
    ASSERT_TRUE(runtime.evaluate("b.setLayout({x: Infinity, width: 5}); b.setLayout({width: 1e300});"
                                 "b.setLayout({width: -1, height: 2}); b.setLayout({width: 7, height: 8});").ok);
    // The three calls before the last pass an infinite x, a huge width and a negative width; each
    // is logged and ignored, so only width 7 lands.
    ASSERT_TRUE(testsupport::waitFor([&] { return viewB->frame().width == 7; }));
    EXPECT_EQ(log.count("unusable frame"), 3);

    // Removal takes a view out of its parent before it hears willBeRemoved.
    ASSERT_TRUE(runtime.evaluate("a.destroy()").ok);
    // b was moved to the root earlier, so destroying a leaves p and b at the root, in that order.
    ASSERT_TRUE(testsupport::waitFor([&] { return findView(root, a) == nullptr; }));
    EXPECT_EQ(tagsOf(root->subviews()), (std::vector<int>{p, b}));

    runtime.stop();
    // Stopping the runtime takes away every view the bridge added under the root.
    EXPECT_TRUE(root->subviews().empty());
}

}  // namespace
