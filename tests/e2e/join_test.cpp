/*
 * End-to-end tests of a visitor joining a tour from a simulated guide, built on LiveGuide. Each
 * test writes an Info.plist with a per-test bundle identifier and points the main bundle at it
 * before starting the guide. join or connectToIp then connects, the simulator sends named parts,
 * and the DelegateRecorder's calls, tours and slides are checked. Pictures travel base64-encoded
 * and must end up both as files in the picture folder and as in-memory bytes whose buffer the
 * delegate's copy shares with the visitor's own. statistics() reads back the tourStatistics
 * records the guide received from the visitor.
 */
#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "live_guide.h"
#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/text/base64.h"
#include "transfer/chunk_collection.h"

using platform::json::Json;

namespace {

// The asset URL is what the tour keeps when no picture has been attached, as the
// picture-before-tour test checks.
const Json kTour = {{"id", "tour-7"},
                    {"name", "Old Town"},
                    {"language", "en"},
                    {"guide", "Ana"},
                    {"metadata",
                     {{"title", "Old Town Walk"},
                      {"description", "Lanes and towers"},
                      {"asset", {{"source", "http://example.invalid/old-town.jpg"}}}}}};

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one draw.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty vector, so a comparison fails instead of throwing.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Join : public LiveGuide {
protected:
    void SetUp() override {
        // The application's bundle: its identifier names the picture folder, its versions go
        // into the statistics record.
        // A picture folder per test: the tests of this binary run at once and share one HOME.
        identifier = "com.rerozurez.e2e." +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Parameterised test names contain '/', which would otherwise make a nested path out of
        // the identifier.
        std::replace(identifier.begin(), identifier.end(), '/', '-');
        // These versions reappear in the statistics record as "2.4.0-b118".
        platform::plist::writeFile(app.path() / "Info.plist",
                                   {{"CFBundleIdentifier", identifier},
                                    {"CFBundleShortVersionString", "2.4.0"},
                                    {"CFBundleVersion", "118"}});
        platform::Bundle::setMainBundlePath(app.path());
        startGuide();
    }
    void TearDown() override {
        // The visitor is disconnected before the main bundle path is cleared.
        LiveGuide::TearDown();
        platform::Bundle::setMainBundlePath({});
    }
    std::string pictureFolder() {
        // The picture folder is the application support directory joined with this test's bundle
        // identifier.
        return (*platform::paths::applicationSupportDirectory() / identifier).string();
    }
    void sendTourData(const Json& tour = kTour) { ASSERT_TRUE(sim->sendPart("tourData", tour.dump())); }
    void sendPicture(const std::string& part, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(sim->sendPart(part, platform::text::base64Encode(bytes)));
    }
    std::vector<Json> statistics() {
        std::vector<Json> records;
        // Only messages named tourStatistics count; the record is itself JSON, carried as a string
        // in the message's "chunk" field.
        for (auto& text : sim->visitorMessages()) {
            auto message = platform::json::parse(text);
            if (message && platform::json::string(*message, "name") == "tourStatistics")
                records.push_back(*platform::json::parse(platform::json::string(*message, "chunk")));
        }
        return records;
    }

    testsupport::TempDir app;
    std::string identifier;
};

}  // namespace

