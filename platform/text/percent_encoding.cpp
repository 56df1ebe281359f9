/*
 * Converts between text and RFC 3986 percent-escapes. Decoding checks each escape and then the
 * UTF-8 of the whole result, while encoding writes uppercase hex for every byte it does not keep.
 */
#include "platform/text/percent_encoding.h"

#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace platform::text {

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Fewer than two characters after this "%" fail: "%4" at the end gives nullopt, while
        // "%41" gives 4*16+1 = 65, which is "A".
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hexDigitValue(text[i + 1]);
        const int lo = hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the decoded result, so "%C3" alone fails while "%C3%A9" passes.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High nibble, then low nibble: a space, 0x20, becomes "%20".
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0f]);
        }
    }
    return out;
}

}  // namespace platform::text
