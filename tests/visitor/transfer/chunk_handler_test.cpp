// The data-channel message handler on its own: which messages are collected, which are dropped,
// and when a part counts as complete. The facade is joined, so a completed "tourSlide" reaches
// the delegate at once and shows the part's content.
#include <limits>

#include "data_chunk_storage.h"
#include "facade_data.h"
#include "facade_state.h"
#include "platform/notification_center/notification_center.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

const std::string kP0 = R"({"id":"s1",)";
const std::string kP1 = R"("title":)";
const std::string kP2 = R"("Hello"})";
const std::string kWhole = kP0 + kP1 + kP2;

std::string slide(std::optional<std::int64_t> index, std::optional<std::int64_t> total,
                  std::optional<std::string> chunk) {
    return chunkMessage("tourSlide", index, total, std::move(chunk));
}

struct HandlerCase {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> slideTitles;  // slides reported, in order
    std::vector<std::string> openParts;    // collections left afterwards
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class ChunkHandler : public TransferTest, public testing::WithParamInterface<HandlerCase> {};

TEST_P(ChunkHandler, CollectsOrDrops) {
    setJoined(true);
    const auto& c = GetParam();
    deliver(c.messages);
    std::vector<std::string> titles;
    for (const auto& s : delegate->slides()) titles.push_back(s.slide.title);
    EXPECT_EQ(titles, c.slideTitles);
    EXPECT_EQ(openParts(), c.openParts);
}

constexpr std::int64_t kMaxTotal = visitor::DataChunkStorage::kMaxCapacity;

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
                    {slide(0, 3, kP0), slide(3, 3, "x"), slide(-1, 3, "x"), slide(5, 9, "x"),
                     slide(1, 3, kP1), slide(2, 3, kP2)},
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
        HandlerCase{"PartsOfOtherNamesCompleteQuietly",
                    {chunkMessage("custom", 0, 1, "x"), chunkMessage("tourData", 0, 1, "{}")},
                    {}, {}}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

TEST_F(ChunkHandler, OpenPartsAreLimited) {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < visitor::kMaxOpenParts + 4; ++i)
        messages.push_back(chunkMessage("part" + std::to_string(i), 0, 2, "x"));
    deliver(messages);
    EXPECT_EQ(openParts().size(), visitor::kMaxOpenParts);
    // A part already open still completes.
    deliver(chunkMessage("part0", 1, 2, "y"));
    EXPECT_EQ(openParts().size(), visitor::kMaxOpenParts - 1);
}

TEST_F(ChunkHandler, PartGrowingPastItsLimitIsDropped) {
    setJoined(true);
    const std::size_t half = visitor::DataChunkStorage::kMaxContentBytes / 2;
    auto large = [&](int index) {  // written by hand: the JSON writer is slow at this size
        return R"({"name":"tourSlide","total":3,"index":)" + std::to_string(index) +
               R"(,"chunk":")" + std::string(half, ' ') + R"("})";
    };
    deliver({large(0), large(1)});
    EXPECT_EQ(openParts(), std::vector<std::string>{"tourSlide"});
    deliver(slide(2, 3, " {}"));
    EXPECT_TRUE(openParts().empty());
    EXPECT_TRUE(delegate->slides().empty());
    // The next message starts the part afresh.
    deliver(slide(0, 1, kWhole));
    ASSERT_EQ(delegate->slides().size(), 1u);
}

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
