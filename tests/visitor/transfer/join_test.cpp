// Parts that build the tour and slides, their picture files, and the join step.
#include <fstream>

// After a standard header: asio picks its allocator from the library configuration it sees.

#include "Visitor/rero_zurez_visitor.h"
#include "Visitor/tour.h"
#include "facade/facade_state.h"
#include "platform/dispatch/main_loop.h"
#include "platform/text/base64.h"
#include "signalling/communicator.h"
#include "transfer/chunk_collection.h"
#include "transfer/picture_store.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

// A fixed byte sequence used as picture content; tests compare decoded bytes and written files
// against it byte for byte.
const std::vector<std::uint8_t> kPicture = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                            0x00, 0xFF, 0xD9};

std::string base64(const std::vector<std::uint8_t>& bytes) {
    return platform::text::base64Encode(bytes);
}

// Tour parts for a tour with the given id and name and a metadata title; different names let a
// test tell which tour a join reported.
std::vector<std::string> tourData(const std::string& id, const std::string& name = "Old Town") {
    nlohmann::json tour = {{"id", id}, {"name", name}, {"metadata", {{"title", "Walk"}}}};
    return partMessages("tourData", tour.dump());
}

// Cut into several chunks, with line breaks the decoder must skip.
std::vector<std::string> picture(const std::string& name) {
    // Base64 of the 13 bytes is 20 characters, and the inserted CRLF makes 22. So step is 22 / 3 +
    // 1 = 8, and the slices are characters 0-7, 8-15 and 16-21, the second one starting with the
    // line break.
    auto text = base64(kPicture);
    text.insert(8, "\r\n");
    std::vector<std::string> messages;
    const std::int64_t total = 3;
    const std::size_t step = text.size() / 3 + 1;
    // Chunks are sent from the last index down, so the part completes only when index 0 arrives
    // and must be reassembled against arrival order.
    for (std::int64_t i = total - 1; i >= 0; --i)
        messages.push_back(chunkMessage(name, i, total, text.substr(i * step, step)));
    return messages;
}

// Copies the active tour under the facade lock, so a test never reads it while the handler writes
// it.
std::optional<Tour> activeTour() {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    if (!state.activeTour) return std::nullopt;
    return *state.activeTour;
}

// Reads the joined flag under the same lock.
bool joined() {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    return state.hasJoinedTour;
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void setCommunicator(std::shared_ptr<visitor::Communicator> communicator) {
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    state.communicator = std::move(communicator);
}

class Join : public TransferTest {};

// The picture completes before any tour exists, so it is dropped and no file is written. It still
// counts as arrived, though: the tour alone then finishes the awaited list and joins with no
// picture attached.
TEST_F(Join, PictureBeforeTourIsNotKept) {
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    deliver(picture("tourImage"));
    settle();
    EXPECT_TRUE(delegate->connected().empty());
    EXPECT_FALSE(joined());

    deliver(tourData("t1"));
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_TRUE(connected[0].onMainThread);
    EXPECT_EQ(connected[0].tour.id, "t1");
    EXPECT_FALSE(connected[0].tour.metadata.assetBinary);
    EXPECT_EQ(connected[0].tour.metadata.asset, "");
    EXPECT_TRUE(filesUnder(home.path()).empty());
    EXPECT_TRUE(joined());
}

// Here the join waits for the picture. Its bytes are decoded, written as t1.jpg in the picture
// folder, and carried both as the asset path and in memory.
TEST_F(Join, TourThenPictureJoinsWithStoredPicture) {
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    deliver(tourData("t1"));
    settle();
    EXPECT_TRUE(delegate->connected().empty());

    deliver(picture("tourImage"));
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_TRUE(connected[0].onMainThread);
    const auto file = pictureFolder() / "t1.jpg";
    EXPECT_EQ(connected[0].tour.metadata.asset, file.string());
    ASSERT_TRUE(connected[0].tour.metadata.assetBinary);
    EXPECT_EQ(*connected[0].tour.metadata.assetBinary, kPicture);
    EXPECT_EQ(readFile(file), asText(kPicture));
    // The picture file is the only file written under the home folder.
    EXPECT_EQ(filesUnder(home.path()), std::vector<std::filesystem::path>{file});
}

TEST_F(Join, ReportedOnceWhenPartsCompleteBeforeTheJoinStepRuns) {
    setAwaited(std::vector<std::string>{"tourData"});
    // Each of these queues the join step; none has run yet.
    deliver(tourData("t1", "first"));
    deliver(tourData("t1", "second"));
    deliver(partMessages("custom", "x"));
    // settle runs the queued join steps. Only one report is made, and it carries the tour as it
    // stands by then, the second one.
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].tour.name, "second");
    EXPECT_TRUE(joined());

    // After joining, tour parts change nothing.
    deliver(tourData("t2", "third"));
    deliver(picture("tourImage"));
    settle();
    // The picture would have been attached while the join was still open; after the join, neither
    // the tour nor its picture changes.
    EXPECT_EQ(delegate->connected().size(), 1u);
    EXPECT_EQ(activeTour()->name, "second");
    EXPECT_FALSE(activeTour()->metadata.assetBinary);
}

