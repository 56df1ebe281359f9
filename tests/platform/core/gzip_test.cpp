/*
 * Tests that gzip::compress writes one gzip member with the magic bytes and that gzip::decompress
 * restores it. Decompress refuses anything that is not exactly one valid member, and it refuses
 * any result larger than the given cap.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/gzip/gzip.h"

using namespace platform;

TEST(Gzip, RoundTripsAndWritesAGzipHeader) {
    for (std::string text : {std::string(), std::string("{\"type\":\"init\"}"),
                             std::string(200000, 'x') + "tail"}) {
        auto packed = gzip::compress(text);
        ASSERT_TRUE(packed);
        // 18 bytes is the smallest possible member: a 10-byte header plus an 8-byte trailer of
        // CRC32 and size, present even for empty input.
        ASSERT_GE(packed->size(), 18u);
        EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
        auto unpacked = gzip::decompress(*packed, 1 << 20);
        ASSERT_TRUE(unpacked);
        EXPECT_EQ(*unpacked, text);
    }
}

TEST(Gzip, RejectsWhatIsNotExactlyOneValidContainer) {
    auto good = *gzip::compress("hello world");
    std::string flipped = good;
    // Byte size-6 falls within the CRC32, which takes the trailer's bytes from size-8 to size-5.
    flipped[flipped.size() - 6] ^= 0x55;  // checksum no longer matches
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"plain text", "{\"type\":\"init\"}"},
        {"truncated", good.substr(0, good.size() - 4)},
        {"bad checksum", flipped},
        {"trailing bytes", good + "x"},
        {"header only", good.substr(0, 10)},
    };
    for (auto& c : cases) EXPECT_FALSE(gzip::decompress(c.bytes, 1 << 20)) << c.what;
}

TEST(Gzip, ABombIsRefusedWithoutExpandingIt) {
    auto bomb = *gzip::compress(std::string(64 * 1024 * 1024, '\0'));
    EXPECT_LT(bomb.size(), 128 * 1024u);
    // 64 MiB of zeros packs below 128 KiB, yet it must be refused against a 256 KiB cap; the next
    // line shows that output exactly at the cap is accepted.
    EXPECT_FALSE(gzip::decompress(bomb, 256 * 1024));
    EXPECT_TRUE(gzip::decompress(*gzip::compress(std::string(256 * 1024, 'a')), 256 * 1024));
}
