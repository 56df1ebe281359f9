#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 with the standard alphabet of RFC 4648. Both readings require padded text (a length that
// is a multiple of four once skipped characters are gone) with "=" only at the end.
namespace platform::text {

// Padded, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Skips every character outside the alphabet and "=" first (line breaks, spaces, anything else),
// then decodes what is left. nullopt when that is not valid base64.
std::optional<std::vector<std::uint8_t>> base64DecodeLenient(std::string_view text);

// Any character outside the alphabet, a space or line break included, makes the text invalid.
std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text);

}  // namespace platform::text
