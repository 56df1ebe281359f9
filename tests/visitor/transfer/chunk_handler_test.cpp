// The data-channel message handler on its own: which messages are collected, which are dropped,
// and when a part counts as complete. The facade is joined, so a completed "tourSlide" reaches
// the delegate at once and shows the part's content.
#include <algorithm>
#include <limits>

#include "facade/facade_state.h"
#include "platform/notification_center/notification_center.h"
#include "transfer/chunk_collection.h"
#include "transfer/data_chunk_storage.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

// Three pieces of one slide's JSON that parse only when joined in index order; kWhole is their
// join, a slide titled Hello.
const std::string kP0 = R"({"id":"s1",)";
const std::string kP1 = R"("title":)";
const std::string kP2 = R"("Hello"})";
const std::string kWhole = kP0 + kP1 + kP2;

// Index, total and chunk are optional so the cases can build messages that lack them.
std::string slide(std::optional<std::int64_t> index, std::optional<std::int64_t> total,
                  std::optional<std::string> chunk) {
    return chunkMessage("tourSlide", index, total, std::move(chunk));
}

// `count` parts of other names that never finish, then a whole slide.
std::vector<std::string> junkThenSlide(std::size_t count) {
    // Each junk part announces two chunks but sends only index 0, so it stays open. Numbering from
    // 100 keeps every name at three digits, so name order equals numeric order.
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(chunkMessage("junk" + std::to_string(100 + i), 0, 2, "x"));
    messages.push_back(slide(0, 1, kWhole));
    return messages;
}

// The names of the last `kept` of `count` junk parts, in name order.
std::vector<std::string> lastJunkNames(std::size_t count, std::size_t kept) {
    std::vector<std::string> names;
    // The oldest count - kept names are the ones expected to be evicted; for count 40 and a kept
    // of 3, this yields junk137 to junk139.
    for (std::size_t i = count - kept; i < count; ++i) names.push_back("junk" + std::to_string(100 + i));
    return names;
}

