/*
 * Checks the base64 encoder and its three decoders: strict, lenient, and the incremental
 * Base64Decoder fed in pieces. Fixed vectors pin the padded output. A full 0 to 255 round trip
 * confirms the standard alphabet. A table gives, for each text, what the lenient and strict
 * readings must return. A seeded random test holds the decoder and the lenient decoder to
 * `reference`, which drops foreign characters and then decodes strictly. The last test checks that
 * checkpoint and restore let a caller back out of a failed piece.
 */
#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::text::Base64Decoder;
using platform::text::base64DecodeLenient;
using platform::text::base64DecodeStrict;
using platform::text::base64Encode;
using Bytes = std::vector<std::uint8_t>;

// Copies each char of the text into one byte, so expected values compare directly with decoder
// output.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Each case goes through the encoder and through both decoders, so all three agree on padded text.
TEST(Base64, EncodesTheStandardVectorsWithPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytes(plain)), encoded) << plain;
        EXPECT_EQ(base64DecodeStrict(encoded), bytes(plain)) << encoded;
        EXPECT_EQ(base64DecodeLenient(encoded), bytes(plain)) << encoded;
    }
}

// The 256 byte values 0 to 255 include inputs that encode to '+' and '/', so the output must use
// the standard alphabet rather than the URL one.
TEST(Base64, EveryByteValueSurvivesARoundTrip) {
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    const std::string text = base64Encode(all);
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    EXPECT_EQ(base64DecodeStrict(text), all);
}

struct DecodeCase {
    const char* text;
    // nullopt means the decoder returns no value; an empty string means it accepts the text and
    // yields no bytes.
    std::optional<std::string> lenient;  // nullopt: rejected
    std::optional<std::string> strict;
};

// Lenient drops every character outside A to Z, a to z, 0 to 9, '+', '/' and '='. For example,
// "Zm9vYg=\n=" loses its newline, becomes "Zm9vYg==" and decodes to "foob". Strict rejects the
// same text.
TEST(Base64, LenientSkipsForeignCharactersWhileStrictRejectsThem) {
    const DecodeCase cases[] = {
        {"Zm9v\nYmFy", "foobar", std::nullopt},
        {"Zm9v\r\nYmFy\r\n", "foobar", std::nullopt},
        {" Zm9v YmFy ", "foobar", std::nullopt},
        {"Zm9v*YmFy!", "foobar", std::nullopt},
        {"Zm9vYg=\n=", "foob", std::nullopt},
        {"Zm9vYmFy", "foobar", "foobar"},
        // Padding is required by both readings.
        {"Zm9vYg", std::nullopt, std::nullopt},
        {"Zm9", std::nullopt, std::nullopt},
        // "=" only at the end, at most two of them.
        {"Zg==Zm8=", std::nullopt, std::nullopt},
        {"Z===", std::nullopt, std::nullopt},
        {"====", std::nullopt, std::nullopt},
        {"-_-_", "", std::nullopt},  // URL alphabet is foreign here; nothing is left for lenient
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Turns the decoded bytes into text so that a failing expectation prints readable strings.
        auto asText = [](const std::optional<Bytes>& b) -> std::optional<std::string> {
            if (!b) return std::nullopt;
            return std::string(b->begin(), b->end());
        };
        EXPECT_EQ(asText(base64DecodeLenient(c.text)), c.lenient) << "lenient: " << c.text;
        EXPECT_EQ(asText(base64DecodeStrict(c.text)), c.strict) << "strict: " << c.text;
    }
}

// The reading the incremental decoder must match: foreign characters dropped, then strict.
std::optional<Bytes> reference(std::string_view text) {
    // Only alphabet characters and '=' are kept; '-', '_', spaces and line breaks are dropped
    // before the strict decode.
    std::string kept;
    for (char c : text)
        if (c == '=' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/')
            kept.push_back(c);
    return base64DecodeStrict(kept);
}

TEST(Base64Decoder, PiecesDecodeAsTheWholeText) {
    // A fixed seed makes every run feed the same texts in the same pieces, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    const std::string noise = "=\r\n \"*-_";
    for (int round = 0; round < 3000; ++round) {
        // Short texts in tiny pieces, and longer ones whose pieces hold whole runs of groups.
        const bool longer = round % 2 == 1;
        // Even rounds use up to 39 bytes cut into pieces of at most 5 characters. Odd rounds use
        // up to 399 bytes in pieces of at most 69.
        Bytes plain(rng() % (longer ? 400 : 40));
        for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
        std::string text = base64Encode(plain);
        // Sprinkle foreign characters, and now and then an "=" where it does not belong.
        for (int n = static_cast<int>(rng() % 4); n > 0; --n)
            text.insert(rng() % (text.size() + 1), 1, noise[rng() % noise.size()]);
        // Every seventh round also deletes one character, which usually leaves an incomplete
        // group.
        if (round % 7 == 0 && !text.empty()) text.erase(rng() % text.size(), 1);

        Base64Decoder decoder;
        for (std::size_t start = 0; start < text.size();) {
            // The length can be 0. The loop then feeds an empty piece without advancing and tries
            // again, so empty feeds are exercised as well.
            const std::size_t length =
                std::min<std::size_t>(rng() % (longer ? 70 : 6), text.size() - start);
            decoder.feed(std::string_view(text).substr(start, length));
            start += length;
        }
        const auto expected = reference(text);
        ASSERT_EQ(decoder.finish(), expected) << text;
        ASSERT_EQ(base64DecodeLenient(text), expected) << text;
    }
}

// The checkpoint holds "Zm9vY". After restore, "mFy" completes "Zm9vYmFy", as if the padded piece
// had never been fed.
TEST(Base64Decoder, RestoringACheckpointForgetsWhatCameAfter) {
    Base64Decoder decoder;
    decoder.feed("Zm9vY");
    const auto point = decoder.checkpoint();
    decoder.feed("mFyZm9v====");  // fails: too much padding
    decoder.restore(point);
    decoder.feed("mFy");
    EXPECT_EQ(decoder.finish(), bytes("foobar"));
    // finish() leaves it empty.
    EXPECT_EQ(decoder.finish(), Bytes{});
}

}  // namespace
