/*
 * Tests percent decoding together with the UTF-8 check it relies on: percentDecode must return no
 * value for a malformed escape or for bytes that do not form well-formed UTF-8, and decodes each
 * escape once. The second table tests isValidUtf8 directly on byte strings.
 */
#include "platform/text/percent_encoding.h"
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::text::isValidUtf8;
using platform::text::percentDecode;

// "%2525" decodes to "%25" and not to "%", since the output is not scanned again. A '%' that is
// not followed by two hex digits makes the whole text fail.
TEST(PercentDecode, DecodesEscapesAndRejectsBadOnes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Caf%C3%A9", "Café"},
        {"caf%c3%a9", "café"},  // either letter case of hex digits
        {"a%2Bb", "a+b"},
        {"a+b", "a+b"},  // a plus is not a space at this level
        {"%25", "%"},
        {"%2525", "%25"},  // one pass only
        {"plain", "plain"},
        {"", ""},
        {"100%", std::nullopt},
        {"100% sure", std::nullopt},
        {"%4", std::nullopt},
        {"%G1", std::nullopt},
        {"%FF", std::nullopt},        // not UTF-8
        {"%C3", std::nullopt},        // truncated sequence
        {"%C0%80", std::nullopt},     // overlong NUL
        {"%ED%A0%80", std::nullopt},  // surrogate
        {"%00", std::string(1, '\0')},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(percentDecode(text), expected) << text;
    }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xF0\x8F\xBF\xBF", false},  // overlong
        {"\xED\xBF\xBF", false},      // surrogate
        {"\x80", false},
        {"\xE2\x82", false},
        {"\xF5\x80\x80\x80", false},
    };
    for (const auto& [text, valid] : cases) {
        // PrintToString shows the raw bytes escaped, so a failing case is readable.
        EXPECT_EQ(isValidUtf8(text), valid) << testing::PrintToString(text);
    }
}

}  // namespace