TEST_F(Join, ReportedOnceWhenDelegatePumpsTheMainLoop) {
    // A delegate that runs queued main-queue work inside tourConnected must not see a second
    // report from a join step queued meanwhile.
    struct PumpingDelegate : RecordingDelegate {
        void tourConnected(const Tour& tour) override {
            RecordingDelegate::tourConnected(tour);
            // poll runs, from inside this call, the join step queued by the second tour part; that
            // step must see the join already reported.
            platform::MainLoop::poll();
        }
    };
    auto pumping = std::make_shared<PumpingDelegate>();
    {
        auto& state = visitor::facadeState();
        std::lock_guard lock(state.mutex);
        state.delegate = pumping;
    }
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(tourData("t1"));
    deliver(tourData("t1"));
    settle();
    EXPECT_EQ(pumping->connected().size(), 1u);
}

// Leaving inside tourConnected undoes the join being reported: the joined flag is cleared and the
// active tour removed.
TEST_F(Join, DelegateLeavingInsideTourConnectedEndsTheJoin) {
    struct LeavingDelegate : RecordingDelegate {
        void tourConnected(const Tour& tour) override {
            RecordingDelegate::tourConnected(tour);
            ReroZurezVisitor::disconnect();
        }
    };
    auto leaving = std::make_shared<LeavingDelegate>();
    {
        auto& state = visitor::facadeState();
        std::lock_guard lock(state.mutex);
        state.delegate = leaving;
    }
    // Each join in this test gets a fresh communicator and awaited list before its tour part
    // arrives.
    setCommunicator(visitor::Communicator::create());
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(tourData("t1"));
    settle();
    EXPECT_EQ(leaving->connected().size(), 1u);
    EXPECT_FALSE(joined());
    EXPECT_FALSE(activeTour());

    // The next join is a join of its own, reported again.
    setCommunicator(visitor::Communicator::create());
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(tourData("t2"));
    settle();
    ASSERT_EQ(leaving->connected().size(), 2u);
    EXPECT_EQ(leaving->connected()[1].tour.id, "t2");
}

TEST_F(Join, WithCommunicatorTheJoinIsRecordedAfterStatistics) {
    // No peer yet: the record is built and the communicator has no one to send it to.
    setCommunicator(visitor::Communicator::create());
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(tourData("t1"));
    settle();
    // Building the statistics record with no peer to receive it does not stop the join from being
    // reported.
    EXPECT_EQ(delegate->connected().size(), 1u);
    EXPECT_TRUE(joined());
}

// Without tourData in the awaited list, the picture and custom parts empty it before any tour
// exists, so nothing joins until a tour part arrives.
TEST_F(Join, AwaitedListWithoutTourDataWaitsForTheTour) {
    setAwaited(std::vector<std::string>{"tourImage"});
    deliver(picture("tourImage"));
    deliver(partMessages("custom", "x"));
    settle();
    EXPECT_TRUE(delegate->connected().empty());
    EXPECT_FALSE(joined());

    deliver(tourData("t1"));
    settle();
    EXPECT_EQ(delegate->connected().size(), 1u);
}

