/*
 * Walks the bytes one sequence at a time, taking each sequence's length from its lead byte and
 * bounding its second byte.
 */
#include "platform/text/utf8.h"

#include <cstddef>
#include <cstdint>

namespace platform::text {

bool isValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        // Bounds of the second byte rule out overlong forms, surrogates and values past U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        // Leads 0x80 to 0xC1 and 0xF5 and above reach the else branch: these are continuation
        // bytes, overlong two-byte leads and leads beyond U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            // For example, E0 80 80 fails and E0 A0 80 (U+0800) passes.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails.
        if (n - i < length) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace platform::text
