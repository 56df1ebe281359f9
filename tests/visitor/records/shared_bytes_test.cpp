#include "Visitor/shared_bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Visitor/tour.h"
#include "Visitor/tour_slide.h"
#include "platform/text/base64.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SharedBytes, TakesTheVectorsBufferAndCopiesShareIt) {
    Bytes bytes(4096, 0xAB);
    const auto* buffer = bytes.data();
    const SharedBytes held(std::move(bytes));
    EXPECT_EQ(held.data(), buffer);  // moved in, not copied
    EXPECT_EQ(held.size(), 4096u);

    const SharedBytes copy = held;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.sharesBufferWith(held));
    EXPECT_EQ(copy.data(), buffer);
    EXPECT_EQ(Bytes(copy.begin(), copy.end()), Bytes(4096, 0xAB));

    // Equal bytes held elsewhere are equal, but not shared.
    const SharedBytes other(Bytes(4096, 0xAB));
    EXPECT_EQ(other, held);
    EXPECT_FALSE(other.sharesBufferWith(held));
}

TEST(SharedBytes, EqualityIsByContent) {
    struct Case {
        std::optional<Bytes> a, b;
        bool equal;
    } cases[] = {
        {Bytes{1, 2, 3}, Bytes{1, 2, 3}, true},
        {Bytes{1, 2, 3}, Bytes{1, 2, 4}, false},
        {Bytes{1, 2, 3}, Bytes{1, 2}, false},
        {Bytes{}, Bytes{}, true},
        {Bytes{}, Bytes{0}, false},
        {std::nullopt, Bytes{}, true},  // a default value holds no bytes: equal to empty bytes
    };
    for (const auto& c : cases) {
        const SharedBytes a = c.a ? SharedBytes(*c.a) : SharedBytes();
        const SharedBytes b = c.b ? SharedBytes(*c.b) : SharedBytes();
        EXPECT_EQ(a == b, c.equal) << testing::PrintToString(c.a) << testing::PrintToString(c.b);
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a == c.b.value_or(Bytes{}), c.equal);
        EXPECT_EQ(a.empty(), a.size() == 0);
    }
    // Absent and present-but-empty stay apart where a record holds them.
    EXPECT_NE(std::optional<SharedBytes>(), std::optional<SharedBytes>(SharedBytes()));
}

// A record copied (as the facade's readers and the delegate get it) holds the same bytes; a new
// picture for the copy is a new buffer that leaves the original alone.
TEST(SharedBytes, RecordCopiesShareTheirPictures) {
    Tour tour;
    tour.metadata.assetBinary = Bytes(1000, 1);
    TourSlide slide;
    slide.id = "s";
    slide.assetBinary = Bytes{0, 0xFF, 0x10, 0x20};
    tour.slides.push_back(slide);
    tour.addOrUpdateSlide(slide);

    const Tour copy = tour;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(copy.metadata.assetBinary->sharesBufferWith(*tour.metadata.assetBinary));
    ASSERT_EQ(copy.slides.size(), 1u);
    EXPECT_TRUE(copy.slides[0].assetBinary->sharesBufferWith(*slide.assetBinary));

    TourSlide changed = copy.slides[0];
    changed.assetBinary = Bytes{9};
    EXPECT_EQ(copy.slides[0].assetBinary, (Bytes{0, 0xFF, 0x10, 0x20}));
    EXPECT_FALSE(changed.assetBinary->sharesBufferWith(*copy.slides[0].assetBinary));

    // What is written of a shared picture is its bytes, whichever copy writes it.
    const auto expected = platform::text::base64Encode(Bytes{0, 0xFF, 0x10, 0x20});
    EXPECT_EQ(copy.toJSON(true)["slides"][0]["assetBinary"], expected);
    EXPECT_EQ(slide.toJSON(true)["assetBinary"], expected);
}

}  // namespace
