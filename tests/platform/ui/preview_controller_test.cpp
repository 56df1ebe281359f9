/*
 * Tests the model preview pieces. readModel loads OBJ and glTF files into counts and bounds. The
 * file URL helpers convert paths to and from file URLs. PreviewController fetches its item from a
 * data source when presented and reports dismissal to a delegate. The last test covers View's
 * superview moves and layout passes. Model files are written into a TempDir for each test, and the
 * preview reads the model through a URL built with fileURLWithPath.
 */
#include "platform/ui/preview_controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/file_url.h"
#include "support/test_support.h"

namespace {

using namespace platform::ui;

// A cube from -1 to 1 on x and y and 0 to 2 on z, six quadrilaterals.
void writeCube(const std::filesystem::path& path) {
    // Eight vertices and six four-cornered faces. OBJ face indices count from 1, so "f 1 2 3 4" is
    // the bottom at z = 0.
    std::ofstream out(path);
    out << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\n"
           "f 1 2 3 4\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
}

// One triangle as glTF with its buffer inline.
void writeTriangle(const std::filesystem::path& path) {
    // Three float vertices: (0,0,0) (1,0,0) (0,1,0), base64.
    std::ofstream(path) << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
      "nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
      "buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
      "bufferViews":[{"buffer":0,"byteLength":36}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})";
}

// readModel must report failure for a missing file, for text that is not a model, for an empty
// file, and for an empty name.
TEST(ModelReader, ReadsMeshesAndBoundsOrNothing) {
    testsupport::TempDir dir;
    writeCube(dir.path() / "cube.obj");
    writeTriangle(dir.path() / "triangle.gltf");
    std::ofstream(dir.path() / "notes.obj") << "this is not a model\n";
    std::ofstream(dir.path() / "empty.gltf");

    auto cube = readModel(dir.path() / "cube.obj");
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->meshes, 1u);
    // Six quadrilaterals, each split into two triangles, give 12 faces.
    EXPECT_EQ(cube->faces, 12u);  // triangulated
    // The bounds are the extremes of the vertex coordinates: x and y from -1 to 1, z from 0 to 2.
    EXPECT_EQ(cube->boundsMin, (Point3{-1, -1, 0}));
    EXPECT_EQ(cube->boundsMax, (Point3{1, 1, 2}));

    auto triangle = readModel(dir.path() / "triangle.gltf");
    ASSERT_TRUE(triangle);
    EXPECT_EQ(triangle->vertices, 3u);
    EXPECT_EQ(triangle->boundsMax, (Point3{1, 1, 0}));

    for (const char* unreadable : {"missing.obj", "notes.obj", "empty.gltf", ""})
        EXPECT_FALSE(readModel(dir.path() / unreadable)) << unreadable;
}

TEST(FileURL, PathsSurviveTheRoundTrip) {
    // The "%25" in the second path must come back as a literal "%25", so the path's '%' has to be
    // escaped on the way out.
    for (const std::string path : {"/models/chair.obj", "/a b/%25/ü.gltf"}) {
        auto url = fileURLWithPath(path);
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_EQ(pathOfFileURL(url), std::filesystem::path(path));
    }
    EXPECT_EQ(fileURLWithPath("/a b"), "file:///a%20b");
    // Each of these must be rejected: another scheme, a URL with no path, a bad escape, and an
    // escaped NUL.
    for (const std::string bad : {"http://x/y", "file://", "file:///%zz", "file:///a%00b"})
        EXPECT_FALSE(pathOfFileURL(bad)) << bad;
}

class OneItem : public PreviewControllerDataSource {
public:
    explicit OneItem(std::string url) : item(std::make_shared<ARPreviewItem>(std::move(url))) {}
    // Reports one item and returns the same one for any index.
    std::size_t numberOfPreviewItems(PreviewController&) override { return 1; }
    std::shared_ptr<PreviewItem> previewItemAtIndex(PreviewController&, std::size_t) override { return item; }
    std::shared_ptr<PreviewItem> item;
};

class Recorder : public PreviewControllerDelegate {
public:
    void previewControllerWillDismiss(PreviewController& c) override {
        // Records whether the preview is still presented when each dismissal callback runs.
        calls.push_back(c.presentingViewController() ? "will (shown)" : "will (gone)");
    }
    void previewControllerDidDismiss(PreviewController& c) override {
        calls.push_back(c.presentingViewController() ? "did (shown)" : "did (gone)");
    }
    std::vector<std::string> calls;
};