struct HandlerCase {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> slideTitles;  // slides reported, in order
    std::vector<std::string> openParts;    // collections left afterwards
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class ChunkHandler : public TransferTest, public testing::WithParamInterface<HandlerCase> {};

TEST_P(ChunkHandler, CollectsOrDrops) {
    setJoined(true);
    const auto& c = GetParam();
    deliver(c.messages);
    std::vector<std::string> titles;
    // Slides reach the delegate as each completes, so titles come in completion order.
    for (const auto& s : delegate->slides()) titles.push_back(s.slide.title);
    EXPECT_EQ(titles, c.slideTitles);
    EXPECT_EQ(openParts(), c.openParts);
}

// The largest total accepted. One above it is refused outright, unlike DataChunkStorage, which
// clamps a larger capacity down.
constexpr std::int64_t kMaxTotal = visitor::DataChunkStorage::kMaxCapacity;

// The cases pin down these rules. An index outside 0..total-1 is neither stored nor counted, and a
// resent index replaces its slot but counts once. Only the first message of a part needs a
// positive total. A total above kMaxTotal, including 1e300, keeps the part from starting. A
// different positive total restarts the part. A message that parses but has a mistyped index or
// chunk is dropped, yet it still opens its collection.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkHandler,
    testing::Values(
        HandlerCase{"SingleChunkCompletesAtOnce", {slide(0, 1, kWhole)}, {"Hello"}, {}},
        HandlerCase{"OutOfOrderCompletesInIndexOrder",
                    {slide(2, 3, kP2), slide(0, 3, kP0), slide(1, 3, kP1)}, {"Hello"}, {}},
        HandlerCase{"ResentIndexCountsOnce",
                    {slide(0, 3, kP0), slide(0, 3, kP0), slide(1, 3, kP1)}, {}, {"tourSlide"}},
        HandlerCase{"ResentIndexReplacesItsSlot",
                    {slide(0, 3, "junk"), slide(1, 3, kP1), slide(0, 3, kP0), slide(2, 3, kP2)},
                    {"Hello"}, {}},
        HandlerCase{"OutOfRangeIndexIsNeitherStoredNorCounted",
                    {slide(0, 3, kP0), slide(3, 3, "x"), slide(-1, 3, "x"),
                     slide(5, std::nullopt, "x"), slide(1, 3, kP1), slide(2, 3, kP2)},
                    {"Hello"}, {}},
        HandlerCase{"FirstMessageWithoutPositiveTotalIsDropped",
                    {slide(0, std::nullopt, kP0), slide(0, 0, kP0), slide(0, -2, kP0),
                     slide(1, 3, kP1), slide(0, 3, kP0), slide(2, 3, kP2)},
                    {"Hello"}, {}},
        HandlerCase{"LaterChunksNeedNoTotal",
                    {slide(1, 3, kP1), slide(0, std::nullopt, kP0), slide(2, 0, kP2)},
                    {"Hello"}, {}},
        HandlerCase{"EmptyOrMissingNameIsDropped",
                    {chunkMessage("", 0, 1, kWhole), R"({"index":0,"total":1,"chunk":"x"})",
                     R"({"name":7,"index":0,"total":1,"chunk":"x"})"},
                    {}, {}},
        HandlerCase{"NotAJsonObjectIsDropped",
                    {"not json", "[1,2]", "\"tourSlide\"", "", "null",
                     R"({"name":"tourSlide","index":0,"total":1,"chunk":"x")"},
                    {}, {}},
        HandlerCase{"MistypedIndexOrChunkIsDroppedButStartsTheCollection",
                    {R"({"name":"tourSlide","index":"0","total":1,"chunk":"x"})",
                     R"({"name":"tourSlide","index":0,"total":1,"chunk":5})",
                     R"({"name":"tourSlide","index":null,"total":1})"},
                    {}, {"tourSlide"}},
        HandlerCase{"HostileTotalsAreNotCollected",
                    {slide(0, 1'000'000'000'000, kWhole),
                     slide(0, std::numeric_limits<std::int64_t>::max(), kWhole),
                     slide(0, kMaxTotal + 1, kWhole),
                     R"({"name":"tourSlide","index":0,"total":1e300,"chunk":"x"})"},
                    {}, {}},
        HandlerCase{"LargestTotalIsCollected", {slide(0, kMaxTotal, kP0)}, {}, {"tourSlide"}},
        // A total belongs to one send: an unfinished send of three chunks does not swallow a
        // later send of two.
        HandlerCase{"AnotherTotalStartsThePartAfresh",
                    {slide(0, 3, "junk"), slide(2, 3, "junk"), slide(0, 2, kP0 + kP1),
                     slide(1, 2, kP2)},
                    {"Hello"}, {}},
        HandlerCase{"AnotherTotalDropsWhatTheEarlierSendLeft",
                    {slide(0, 2, kP0), slide(1, 3, kP1), slide(0, 3, kP0)}, {}, {"tourSlide"}},
        // Parts that never finish cannot lock a later send out.
        HandlerCase{"ManyUnfinishedNamesDoNotLockALaterPartOut", junkThenSlide(40),
                    {"Hello"}, lastJunkNames(40, visitor::kMaxOpenParts - 1)},
        HandlerCase{"PartsOfOtherNamesCompleteQuietly",
                    {chunkMessage("custom", 0, 1, "x"), chunkMessage("tourData", 0, 1, "{}")},
                    {}, {}}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

// Fills every open slot with a part that needs three chunks, then checks that a new part evicts
// the one fed least recently rather than the one opened first.
TEST_F(ChunkHandler, OpenPartsAreLimitedAndTheLeastRecentlyFedMakesRoom) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < visitor::kMaxOpenParts; ++i)
        messages.push_back(chunkMessage("part" + std::to_string(10 + i), 0, 3, "x"));
    deliver(messages);
    ASSERT_EQ(openParts().size(), visitor::kMaxOpenParts);
    // part10 is fed again, so part11 is now the one fed least recently.
    deliver(chunkMessage("part10", 1, 3, "y"));
    // No slot is free, so opening new must evict part11.
    deliver(chunkMessage("new", 0, 3, "z"));
    auto open = openParts();
    EXPECT_EQ(open.size(), visitor::kMaxOpenParts);
    EXPECT_EQ(std::count(open.begin(), open.end(), "part11"), 0);
    EXPECT_EQ(std::count(open.begin(), open.end(), "part10"), 1);
    EXPECT_EQ(std::count(open.begin(), open.end(), "new"), 1);
    // An open part still completes.
    deliver(chunkMessage("part10", 2, 3, "w"));
    // part10 now holds indexes 0, 1 and 2 of 3, so it completes and frees its slot.
    EXPECT_EQ(openParts().size(), visitor::kMaxOpenParts - 1);
}

