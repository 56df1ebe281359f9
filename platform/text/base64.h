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

// base64DecodeLenient over text that arrives in pieces: feeding the pieces in order and finishing
// gives exactly what base64DecodeLenient gives for the pieces joined. Whole groups of four are
// decoded as they arrive, so the text itself never has to be kept.
class Base64Decoder {
public:
    // Where the decoder stood after some input; restoring it forgets everything fed since.
    struct Checkpoint {
        std::size_t bytes = 0;
        char carry[3] = {};
        std::uint8_t carried = 0;
        std::uint8_t padding = 0;
        bool failed = false;
    };

    void feed(std::string_view text);
    // Room for this many decoded bytes in all.
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    Checkpoint checkpoint() const;
    void restore(const Checkpoint& checkpoint);
    // The bytes decoded so far (whole groups only; a final partial group comes with finish()).
    std::size_t size() const { return bytes_.size(); }
    // The decoded bytes, or nullopt when the text fed is not valid base64. Leaves the decoder
    // empty.
    std::optional<std::vector<std::uint8_t>> finish();

private:
    std::vector<std::uint8_t> bytes_;
    char carry_[3] = {};
    std::uint8_t carried_ = 0;  // letters of an unfinished group
    std::uint8_t padding_ = 0;  // "=" seen; only more "=" may follow
    bool failed_ = false;
};

}  // namespace platform::text