TEST_F(Join, TourAndPictureJoinOnceOnTheMainThreadAndTheGuideGetsOneStatisticsRecord) {
    join({"tourData", "tourImage"});
    ASSERT_TRUE(connected());
    // After base64 encoding the part is about 400 KiB of text.
    auto picture = randomBytes(300 * 1024, 1);  // several chunks
    sendTourData();
    sendPicture("tourImage", picture);
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 10s));
    ASSERT_TRUE(testsupport::waitFor([&] { return !statistics().empty(); }, 5s));
    // Keeps pumping after the first join so that a duplicate tourConnected would be counted.
    testsupport::pump(500ms);
    EXPECT_EQ(recorder->count("tourConnected"), 1u);

    // Every tourConnected call, not just the first, must have run on the main thread.
    for (auto& call : recorder->calls())
        if (call.name == "tourConnected") { EXPECT_TRUE(call.onMain); }
    auto tour = recorder->tours().front();
    EXPECT_EQ(tour.id, "tour-7");
    EXPECT_EQ(tour.metadata.title, "Old Town Walk");
    EXPECT_EQ(tour.metadata.description, "Lanes and towers");
    // The picture is saved as "<tour id>.jpg", and the asset field changes from the URL to that
    // path.
    auto expectedPath = pictureFolder() + "/tour-7.jpg";
    EXPECT_EQ(tour.metadata.asset, expectedPath);
    EXPECT_EQ(fileBytes(expectedPath), picture);
    ASSERT_TRUE(tour.metadata.assetBinary);
    EXPECT_EQ(*tour.metadata.assetBinary, picture);
    // A reader's copy holds the very bytes the delegate was handed: the picture is in memory once.
    auto active = ReroZurezVisitor::activeTour();
    ASSERT_TRUE(active && active->metadata.assetBinary);
    EXPECT_TRUE(active->metadata.assetBinary->sharesBufferWith(*tour.metadata.assetBinary));

    auto records = statistics();
    ASSERT_EQ(records.size(), 1u);
    std::set<std::string> keys;
    for (auto& [key, value] : records.front().items()) keys.insert(key);
    // An exact set: any extra or missing field in the record fails.
    EXPECT_EQ(keys, (std::set<std::string>{"id", "tourId", "guideId", "deviceId", "deviceType",
                                           "model", "deviceManufacturer", "osVersion",
                                           "displaySize", "appVersion", "language", "start",
                                           "end"}));
    EXPECT_EQ(records.front()["tourId"], "tour-7");
    EXPECT_EQ(records.front()["appVersion"], "2.4.0-b118");

    // After joining: a slide, then its picture.
    Json slide = {{"id", "slide-1"}, {"title", "Tower"}, {"description", "Tall+one"}, {"sequence", 2}};
    // The slide alone gives one tourSlideReceived; its picture then gives a second one carrying
    // the saved "<slide id>.jpg" path.
    ASSERT_TRUE(sim->sendPart("tourSlide", slide.dump()));
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourSlideReceived") == 1; }, 5s));
    EXPECT_EQ(recorder->slides().back().title, "Tower");
    auto slidePicture = randomBytes(40000, 2);
    sendPicture("tourSlideImage", slidePicture);
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourSlideReceived") == 2; }, 5s));
    EXPECT_EQ(recorder->slides().back().asset, pictureFolder() + "/slide-1.jpg");
    EXPECT_EQ(fileBytes(pictureFolder() + "/slide-1.jpg"), slidePicture);
    auto current = ReroZurezVisitor::currentTourSlide();
    ASSERT_TRUE(current && current->assetBinary);
    EXPECT_EQ(current->id, "slide-1");
    EXPECT_TRUE(current->assetBinary->sharesBufferWith(*recorder->slides().back().assetBinary));
    // toJSON(true) includes the picture bytes, base64-encoded.
    EXPECT_EQ(current->toJSON(true)["assetBinary"], platform::text::base64Encode(slidePicture));
    // Slides do not add statistics records; only the join made one.
    EXPECT_EQ(statistics().size(), 1u);
}

TEST_F(Join, APictureBeforeTheTourStillCountsButHasNoTourToBelongTo) {
    join({"tourData", "tourImage"});
    ASSERT_TRUE(connected());
    // Sent before any tourData: the tour joined later still has kTour's URL as its asset, so this
    // early picture was not attached to it.
    sendPicture("tourImage", randomBytes(1000, 3));
    testsupport::pump(300ms);
    EXPECT_EQ(recorder->count("tourConnected"), 0u);
    sendTourData();
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 10s));
    EXPECT_EQ(recorder->tours().front().metadata.asset, "http://example.invalid/old-town.jpg");
}

TEST_F(Join, ConnectToIpJoinsOnTheTourDescriptionAlone) {
    // Joins by host alone, with no package list; the tour description by itself completes the
    // join.
    ReroZurezVisitor::connectToIp(host);
    ASSERT_TRUE(connected());
    sendTourData();
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 10s));
    EXPECT_EQ(ReroZurezVisitor::activeTour()->name, "Old Town");
}

