/*
 * Encodes bytes as padded base64 and decodes it two ways. base64DecodeStrict rejects any character
 * outside the alphabet, while Base64Decoder skips such characters and takes its text in pieces;
 * base64DecodeLenient is the decoder used on one piece. Between feed() calls the decoder holds the
 * decoded bytes, up to three letters of an unfinished group and a count of "=". finish() flushes
 * the partial group, checks that letters and padding make whole groups, and resets the decoder.
 */
#include "platform/text/base64.h"

#include <algorithm>

namespace platform::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet by ranges: 'T' gives 19, 'e' gives 30 and '9' gives 61. Anything else gives
// -1, "=" included.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// sextet() as a table: -1 outside the alphabet, -2 for "=".
struct SextetTable {
    std::int8_t value[256];
    // Every byte starts at -1, so any char cast to unsigned char finds an entry; the alphabet
    // letters then get their index.
    constexpr SextetTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
        value[static_cast<unsigned char>('=')] = -2;
    }
};
constexpr SextetTable kSextets;

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Each started group of three bytes becomes four characters, so 5 bytes reserve (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two leftover bytes are zero-filled to a group and padded. For "Ma" (0x4D 0x61), v is
    // 0x4D6100 with indices 19, 22 and 4, giving "TWE=". A single leftover byte gives two letters
    // and "==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text) {
    // Strict text has no skipped characters, so its length must already be a multiple of four; ""
    // passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::size_t dataChars = text.size() - padding;
    std::vector<std::uint8_t> out;
    out.reserve(dataChars / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    // Each letter adds six bits, and whenever eight or more are pending the top eight become a
    // byte. Bits left at the end are dropped: "QQ==" has 12 data bits, giving one byte 0x41 and
    // discarding four.
    for (std::size_t i = 0; i < dataChars; ++i) {
        const int v = sextet(text[i]);
        if (v < 0) return std::nullopt;  // also a third "=" or one in the middle
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64DecodeLenient(std::string_view text) {
    Base64Decoder decoder;
    decoder.feed(text);
    return decoder.finish();
}

void Base64Decoder::feed(std::string_view text) {
    // A failed decoder ignores further input until finish() reports the failure and resets it.
    if (failed_) return;
    const std::size_t before = bytes_.size();
    // This is an upper bound on the new bytes: every four letters, carried ones counted, give
    // three, and skipped characters give none. The vector is sized to it up front so that out can
    // write through a raw pointer, then it is shrunk to what was written.
    const std::size_t most = (text.size() + carried_) / 4 * 3;
    if (before + most > bytes_.capacity())
        bytes_.reserve(std::max(before + most, bytes_.capacity() * 2));
    bytes_.resize(before + most);
    std::uint8_t* out = bytes_.data() + before;
    std::uint32_t group = 0;
    int letters = carried_;
    for (int i = 0; i < letters; ++i)
        group = (group << 6) | static_cast<std::uint32_t>(kSextets.value[static_cast<unsigned char>(carry_[i])]);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        // The fast path runs only on a group boundary with no "=" seen. It stops at the first
        // group holding a skipped character or "=", and that group is then taken letter by letter.
        if (letters == 0 && !padding_) {
            // Whole groups of four letters, the usual text, without the steps per letter.
            while (end - p >= 4) {
                const int a = kSextets.value[static_cast<unsigned char>(p[0])];
                const int b = kSextets.value[static_cast<unsigned char>(p[1])];
                const int c = kSextets.value[static_cast<unsigned char>(p[2])];
                const int d = kSextets.value[static_cast<unsigned char>(p[3])];
                // Table entries outside the alphabet are -1 or -2, so the OR is negative when any
                // of the four is.
                if ((a | b | c | d) < 0) break;
                const auto whole = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
                out[0] = static_cast<std::uint8_t>(whole >> 16);
                out[1] = static_cast<std::uint8_t>(whole >> 8);
                out[2] = static_cast<std::uint8_t>(whole);
                out += 3;
                p += 4;
            }
            if (p == end) break;
        }
        const int v = kSextets.value[static_cast<unsigned char>(*p++)];
        if (v >= 0) {
            if (padding_) {  // "=" only at the very end
                failed_ = true;
                break;
            }
            group = (group << 6) | static_cast<std::uint32_t>(v);
            if (++letters == 4) {
                out[0] = static_cast<std::uint8_t>(group >> 16);
                out[1] = static_cast<std::uint8_t>(group >> 8);
                out[2] = static_cast<std::uint8_t>(group);
                out += 3;
                group = 0;
                letters = 0;
            }
        } else if (v == -2 && ++padding_ > 2) {
            failed_ = true;
            break;
        }
    }
    bytes_.resize(static_cast<std::size_t>(out - bytes_.data()));
    if (failed_) return;
    // Stores the unfinished group back as letters, lowest six bits last. With two letters pending,
    // carry_[1] gets group & 63 and carry_[0] gets the six bits above it.
    carried_ = static_cast<std::uint8_t>(letters);
    for (int i = letters - 1; i >= 0; --i) {
        carry_[i] = kAlphabet[group & 63];
        group >>= 6;
    }
}

Base64Decoder::Checkpoint Base64Decoder::checkpoint() const {
    Checkpoint point;
    point.bytes = bytes_.size();
    std::copy(std::begin(carry_), std::end(carry_), point.carry);
    point.carried = carried_;
    point.padding = padding_;
    point.failed = failed_;
    return point;
}

void Base64Decoder::restore(const Checkpoint& point) {
    // This only shrinks: bytes decoded after the checkpoint are dropped, and bytes_ is never grown
    // here.
    if (point.bytes < bytes_.size()) bytes_.resize(point.bytes);
    std::copy(std::begin(point.carry), std::end(point.carry), carry_);
    carried_ = point.carried;
    padding_ = point.padding;
    failed_ = point.failed;
}

std::optional<std::vector<std::uint8_t>> Base64Decoder::finish() {
    std::optional<std::vector<std::uint8_t>> result;
    // Valid: the letters and "=" together make whole groups, with at most two "=" at the end.
    if (!failed_ && (carried_ + padding_) % 4 == 0) {
        // carried_ can only be 0, 2 or 3 here, since 1 would need three "=". Two letters give one
        // byte and three give two. For "QQ==", the carried Q,Q make group 16<<6|16 = 1040, which
        // shifted by 12 is 0x410000, so the byte is 0x41.
        if (carried_ >= 2) {
            std::uint32_t group = 0;
            for (int i = 0; i < carried_; ++i)
                group = (group << 6) | static_cast<std::uint32_t>(kSextets.value[static_cast<unsigned char>(carry_[i])]);
            group <<= 6 * (4 - carried_);
            bytes_.push_back(static_cast<std::uint8_t>(group >> 16));
            if (carried_ == 3) bytes_.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        result = std::move(bytes_);
    }
    *this = Base64Decoder();
    return result;
}

}  // namespace platform::text
