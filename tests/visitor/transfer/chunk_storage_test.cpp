/*
 * Tests the reassembly store and the chunk message format on their own. DataChunkStorage keeps one
 * slot per index for a capacity clamped to between 1 and kMaxCapacity, counts filled slots,
 * refuses content past kMaxContentBytes and decodes base64 parts in index order. ChunkMessage cuts
 * a payload into messages of at most kSliceSize bytes without splitting a UTF-8 sequence, reads
 * them back with a one-pass parser checked against the full JSON reader, and wraps statistics as
 * one string chunk.
 */
#include <gtest/gtest.h>

#include "Visitor/tour_statistics.h"
#include "platform/json/lenient.h"
#include "transfer/chunk_message.h"
#include "transfer/data_chunk_storage.h"

namespace {

using visitor::ChunkMessage;
using visitor::DataChunkStorage;
using AddResult = DataChunkStorage::AddResult;

// Slot 0 is written twice, so two slots are filled, not three. The second text wins, so the
// content is A + b + c = "Abc".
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

// With limit L, L-1 bytes in slot 0 plus 2 would be L+1 and are refused, while plus 1 is exactly L
// and accepted. Replacing slot 1's 1 byte with 2 gives L+1 again and is refused. Replacing slot
// 0's L-1 bytes with L-1 others stays at L.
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

std::string asText(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64>";
}

TEST(DataChunkStorage, Base64PartsDecodeInIndexOrderWhateverTheArrival) {
    using Content = DataChunkStorage::Content;
    // "foobar!!" is "Zm9vYmFyISE=", cut inside groups and with a line break.
    DataChunkStorage storage(4, Content::base64);
    // Slots arrive as 2, 3, 0 and 1. The line break inside slot 2 is skipped, and because the cuts
    // fall inside groups, only the slots joined in index order decode.
    EXPECT_EQ(storage.addChunk("mFy\r\n", 2), AddResult::added);
    EXPECT_EQ(storage.addChunk("ISE=", 3), AddResult::added);
    EXPECT_EQ(storage.addChunk("Zm9", 0), AddResult::added);
    EXPECT_FALSE(storage.receivedAll());
    EXPECT_EQ(storage.addChunk("vY", 1), AddResult::added);
    ASSERT_TRUE(storage.receivedAll());
    EXPECT_EQ(asText(storage.takeDecoded()), "foobar!!");
}

TEST(DataChunkStorage, Base64SlotSentAgainReplacesWhatItHeld) {
    using Content = DataChunkStorage::Content;
    DataChunkStorage storage(3, Content::base64);
    storage.addChunk("Zm9v", 0);
    storage.addChunk("YmFy", 1);
    // The same text again changes nothing; other text is decoded afresh from its slot, and the
    // slots after it are needed again.
    EXPECT_EQ(storage.addChunk("Zm9v", 0), AddResult::added);
    EXPECT_EQ(storage.chunksReceived(), 2);
    // New text for slot 1 is decoded afresh; once slot 2 is added, all three are filled and the
    // result shows the new slot 1.
    EXPECT_EQ(storage.addChunk("YmF6", 1), AddResult::added);
    EXPECT_EQ(storage.addChunk("ISE=", 2), AddResult::added);
    EXPECT_EQ(asText(storage.takeDecoded()), "foobaz!!");

    DataChunkStorage again(3, Content::base64);
    again.addChunk("Zm9v", 0);
    again.addChunk("YmFy", 1);
    // Different text in slot 0 drops the slots after it, so the count falls from 2 to 1 and slot 1
    // must be sent again.
    again.addChunk("Zm9x", 0);
    EXPECT_EQ(again.chunksReceived(), 1);
    again.addChunk("ISE=", 2);
    // Slots 0 and 2 are held but slot 1 is not, so the part is incomplete.
    EXPECT_FALSE(again.receivedAll());
    again.addChunk("YmFy", 1);
    ASSERT_TRUE(again.receivedAll());
    EXPECT_EQ(asText(again.takeDecoded()), "foqbar!!");

    DataChunkStorage invalid(2, Content::base64);
    // A padding character after a complete group, followed by more data, is not valid base64, so
    // takeDecoded returns nothing.
    invalid.addChunk("Zm9v=", 0);
    invalid.addChunk("YmFy", 1);
    EXPECT_EQ(asText(invalid.takeDecoded()), "<not base64>");
}

TEST(DataChunkStorage, CapacityIsClampedToTheLimit) {
    // Capacity 0 becomes 1, and four times the maximum becomes the maximum.
    EXPECT_EQ(DataChunkStorage(0).capacity(), 1);
    EXPECT_EQ(DataChunkStorage(DataChunkStorage::kMaxCapacity * 4).capacity(),
              DataChunkStorage::kMaxCapacity);
}

TEST(ChunkMessage, PartIsCutIntoSlicesThatJoinBack) {
    // 2 × kSliceSize + 5 bytes of ASCII gives three messages: two full slices and one of 5 bytes.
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
    // An empty payload yields no messages at all, not one empty chunk.
    EXPECT_EQ(ChunkMessage::messagesForPart("tourImage", "").size(), 0u);
}

TEST(ChunkMessage, ReadsLeniently) {
    // An index of 2.7 reads as 2, a total given as text reads as 0, and a null chunk reads as
    // absent.
    auto message = ChunkMessage::parse(R"({"name":"n","index":2.7,"total":"3","chunk":null})");
    EXPECT_EQ(message.name, "n");
    EXPECT_EQ(message.index, 2);
    EXPECT_EQ(message.total, 0);
    EXPECT_FALSE(message.chunk);
    message = ChunkMessage::parse(R"({"index":true})");
    EXPECT_FALSE(message.index);
}

// The one-pass reader against the full JSON reader, on usual and unusual messages alike.
TEST(ChunkMessage, ReadsEveryMessageAsTheFullReaderDoes) {
    // Covers escapes, surrogates, invalid and raw control bytes, odd number forms, repeated or
    // escaped keys, trailing text or commas, truncation, wrong types, a byte-order mark, an array
    // and empty input.
    const std::string cases[] = {
        R"({"name":"tourImage","index":3,"total":9,"chunk":"QUJD"})",
        R"( { "chunk" : "a\"b\\c\/d\n\t" , "total":1,"name":"n","index":0 } )",
        R"({"name":"n","index":0,"total":1,"chunk":"\u00e9\ud83d\ude00"})",
        R"({"name":"n","index":0,"total":1,"chunk":"\ud800"})",
        "{\"name\":\"n\",\"index\":0,\"total\":1,\"chunk\":\"gr\xc3\xbc\xc3\x9f\xe2\x9c\x93\xf0\x9f\x98\x80\"}",
        "{\"name\":\"n\",\"index\":0,\"total\":1,\"chunk\":\"bad \xc3\"}",
        "{\"name\":\"n\",\"index\":0,\"total\":1,\"chunk\":\"bad \xed\xa0\x80\"}",
        "{\"name\":\"n\",\"index\":0,\"total\":1,\"chunk\":\"tab\there\"}",
        R"({"name":"n","index":-0,"total":01,"chunk":"x"})",
        R"({"name":"n","index":1.0,"total":2e0,"chunk":"x"})",
        R"({"name":"n","index":99999999999999999999,"total":-7,"chunk":"x"})",
        R"({"name":"n","index":0,"total":1,"chunk":"x","extra":[1,{"a":null}],"more":true})",
        R"({"name":"n","name":"m","index":0,"total":1,"chunk":"x"})",
        R"({"na\u006de":"n","index":0,"total":1,"chunk":"x"})",
        R"({"name":"n","index":0,"total":1,"chunk":"x"} trailing)",
        R"({"name":"n","index":0,"total":1,"chunk":"x",})",
        R"({"name":"n","index":0,"total":1,"chunk":"x")",
        R"({"name":null,"index":"1","total":true,"chunk":7})",
        R"({})",
        "\xef\xbb\xbf{\"name\":\"n\",\"index\":0,\"total\":1,\"chunk\":\"x\"}",
        R"([{"name":"n"}])",
        "",
    };
    for (const auto& text : cases) {
        const auto fast = ChunkMessage::parse(text);
        const auto full = ChunkMessage::parseDocument(text);
        EXPECT_EQ(fast.name, full.name) << text;
        EXPECT_EQ(fast.total, full.total) << text;
        EXPECT_EQ(fast.index, full.index) << text;
        EXPECT_EQ(fast.chunk, full.chunk) << text;
    }
    // The usual message's chunk is read in place.
    const std::string usual = R"({"name":"tourImage","index":3,"total":9,"chunk":"QUJD"})";
    const auto message = ChunkMessage::parse(usual);
    ASSERT_TRUE(message.chunk);
    // The chunk points into usual's own buffer, so it is a view of the input and stays valid only
    // while that text lives.
    EXPECT_GE(message.chunk->data(), usual.data());
    EXPECT_LT(message.chunk->data(), usual.data() + usual.size());
}

TEST(ChunkMessage, StatisticsTravelAsOneStringChunk) {
    TourStatistics statistics;
    statistics.tourId = "t\"1";
    statistics.start = 5;
    auto text = ChunkMessage::statisticsMessage(statistics);
    // The message is written compactly, with no spaces, and the quote in the tour id must be
    // escaped for it to parse.
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto message = nlohmann::json::parse(text);
    EXPECT_EQ(message.size(), 2u);
    EXPECT_EQ(message["name"], "tourStatistics");
    ASSERT_TRUE(message["chunk"].is_string());
    // The chunk is itself JSON text that parses back to the record the statistics produce.
    auto record = nlohmann::json::parse(message["chunk"].get<std::string>());
    EXPECT_EQ(record, statistics.toDict());
}

}  // namespace