TEST_F(Join, ANewConnectAfterDisconnectStartsEveryPartAfresh) {
    join({"tourData"});
    ASSERT_TRUE(connected());
    // Half of a two-chunk part, then leave.
    std::string big = Json{{"id", "tour-8"}, {"name", std::string(20000, 'x')}}.dump();
    // The dumped tour is over 20000 bytes, so splitting at 16384 makes exactly two chunks; index 0
    // of total 2 leaves the part open.
    ASSERT_TRUE(sim->sendText(Json{{"name", "tourData"}, {"index", 0}, {"total", 2},
                                   {"chunk", big.substr(0, 16384)}}.dump()));
    testsupport::pump(300ms);
    ReroZurezVisitor::disconnect();
    // Disconnecting clears the active tour.
    EXPECT_FALSE(ReroZurezVisitor::activeTour());

    join({"tourData"});
    // Two: the second join must report tourReconnected again.
    ASSERT_TRUE(connected(2));
    // The second half alone must not complete the part left behind by the first join.
    ASSERT_TRUE(sim->sendText(Json{{"name", "tourData"}, {"index", 1}, {"total", 2},
                                   {"chunk", big.substr(16384)}}.dump()));
    testsupport::pump(500ms);
    EXPECT_EQ(recorder->count("tourConnected"), 0u);
    // Only the whole part, sent again, completes it.
    ASSERT_TRUE(sim->sendText(Json{{"name", "tourData"}, {"index", 0}, {"total", 2},
                                   {"chunk", big.substr(0, 16384)}}.dump()));
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 10s));
    EXPECT_EQ(recorder->tours().front().id, "tour-8");
}

// The loop sends twice visitor::kMaxOpenParts distinct part names, each with one of its 3 chunks.
TEST_F(Join, JunkPartsThatNeverCompleteCannotLockTheTourOut) {
    join({"tourData", "tourImage"});
    ASSERT_TRUE(connected());
    // Twice the open-part limit of distinct names, each left unfinished, and the tour's own
    // names left unfinished too, with a total its real send will not use.
    for (int i = 0; i < 2 * static_cast<int>(visitor::kMaxOpenParts); ++i)
        ASSERT_TRUE(sim->sendText(Json{{"name", "junk-" + std::to_string(i)}, {"index", 0}, {"total", 3},
                                       {"chunk", "x"}}.dump()));
    // Open entries with total 99 under the tour's own names; the real sends below use their own
    // totals and must still complete.
    for (const char* name : {"tourData", "tourImage"})
        ASSERT_TRUE(sim->sendText(Json{{"name", name}, {"index", 0}, {"total", 99}, {"chunk", "{"}}.dump()));
    auto picture = randomBytes(50 * 1024, 4);
    sendTourData();
    sendPicture("tourImage", picture);
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 10s));
    auto tour = recorder->tours().front();
    EXPECT_EQ(tour.id, "tour-7");
    ASSERT_TRUE(tour.metadata.assetBinary);
    EXPECT_EQ(*tour.metadata.assetBinary, picture);
}

TEST_F(Join, TheGuidesStopIsReportedWhileTheTourIsStillReadable) {
    // Records the active tour at the moment tourStopped is delivered, before the delegate base
    // records the call.
    struct StopReader : DelegateRecorder {
        std::optional<Tour> seen;
        void tourStopped() override {
            seen = ReroZurezVisitor::activeTour();
            DelegateRecorder::tourStopped();
        }
    };
    auto reader = std::make_shared<StopReader>();
    ReroZurezVisitor::setDelegate(reader);
    join({"tourData"});
    // Polls reader directly, because connected() counts on the default recorder, which setDelegate
    // has replaced.
    ASSERT_TRUE(testsupport::waitFor([&] { return reader->count("tourReconnected") >= 1 && sim->channelOpen(); }, 45s));
    sendTourData();
    ASSERT_TRUE(testsupport::waitFor([&] { return reader->count("tourConnected") == 1; }, 10s));
    sim->sendStop();
    ASSERT_TRUE(testsupport::waitFor([&] { return reader->count("tourStopped") == 1; }, 5s));
    ASSERT_TRUE(reader->seen);
    EXPECT_EQ(reader->seen->id, "tour-7");
    // After the stop, the tour and the communicator are both gone.
    EXPECT_FALSE(ReroZurezVisitor::activeTour());
    EXPECT_FALSE(visitor::currentCommunicator());
}