// With no awaited list the tour is still stored as the active tour, but no join is ever reported.
TEST_F(Join, NoAwaitedListNeverJoins) {
    setAwaited(std::nullopt);
    deliver(tourData("t1"));
    settle();
    EXPECT_TRUE(delegate->connected().empty());
    EXPECT_EQ(activeTour()->id, "t1");
}

// A tour part that does not parse still completes the awaited list and joins with a default tour
// whose id and name are empty.
TEST_F(Join, TourPartThatIsNotJsonGivesDefaultTour) {
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(partMessages("tourData", "{not json"));
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].tour.id, "");
    EXPECT_EQ(connected[0].tour.name, "");
}

// Parts completing around the join step, all delivered before the main queue runs it.
struct AroundJoinCase {
    const char* name;
    std::vector<std::string> awaited;
    std::vector<std::vector<std::string>> parts;  // delivered in order, before the step runs
    std::vector<std::vector<std::string>> later;  // delivered after it ran
    // Delegate events expected, in order, across both phases.
    std::vector<std::string> events;
};

void PrintTo(const AroundJoinCase& c, std::ostream* os) { *os << c.name; }

// Slide parts whose title repeats the id, so delegate events name the slide.
std::vector<std::string> slidePart(const std::string& id) {
    return partMessages("tourSlide", nlohmann::json{{"id", id}, {"title", id}}.dump());
}

class AroundJoin : public TransferTest, public testing::WithParamInterface<AroundJoinCase> {};

// All parts go in one batch so they complete before the join step runs; the later parts come only
// after settle has run it.
TEST_P(AroundJoin, SlidesAfterTheAwaitedPartsFollowTheJoin) {
    const auto& c = GetParam();
    setAwaited(c.awaited);
    std::vector<std::string> messages;
    for (const auto& part : c.parts) messages.insert(messages.end(), part.begin(), part.end());
    deliver(messages);
    settle();
    for (const auto& part : c.later) deliver(part);
    settle();
    EXPECT_EQ(delegate->events(), c.events);
}

// Slides completing before the join step runs are held and reported right after the join, ahead of
// any later slide. A slide picture attaches to the held slide. The reported tour is the last tour
// part, t2. When the awaited list empties with no tour, there is no join, so s1 is dropped and
// only s2 is reported, after t1 joins.
INSTANTIATE_TEST_SUITE_P(
    Cases, AroundJoin,
    testing::Values(
        AroundJoinCase{"SlideAndPictureRightAfterTheTour",
                       {"tourData"},
                       {tourData("t1"), slidePart("s1"), picture("tourSlideImage")},
                       {},
                       {"connected t1", "slide s1", "picture s1"}},
        AroundJoinCase{"HeldSlidesStayAheadOfLaterOnes",
                       {"tourData"},
                       {tourData("t1"), slidePart("s1")},
                       {picture("tourSlideImage"), slidePart("s2")},
                       {"connected t1", "slide s1", "picture s1", "slide s2"}},
        AroundJoinCase{"TourPartsStillShapeTheTourTheStepReports",
                       {"tourData"},
                       {tourData("t1"), tourData("t2"), slidePart("s1")},
                       {},
                       {"connected t2", "slide s1"}},
        // The awaited list ran empty without a tour: no join, so those slides came before it.
        AroundJoinCase{"SlidesBeforeAnyTourAreDropped",
                       {"tourImage"},
                       {picture("tourImage"), slidePart("s1")},
                       {tourData("t1"), slidePart("s2")},
                       {"connected t1", "slide s2"}}),
    [](const testing::TestParamInfo<AroundJoinCase>& info) { return std::string(info.param.name); });

