/*
 * Two steps that run in sequence: scanLaunchColour pulls a saturated hexadecimal number out of
 * free text, and colourFromRGB maps its low 24 bits to an opaque colour.
 */
#include "app_delegate/launch_colour.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <string>

#include "platform/text/hex.h"

namespace {

// True for the math, currency, modifier and other symbol categories, read from the character's
// general-category mask.
bool isSymbol(UChar32 c) {
    auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_SM_MASK | U_GC_SC_MASK | U_GC_SK_MASK | U_GC_SO_MASK)) != 0;
}

}  // namespace

std::optional<std::uint32_t> scanLaunchColour(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (char c : input)
        if (c != '#') text.push_back(c);

    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    int32_t pos = 0;
    while (pos < length) {
        int32_t next = pos;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Ill-formed UTF-8 gives a negative code point and ends the skip, like any non-symbol.
        if (c < 0 || !isSymbol(c)) break;
        pos = next;
    }

    std::size_t i = static_cast<std::size_t>(pos);
    // The prefix is taken only when a hex digit follows, so a bare "0x" parses its "0" and gives
    // 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        platform::text::hexDigitValue(text[i + 2]) >= 0)
        i += 2;

    std::uint64_t value = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        int digit = platform::text::hexDigitValue(text[i]);
        if (digit < 0) break;
        any = true;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Clamping to one past the maximum keeps the next step below 2^37, so it cannot wrap. Nine
        // digits such as "123456789" return 0xFFFFFFFF.
        if (value > std::numeric_limits<std::uint32_t>::max())
            value = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1;  // stays too big
    }
    if (!any) return std::nullopt;
    if (value > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

// E.g. 0xFF8800 gives red 1, green 136/255 and blue 0.
platform::ui::Color colourFromRGB(std::uint32_t rgb) {
    return platform::ui::Color{static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                               static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                               static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}