namespace {

// Join's SetUp starts the guide with its default negotiation; each test switches it to the
// parameter before joining.
class TourOnOpen : public Join, public ::testing::WithParamInterface<guide::Negotiation> {};

}  // namespace

// A guide device sends its tour from the callback that tells it its channel opened: the first
// chunks follow the channel's opening at once, whichever side made the offer.
TEST_P(TourOnOpen, ATourSentTheMomentTheGuidesChannelOpensIsJoined) {
    sim->setNegotiation(GetParam());
    auto picture = randomBytes(100 * 1024, 3);  // several chunks
    // Queued now and sent by the simulator as soon as its channel opens, so they follow the
    // opening with no gap.
    sim->sendPartsWhenOpen(
        {{"tourData", kTour.dump()}, {"tourImage", platform::text::base64Encode(picture)}});
    join({"tourData", "tourImage"});
    // On timeout, the message reports the ICE state, the channel state and the signal types the
    // guide received.
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourConnected") == 1; }, 45s))
        << "ICE " << platform::webrtc::toString(sim->iceState()) << ", channel "
        << (sim->channelOpen() ? "open" : "not open") << ", guide heard "
        << testing::PrintToString(sim->receivedSignalTypes());
    EXPECT_EQ(recorder->tours().front().id, "tour-7");
    EXPECT_EQ(fileBytes(pictureFolder() + "/tour-7.jpg"), picture);
    // Exactly one statistics record, even though the tour came on the channel's opening.
    EXPECT_TRUE(testsupport::waitFor([&] { return statistics().size() == 1; }, 5s));
}

// The stop comes by datagram and can overtake the tour on its way through the visitor: here the
// tour has reached the visitor's stack but waits behind other work on the WebRTC thread when the
// stop arrives. The tour that arrived first is joined first, then the tour stops.
TEST_P(TourOnOpen, AStopOvertakingTheTourInsideTheVisitorWaitsForIt) {
    sim->setNegotiation(GetParam());
    join({"tourData"});
    // Waits for both ends: the visitor's data channel and the simulator's channel must be open.
    ASSERT_TRUE(testsupport::waitFor([&] {
        auto peer = firstPeer();
        auto channel = peer ? peer->dataChannel() : nullptr;
        return channel && channel->state() == platform::webrtc::DataChannelState::Open &&
               sim->channelOpen();
    }, 45s));
    // Holds the thread.
    platform::webrtc::afterQueuedCallbacks([] { std::this_thread::sleep_for(1500ms); });
    // Sent while the WebRTC thread is held by the sleep queued just above.
    sendTourData();
    testsupport::pump(300ms);  // the tour is through the network by now
    // A join already here means the tour was not held back and the test would prove nothing.
    ASSERT_EQ(recorder->count("tourConnected"), 0u) << "the WebRTC thread was not held";
    sim->sendStop();
    ASSERT_TRUE(testsupport::waitFor([&] { return recorder->count("tourStopped") == 1; }, 10s));
    std::vector<std::string> order;
    // Keeps only the join and the stop, in the order the delegate received them.
    for (const auto& call : recorder->calls()) {
        if (call.name == "tourConnected" || call.name == "tourStopped") order.push_back(call.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"tourConnected", "tourStopped"}));
    EXPECT_FALSE(visitor::currentCommunicator());
}

// These names form the part after '/' in each test name, which SetUp turns into '-' for the bundle
// identifier.
INSTANTIATE_TEST_SUITE_P(BothModes, TourOnOpen,
                         ::testing::Values(guide::Negotiation::VisitorOffers,
                                           guide::Negotiation::GuideOffers),
                         [](const auto& info) {
                             return info.param == guide::Negotiation::VisitorOffers
                                        ? std::string("VisitorOffers")
                                        : std::string("GuideOffers");
                         });
