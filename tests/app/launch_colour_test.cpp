#include "app_delegate/launch_colour.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(LaunchColour, ScansTheColourNumber) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"#1A2B3C", 0x1A2B3C},
        {"1A2B3C", 0x1A2B3C},
        {"##1A2B3C", 0x1A2B3C},
        {"#1A#2B3C", 0x1A2B3C},       // every "#" goes, wherever it stands
        {"1a2b3c", 0x1A2B3C},
        {"#FF1A2B3C", 0xFF1A2B3C},    // eight digits still fit
        {"#FFFFFFFFF", 0xFFFFFFFF},   // nine digits saturate
        {"#123456789ABC", 0xFFFFFFFF},
        {"#000000001A2B3C", 0x1A2B3C},  // leading zeros are no overflow
        {"+1A2B3C", 0x1A2B3C},        // symbols before the number are skipped
        {"$1A2B3C", 0x1A2B3C},
        {"+$^1A2B3C", 0x1A2B3C},
        {"\xE2\x82\xAC" "1A2B3C", 0x1A2B3C},  // a currency sign beyond ASCII
        {"0x1A2B3C", 0x1A2B3C},
        {"#0X1A2B3C", 0x1A2B3C},
        {"0x", 0},                    // "0" then a letter that ends the number
        {"1A2B3CZZ", 0x1A2B3C},       // digits up to the first non-digit
        {" 1A2B3C", std::nullopt},    // white space is not skipped
        {"-1A2B3C", std::nullopt},    // "-" is punctuation, not a symbol
        {"", std::nullopt},
        {"#", std::nullopt},
        {"red", std::nullopt},
        {"\xFF\xFE", std::nullopt},   // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanLaunchColour(c.text), c.number);
    }
}

TEST(LaunchColour, ColourUsesTheLow24BitsWithOpaqueAlpha) {
    struct Case {
        std::uint32_t rgb;
        platform::ui::Color colour;
    };
    const Case cases[] = {
        {0x1A2B3C, {26 / 255.0f, 43 / 255.0f, 60 / 255.0f, 1}},
        {0xFF1A2B3C, {26 / 255.0f, 43 / 255.0f, 60 / 255.0f, 1}},
        {0xFFFFFFFF, {1, 1, 1, 1}},
        {0, {0, 0, 0, 1}},
        {kDefaultLaunchColour, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgb);
        EXPECT_EQ(colourFromRGB(c.rgb), c.colour);
    }
}

}  // namespace