TEST(PreviewController, ShowsTheModelOnPresentationAndReportsTheUsersClose) {
    testsupport::TempDir dir;
    writeCube(dir.path() / "cube.obj");
    auto root = std::make_shared<ViewController>();
    auto preview = std::make_shared<PreviewController>();
    auto source = std::make_shared<OneItem>(fileURLWithPath(dir.path() / "cube.obj"));
    auto delegate = std::make_shared<Recorder>();
    preview->setDataSource(source);
    preview->setDelegate(delegate);
    // Before presentation no user close has been seen and no model has been loaded.
    EXPECT_FALSE(preview->userDidClose());  // not shown yet
    EXPECT_FALSE(preview->shownModel());

    // Presenting loads the item's model through the data source, so the cube's 12 faces are
    // available right after.
    ASSERT_TRUE(root->presentViewController(preview, true, nullptr));
    EXPECT_EQ(preview->lastAppearanceAnimated(), true);
    EXPECT_EQ(preview->currentPreviewItem(), source->item);
    ASSERT_TRUE(preview->shownModel());
    EXPECT_EQ(preview->shownModel()->faces, 12u);

    // Here a user close has already been seen once the preview is presented. The delegate hears
    // willDismiss while the preview is still presented and didDismiss after it is detached, and
    // the dismissal is animated like the presentation.
    EXPECT_TRUE(preview->userDidClose());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"will (shown)", "did (gone)"}));
    EXPECT_EQ(preview->lastDisappearanceAnimated(), true);
    EXPECT_FALSE(root->presentedViewController());
}

TEST(PreviewController, HoldsNeitherItsDataSourceNorItsDelegate) {
    auto root = std::make_shared<ViewController>();
    auto preview = std::make_shared<PreviewController>();
    {
        auto source = std::make_shared<OneItem>("file:///nowhere/model.obj");
        auto delegate = std::make_shared<Recorder>();
        preview->setDataSource(source);
        // The data source and delegate are held only weakly: once these shared_ptrs leave scope,
        // the preview sees neither.
        preview->setDelegate(delegate);
    }
    EXPECT_FALSE(preview->dataSource());
    EXPECT_FALSE(preview->delegate());
    // With no data source there is no item and no model, yet presenting still succeeds and closes.
    ASSERT_TRUE(root->presentViewController(preview, false, nullptr));
    EXPECT_FALSE(preview->currentPreviewItem());
    EXPECT_FALSE(preview->shownModel());
    EXPECT_TRUE(preview->userDidClose());  // no delegate to tell
}

class LifeCycleView : public View {
public:
    std::vector<std::string> calls;

protected:
    void willMoveToSuperview(const std::shared_ptr<View>& parent) override {
        calls.push_back(parent ? "move" : "remove");
    }
    // Logs the bounds width at each layout pass, so the test can tell which size caused it.
    void layoutSubviews() override { calls.push_back("layout " + std::to_string(int(bounds().width))); }
};

TEST(View, LifeCycleCallsBoundsAndMargins) {
    auto first = std::make_shared<View>();
    auto second = std::make_shared<View>();
    auto view = std::make_shared<LifeCycleView>();
    first->addSubview(view);
    // Moving to another parent gives a single willMoveToSuperview with the new parent, and the old
    // parent loses the view.
    second->addSubview(view);  // a move is one call, not a removal and an addition
    view->removeFromSuperview();
    view->removeFromSuperview();  // no parent: nothing
    EXPECT_EQ(view->calls, (std::vector<std::string>{"move", "move", "remove"}));
    EXPECT_TRUE(first->subviews().empty());
    EXPECT_TRUE(second->subviews().empty());

    view->calls.clear();
    view->setFrame({10, 20, 300, 400});
    view->layoutIfNeeded();
    view->layoutIfNeeded();           // nothing changed since
    // Changing only the origin keeps the size at 300, so the next layoutIfNeeded does nothing.
    view->setFrame({0, 0, 300, 400});  // a move alone needs no layout
    view->layoutIfNeeded();
    view->setBounds({5, 6, 100, 50});
    view->layoutIfNeeded();
    EXPECT_EQ(view->calls, (std::vector<std::string>{"layout 300", "layout 100"}));
    // Setting bounds of 100 by 50 resizes the frame but keeps its origin at 0,0. The bounds origin
    // 5,6 does not move the frame.
    EXPECT_EQ(view->frame(), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(view->bounds(), (Rect{5, 6, 100, 50}));
    // The default layout margins are 8 on every side.
    EXPECT_EQ(view->layoutMargins(), (EdgeInsets{8, 8, 8, 8}));
}

}  // namespace
