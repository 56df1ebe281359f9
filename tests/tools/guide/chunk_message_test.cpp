/*
 * Tests the guide's chunking. sliceForChunks must cut a payload into pieces of at most maxBytes
 * without splitting a UTF-8 character. chunkMessages must wrap those pieces as JSON messages that
 * carry the part name, a zero-based index and the total count.
 */
#include "chunk_message.h"

#include <gtest/gtest.h>

#include "platform/json/lenient.h"

namespace guide {
namespace {

// One table row: the name becomes the test name suffix, and expected lists the exact slices in
// order.
struct SliceCase {
    const char* name;
    std::string payload;
    std::size_t maxBytes;
    std::vector<std::string> expected;
};

class SliceTest : public ::testing::TestWithParam<SliceCase> {};

TEST_P(SliceTest, CutsOnCharacterBoundaries) {
    const auto& param = GetParam();
    auto slices = sliceForChunks(param.payload, param.maxBytes);
    EXPECT_EQ(slices, param.expected);
    std::string joined;
    for (const auto& slice : slices) {
        EXPECT_LE(slice.size(), param.maxBytes);
        joined += slice;
    }
    // Joining the slices must give back the payload, so no byte is dropped or repeated at a cut.
    EXPECT_EQ(joined, param.payload);
}

// With a limit of 5, each four-byte character is cut alone, because a fifth byte would start the
// next character.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SliceTest,
    ::testing::Values(SliceCase{"Empty", "", 8, {}},
                      SliceCase{"ExactMultiple", "abcdefgh", 4, {"abcd", "efgh"}},
                      SliceCase{"ShortLast", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
                      // "é" is two bytes: a slice never ends between them.
                      SliceCase{"TwoByteCharacterAtBoundary", "abc\xc3\xa9" "def", 4,
                                {"abc", "\xc3\xa9" "de", "f"}},
                      SliceCase{"FourByteCharacters", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 5,
                                {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkMessages, NumberEveryChunkAndAnnounceTheTotal) {
    const std::string payload(40000, 'x');
    auto messages = chunkMessages("tourImage", payload);
    // Since 40000 bytes yield exactly three messages, each chunk carries at least 13334 and fewer
    // than 20000 bytes.
    ASSERT_EQ(messages.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Each message must parse as a JSON object, whose "chunk" strings are then joined in index
        // order.
        auto json = platform::json::parseObject(messages[i]);
        ASSERT_TRUE(json);
        EXPECT_EQ(platform::json::string(*json, "name"), "tourImage");
        EXPECT_EQ(platform::json::int64(*json, "index"), static_cast<std::int64_t>(i));
        EXPECT_EQ(platform::json::int64(*json, "total"), 3);
        joined += platform::json::string(*json, "chunk");
    }
    EXPECT_EQ(joined, payload);
}

}  // namespace
}  // namespace guide