// Each junk chunk carries kMaxBufferedBytes / 2 - 8 bytes, so together they leave only about 16
// bytes of room, far less than the padded slide needs; the older junk1 is evicted and junk2 stays.
TEST_F(ChunkHandler, BufferedBytesMakeRoomForTheLatestPart) {
    setJoined(true);
    // Two unfinished parts hold nearly all the bytes the facade buffers.
    const std::size_t near = visitor::kMaxBufferedBytes / 2 - 8;
    auto large = [&](const std::string& name) {
        return R"({"name":")" + name + R"(","total":2,"index":0,"chunk":")" + std::string(near, 'a') +
               R"("})";
    };
    deliver({large("junk1"), large("junk2")});
    EXPECT_EQ(openParts().size(), 2u);
    // The 64 leading spaces are valid JSON whitespace, so the slide still parses with title Hello
    // while weighing more than the room left.
    deliver(slide(0, 1, std::string(64, ' ') + kWhole));
    ASSERT_EQ(delegate->slides().size(), 1u);
    EXPECT_EQ(openParts(), std::vector<std::string>{"junk2"});
}

TEST_F(ChunkHandler, PartGrowingPastItsLimitIsDropped) {
    setJoined(true);
    // Two chunks of half the limit fill the part to the limit or one byte short of it, so the
    // third chunk's three bytes push it over.
    const std::size_t half = visitor::DataChunkStorage::kMaxContentBytes / 2;
    auto large = [&](int index) {  // written by hand: the JSON writer is slow at this size
        return R"({"name":"tourSlide","total":3,"index":)" + std::to_string(index) +
               R"(,"chunk":")" + std::string(half, ' ') + R"("})";
    };
    deliver({large(0), large(1)});
    EXPECT_EQ(openParts(), std::vector<std::string>{"tourSlide"});
    deliver(slide(2, 3, " {}"));
    // Crossing the limit discards the whole part, and nothing is reported.
    EXPECT_TRUE(openParts().empty());
    EXPECT_TRUE(delegate->slides().empty());
    // The next message starts the part afresh.
    deliver(slide(0, 1, kWhole));
    ASSERT_EQ(delegate->slides().size(), 1u);
}

// handleDataReceived takes the message from the notification's dataChunk entry; a missing entry or
// a non-string value is ignored without any report.
TEST_F(ChunkHandler, NotificationWithoutBytesIsDropped) {
    setJoined(true);
    platform::Notification bare{"dataReceived", nullptr, {}};
    platform::Notification wrongType{"dataReceived", nullptr, {{"dataChunk", 42}}};
    platform::Notification bytes{"dataReceived", nullptr, {{"dataChunk", slide(0, 1, kWhole)}}};
    visitor::handleDataReceived(bare);
    visitor::handleDataReceived(wrongType);
    EXPECT_TRUE(delegate->slides().empty());
    visitor::handleDataReceived(bytes);
    EXPECT_EQ(delegate->slides().size(), 1u);
}

}  // namespace
}  // namespace transfertest