// The WebRTC thread delivers a slide while the main queue is still inside the join step's
// tourConnected: the slide follows the join, as one delivered before the step ran does.
TEST_F(Join, SlideCompletingWhileTheDelegateTakesTheJoinFollowsIt) {
    struct DeliveringDelegate : RecordingDelegate {
        std::function<void()> whileConnecting;
        void tourConnected(const Tour& tour) override {
            RecordingDelegate::tourConnected(tour);
            // std::exchange empties whileConnecting before calling it, so the delivery runs once
            // even if tourConnected is entered again.
            if (auto deliverNow = std::exchange(whileConnecting, nullptr)) deliverNow();
        }
    };
    auto delivering = std::make_shared<DeliveringDelegate>();
    // Delivers the slide while the join is still being reported; the slide must come after the
    // connected event, neither before it nor instead of it.
    delivering->whileConnecting = [this] { deliver(slidePart("s1")); };
    {
        auto& state = visitor::facadeState();
        std::lock_guard lock(state.mutex);
        state.delegate = delivering;
    }
    setAwaited(std::vector<std::string>{"tourData"});
    deliver(tourData("t1"));
    settle();
    EXPECT_EQ(delivering->events(), (std::vector<std::string>{"connected t1", "slide s1"}));
}

// Disconnecting before settle leaves the queued join step with no join to finish, so neither the
// tour nor the held slide is reported.
TEST_F(Join, LeavingWithHeldSlidesDropsThem) {
    setCommunicator(visitor::Communicator::create());
    setAwaited(std::vector<std::string>{"tourData"});
    auto messages = tourData("t1");
    auto slide = slidePart("s1");
    messages.insert(messages.end(), slide.begin(), slide.end());
    deliver(messages);
    ReroZurezVisitor::disconnect();
    settle();
    EXPECT_TRUE(delegate->events().empty());
    EXPECT_FALSE(joined());
}

// Fifty unfinished junk parts and an unfinished tourData send with total 7 come first. The
// complete tourData send then restarts its part under its own total, and the tour and picture
// still complete and join.
TEST_F(Join, JunkPartsBeforeTheTourDoNotKeepItOut) {
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    std::vector<std::string> junk;
    for (int i = 0; i < 50; ++i) junk.push_back(chunkMessage("junk" + std::to_string(i), 0, 3, "x"));
    // An unfinished send of the tour with another total, too.
    junk.push_back(chunkMessage("tourData", 0, 7, "{"));
    deliver(junk);
    deliver(tourData("t1"));
    deliver(picture("tourImage"));
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].tour.id, "t1");
    EXPECT_EQ(connected[0].tour.metadata.assetBinary, kPicture);
}

// Starts each slide test already joined, so a completed slide reaches the delegate at once.
class Slides : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        setJoined(true);
    }
};

// Slides are reported synchronously on the thread that delivers them, here a separately started
// thread. The first report is the slide with its remote asset source, and the second is the same
// slide again with its picture stored as s1.jpg.
TEST_F(Slides, SlideAndItsPictureReachTheDelegateOnTheDeliveringThread) {
    nlohmann::json slide = {{"id", "s1"}, {"title", "Gate"}, {"asset", {{"source", "http://g/a"}}}};
    std::thread::id deliveringThread;
    std::thread webrtc([&] {
        deliveringThread = std::this_thread::get_id();
        for (const auto& m : partMessages("tourSlide", slide.dump())) visitor::handleDataReceived(m);
        for (const auto& m : picture("tourSlideImage")) visitor::handleDataReceived(m);
    });
    webrtc.join();

    auto slides = delegate->slides();
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_EQ(slides[0].thread, deliveringThread);
    EXPECT_EQ(slides[0].slide.asset, "http://g/a");
    EXPECT_FALSE(slides[0].slide.assetBinary);
    const auto file = pictureFolder() / "s1.jpg";
    EXPECT_EQ(slides[1].slide.id, "s1");
    EXPECT_EQ(slides[1].slide.asset, file.string());
    ASSERT_TRUE(slides[1].slide.assetBinary);
    EXPECT_EQ(*slides[1].slide.assetBinary, kPicture);
    EXPECT_EQ(readFile(file), asText(kPicture));
}

// A picture with no current slide and a picture part that does not decode are both ignored: only
// the slide itself is reported and no file is written.
TEST_F(Slides, PictureThatIsNotBase64OrHasNoSlideIsIgnored) {
    deliver(picture("tourSlideImage"));  // no current slide yet
    deliver(partMessages("tourSlide", R"({"id":"s1"})"));
    deliver(partMessages("tourSlideImage", "QUJDR"));
    EXPECT_EQ(delegate->slides().size(), 1u);
    EXPECT_TRUE(filesUnder(home.path()).empty());
}

