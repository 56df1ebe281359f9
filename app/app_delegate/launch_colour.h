#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ui/geometry.h"

// The number in a "LaunchColour" text: every "#" removed, leading Unicode symbol characters
// skipped (white space is not), an optional "0x", then the longest run of hexadecimal digits as
// an unsigned 32-bit number that saturates at the largest value. nullopt when there is no digit.
std::optional<std::uint32_t> scanLaunchColour(std::string_view text);

// Red from bits 16-23, green 8-15, blue 0-7, alpha 1; higher bits are ignored.
platform::ui::Color colourFromRGB(std::uint32_t rgb);

// Used when "LaunchColour" is missing, not text or has no number: white, like an empty screen.
inline constexpr std::uint32_t kDefaultLaunchColour = 0xFFFFFF;
