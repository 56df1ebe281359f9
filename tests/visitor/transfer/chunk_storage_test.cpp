#include <gtest/gtest.h>

#include "Visitor/tour_statistics.h"
#include "chunk_message.h"
#include "data_chunk_storage.h"
#include "platform/json/lenient.h"

namespace {

using visitor::ChunkMessage;
using visitor::DataChunkStorage;
using AddResult = DataChunkStorage::AddResult;

TEST(DataChunkStorage, CompletesOnlyWhenEverySlotIsFilled) {
    DataChunkStorage storage(3);
    EXPECT_EQ(storage.addChunk("c", 2), AddResult::added);
    EXPECT_EQ(storage.addChunk("a", 0), AddResult::added);
    EXPECT_EQ(storage.addChunk("A", 0), AddResult::added);
    EXPECT_FALSE(storage.receivedAll());
    EXPECT_EQ(storage.chunksReceived(), 2);
    EXPECT_EQ(storage.addChunk("x", 3), AddResult::outOfRange);
    EXPECT_EQ(storage.addChunk("x", -1), AddResult::outOfRange);
    EXPECT_EQ(storage.addChunk("b", 1), AddResult::added);
    EXPECT_TRUE(storage.receivedAll());
    EXPECT_EQ(storage.getContent(), "Abc");
}

TEST(DataChunkStorage, SizeLimitCountsReplacedSlotsOnce) {
    const std::size_t limit = DataChunkStorage::kMaxContentBytes;
    DataChunkStorage storage(2);
    EXPECT_EQ(storage.addChunk(std::string(limit - 1, 'a'), 0), AddResult::added);
    EXPECT_EQ(storage.addChunk("bb", 1), AddResult::tooLarge);
    EXPECT_EQ(storage.addChunk("b", 1), AddResult::added);
    EXPECT_EQ(storage.contentBytes(), limit);
    // Replacing a slot frees its old size first.
    EXPECT_EQ(storage.addChunk("cc", 1), AddResult::tooLarge);
    EXPECT_EQ(storage.addChunk(std::string(limit - 1, 'z'), 0), AddResult::added);
    EXPECT_EQ(storage.contentBytes(), limit);
}

TEST(DataChunkStorage, CapacityIsClampedToTheLimit) {
    EXPECT_EQ(DataChunkStorage(0).capacity(), 1);
    EXPECT_EQ(DataChunkStorage(DataChunkStorage::kMaxCapacity * 4).capacity(),
              DataChunkStorage::kMaxCapacity);
}

TEST(ChunkMessage, PartIsCutIntoSlicesThatJoinBack) {
    const std::string ascii(ChunkMessage::kSliceSize * 2 + 5, 'q');
    // "é" is two bytes: a cut in its middle is moved before it.
    const std::string text = std::string(ChunkMessage::kSliceSize - 1, 'x') + "\xC3\xA9" + "yz";
    for (const auto& payload : {ascii, text}) {
        auto messages = ChunkMessage::messagesForPart("tourData", payload);
        std::string joined;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            auto message = ChunkMessage::parse(messages[i]);
            EXPECT_EQ(message.name, "tourData");
            EXPECT_EQ(message.index, static_cast<std::int64_t>(i));
            EXPECT_EQ(message.total, static_cast<std::int64_t>(messages.size()));
            ASSERT_TRUE(message.chunk);
            EXPECT_LE(message.chunk->size(), ChunkMessage::kSliceSize);
            joined += *message.chunk;
        }
        EXPECT_EQ(joined, payload);
    }
    EXPECT_EQ(ChunkMessage::messagesForPart("tourData", ascii).size(), 3u);
    EXPECT_EQ(ChunkMessage::messagesForPart("tourImage", "").size(), 0u);
}

TEST(ChunkMessage, ReadsLeniently) {
    auto message = ChunkMessage::parse(R"({"name":"n","index":2.7,"total":"3","chunk":null})");
    EXPECT_EQ(message.name, "n");
    EXPECT_EQ(message.index, 2);
    EXPECT_EQ(message.total, 0);
    EXPECT_FALSE(message.chunk);
    message = ChunkMessage::parse(R"({"index":true})");
    EXPECT_FALSE(message.index);
}

TEST(ChunkMessage, StatisticsTravelAsOneStringChunk) {
    TourStatistics statistics;
    statistics.tourId = "t\"1";
    statistics.start = 5;
    auto text = ChunkMessage::statisticsMessage(statistics);
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto message = nlohmann::json::parse(text);
    EXPECT_EQ(message.size(), 2u);
    EXPECT_EQ(message["name"], "tourStatistics");
    ASSERT_TRUE(message["chunk"].is_string());
    auto record = nlohmann::json::parse(message["chunk"].get<std::string>());
    EXPECT_EQ(record, statistics.toDict());
}

}  // namespace