// Where a picture of a tour with this id ends up, relative to the picture folder.
struct PictureCase {
    const char* name;
    std::string id;
    bool plain;  // stored as "<id>.jpg"
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class PictureNames : public TransferTest, public testing::WithParamInterface<PictureCase> {};

// Plain ids are stored as <id>.jpg; other ids get a name starting with id- that differs from a
// neighbouring id's name. Either way exactly one file is written, directly in the picture folder,
// and the tour keeps its own id.
TEST_P(PictureNames, StayInsideThePictureFolder) {
    const auto& c = GetParam();
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    deliver(tourData(c.id));
    deliver(picture("tourImage"));
    settle();

    const auto fileName = visitor::pictureFileName(c.id);
    // For example, 251 'b' characters plus .jpg make 255 bytes and are still plain, while 252 are
    // not.
    if (c.plain) {
        EXPECT_EQ(fileName, c.id + ".jpg");
    } else {
        EXPECT_TRUE(fileName.starts_with("id-")) << fileName;
        // Checks one neighbouring id only, the same id with x appended.
        EXPECT_NE(fileName, visitor::pictureFileName(c.id + "x"));
    }
    const auto file = pictureFolder() / fileName;
    EXPECT_EQ(filesUnder(home.path()), std::vector<std::filesystem::path>{file});
    EXPECT_EQ(readFile(file), asText(kPicture));
    ASSERT_EQ(delegate->connected().size(), 1u);
    EXPECT_EQ(delegate->connected()[0].tour.metadata.asset, file.string());
    EXPECT_EQ(delegate->connected()[0].tour.id, c.id);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureNames,
    testing::Values(PictureCase{"Ordinary", "tour-1", true},
                    PictureCase{"Empty", "", true},
                    PictureCase{"DotsWithoutSeparator", "a..b", true},
                    PictureCase{"LongestPlain", std::string(251, 'b'), true},
                    PictureCase{"TooLong", std::string(252, 'b'), false},
                    PictureCase{"ParentDirectories", "../../../evil", false},
                    PictureCase{"Absolute", "/tmp/evil", false},
                    PictureCase{"Separator", "a/b", false},
                    PictureCase{"Backslash", "a\\b", false},
                    PictureCase{"DotDot", "..", false},
                    PictureCase{"Nul", std::string("a\0b", 3), false},
                    PictureCase{"LineBreak", "a\nb", false}),
    [](const testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// A folder named t1.jpg blocks the write, so storing the picture fails while its part is being
// delivered.
TEST_F(Join, FailedWriteIsPrintedAndKeepsTheBytes) {
    std::filesystem::create_directories(pictureFolder() / "t1.jpg");  // a folder in the way
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    deliver(tourData("t1"));
    testing::internal::CaptureStdout();
    deliver(picture("tourImage"));
    auto output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("Error writing file\n")) << output;
    // The output is exactly two lines, the first being the error text.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
    settle();
    auto connected = delegate->connected();
    ASSERT_EQ(connected.size(), 1u);
    // The join still happens: the path stays empty, but the decoded bytes are kept in memory.
    EXPECT_EQ(connected[0].tour.metadata.asset, "");
    EXPECT_EQ(connected[0].tour.metadata.assetBinary, kPicture);
    // No temporary file is left behind.
    EXPECT_TRUE(filesUnder(pictureFolder()).empty());
}

// A picture is held once: the tour and the slide the delegate is handed, and the copies readers
// get, carry the very bytes the facade keeps, not a second copy of them.
TEST_F(Slides, TheDelegateSharesThePicturesTheFacadeHolds) {
    // Records, for each report carrying a picture, whether the delegate's buffer is the one held
    // in the facade state, compared by data address under the facade lock.
    struct PictureWatcher : ReroZurezVisitorDelegate {
        std::vector<bool> shared;  // per call: the delegate's bytes are the facade's
        void tourConnected(const Tour& tour) override {
            auto& state = visitor::facadeState();
            std::lock_guard lock(state.mutex);
            shared.push_back(tour.metadata.assetBinary && state.activeTour &&
                             state.activeTour->metadata.assetBinary &&
                             tour.metadata.assetBinary->data() ==
                                 state.activeTour->metadata.assetBinary->data());
        }
        void tourSlideReceived(const TourSlide& slide) override {
            // A slide without a picture adds no entry, so the three entries are the tour and the
            // two slide pictures.
            if (!slide.assetBinary) return;
            auto& state = visitor::facadeState();
            std::lock_guard lock(state.mutex);
            const auto& held = state.currentTourSlide;
            shared.push_back(held && held->assetBinary &&
                             slide.assetBinary->data() == held->assetBinary->data());
        }
    };
    auto watcher = std::make_shared<PictureWatcher>();
    ReroZurezVisitor::setDelegate(watcher);
    // The join must come through the awaited parts here, so that tourConnected is called with the
    // picture attached.
    setJoined(false);
    setAwaited(std::vector<std::string>{"tourData", "tourImage"});
    deliver(tourData("t1"));
    deliver(picture("tourImage"));
    settle();
    ASSERT_TRUE(joined());
    deliver(partMessages("tourSlide", R"({"id":"s1"})"));
    deliver(picture("tourSlideImage"));
    deliver(picture("tourSlideImage"));  // again, for the same slide
    EXPECT_EQ(watcher->shared, (std::vector<bool>{true, true, true}));
    // So do the copies that readers get, as the application's module reads the tour.
    auto tour = ReroZurezVisitor::activeTour();
    auto slide = ReroZurezVisitor::currentTourSlide();
    ASSERT_TRUE(tour && tour->metadata.assetBinary);
    ASSERT_TRUE(slide && slide->assetBinary);
    EXPECT_EQ(*tour->metadata.assetBinary, kPicture);
    EXPECT_EQ(*slide->assetBinary, kPicture);
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(tour->metadata.assetBinary->sharesBufferWith(*state.activeTour->metadata.assetBinary));
    EXPECT_TRUE(slide->assetBinary->sharesBufferWith(*state.currentTourSlide->assetBinary));
}

// A picture changes its slide's picture and file path only; a second one replaces the first.
TEST_F(Slides, APictureKeepsEveryOtherFieldOfItsSlide) {
    // A slide with many fields; each report after a picture must serialise with toJSON(false)
    // exactly as the first report did.
    const nlohmann::json sent = {{"id", "s3"},         {"title", "Gate"},  {"description", "Old"},
                                 {"sequence", 4},      {"storage", true},  {"shareable", true},
                                 {"asset", {{"source", "http://g/a"}}}};
    deliver(partMessages("tourSlide", sent.dump()));
    deliver(picture("tourSlideImage"));
    const std::vector<std::uint8_t> second = {1, 2, 3, 4, 5};
    // A second picture for the same slide replaces the first and is written to the same s3.jpg
    // path.
    deliver(partMessages("tourSlideImage", base64(second)));
    auto slides = delegate->slides();
    ASSERT_EQ(slides.size(), 3u);
    for (std::size_t i = 1; i < slides.size(); ++i) {
        EXPECT_EQ(slides[i].slide.toJSON(false), slides[0].slide.toJSON(false)) << i;
        EXPECT_EQ(slides[i].slide.asset, (pictureFolder() / "s3.jpg").string()) << i;
    }
    EXPECT_EQ(slides[1].slide.assetBinary, kPicture);
    EXPECT_EQ(slides[2].slide.assetBinary, second);
}

TEST_F(Slides, WithoutPictureFolderNothingIsStoredOrReported) {
    // With no bundle identifier there is no picture folder: the picture is neither written nor
    // reported, but its bytes are still held on the current slide with an empty path.
    setBundleIdentifier(nullptr);
    deliver(partMessages("tourSlide", R"({"id":"s1"})"));
    deliver(picture("tourSlideImage"));
    EXPECT_EQ(delegate->slides().size(), 1u);
    EXPECT_TRUE(filesUnder(home.path()).empty());
    auto& state = visitor::facadeState();
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.currentTourSlide->assetBinary, kPicture);
    EXPECT_EQ(state.currentTourSlide->asset, "");
}

}  // namespace
}  // namespace transfertest
