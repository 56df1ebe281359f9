/*
 * Turns data-channel chunk messages into ChunkMessage records and builds the outgoing ones. parse
 * first tries EnvelopeReader, a single forward scan over the bytes that fills the message directly
 * and keeps the chunk as a view into the input when it has no escapes. On any shape it does not
 * handle, it returns false and parseDocument reads the same bytes with the lenient JSON library.
 * messagesForPart cuts a payload into numbered slices that end on UTF-8 character starts, and
 * statisticsMessage wraps a statistics dictionary as the chunk of a single message.
 */
#include "transfer/chunk_message.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Visitor/tour_statistics.h"
#include "platform/json/lenient.h"

namespace visitor {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Character classes inside a JSON string.
enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kMultiByte };
// A byte-to-class table built at compile time, so readString classifies each byte with one lookup.
struct StringClasses {
    std::uint8_t value[256];
    constexpr StringClasses() : value() {
        for (int c = 0; c < 256; ++c) value[c] = c < 0x20 ? kControl : c < 0x80 ? kPlain : kMultiByte;
        value[static_cast<unsigned char>('"')] = kQuote;
        value[static_cast<unsigned char>('\\')] = kBackslash;
    }
};
constexpr StringClasses kClasses;

// Reads the usual chunk message in one pass: an object whose keys need no unescaping, whose
// "name" and "chunk" are strings, "index" and "total" plain integers, and whose other values are
// strings, plain integers or literals, each key at most once. Anything else makes it give up,
// and the full JSON reader decides; what it accepts it reads exactly as that reader would.
class EnvelopeReader {
public:
    explicit EnvelopeReader(std::string_view bytes)
        : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // Works on the `seen` flags and the caller's message; a false return may leave the message
    // partly filled, which parse discards.
    bool read(ChunkMessage& message) {
        skipSpace();
        if (!take('{')) return false;
        skipSpace();
        bool seen[4] = {};
        if (!take('}')) {
            for (;;) {
                std::string_view key;
                std::string escapedKey;
                bool escaped = false;
                // A key with escapes gives up, because matching its raw text against the four
                // names would miss an escaped spelling of one of them.
                if (!readString(key, escapedKey, escaped) || escaped) return false;
                skipSpace();
                if (!take(':')) return false;
                skipSpace();
                // which is 0 for name, 1 for index, 2 for total, 3 for chunk and -1 for any other
                // key; readValue uses it to pick the field.
                const int which = key == "name" ? 0 : key == "index" ? 1 : key == "total" ? 2
                                  : key == "chunk" ? 3 : -1;
                // std::exchange returns the old flag, so the second appearance of a known key
                // gives up and the full reader decides which one counts.
                if (which >= 0 && std::exchange(seen[which], true)) return false;
                if (!readValue(which, message)) return false;
                skipSpace();
                if (take(',')) {
                    skipSpace();
                    continue;
                }
                if (take('}')) break;
                return false;
            }
        }
        skipSpace();
        // Any text other than whitespace after the closing brace gives up.
        return p_ == end_;
    }

private:
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool readValue(int which, ChunkMessage& message) {
        if (p_ == end_) return false;
        if (*p_ == '"') {
            // A string in index or total gives up, so the full reader decides what a mistyped
            // number means.
            if (which == 1 || which == 2) return false;
            std::string_view view;
            std::string owned;
            bool escaped = false;
            if (!readString(view, owned, escaped)) return false;
            if (which == 0) {
                message.name = escaped ? std::move(owned) : std::string(view);
            } else if (which == 3) {
                if (escaped) {
                    message.unescaped = std::make_unique<std::string>(std::move(owned));
                    // The view points into the heap string owned by the unique_ptr, so it stays
                    // valid when the message is moved.
                    message.chunk = *message.unescaped;
                } else {
                    // The view points into the caller's bytes, which must outlive the message.
                    message.chunk = view;
                }
            }
            return true;
        }
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
            std::int64_t value = 0;
            if (!readInteger(value) || which == 0 || which == 3) return false;
            if (which == 1) message.index = value;
            if (which == 2) message.total = value;
            return true;
        }
        // A known key holding a literal gives up. For other keys, anything that is not a literal,
        // such as an object, an array or a fraction, also ends in failure.
        if (which >= 0) return false;
        for (std::string_view literal : {"true", "false", "null"}) {
            if (static_cast<std::size_t>(end_ - p_) >= literal.size() &&
                std::string_view(p_, literal.size()) == literal) {
                p_ += literal.size();
                return true;
            }
        }
        return false;
    }

    // A plain integer: "-"?, then "0" or a digit 1-9 and at most 17 more digits, then no fraction
    // or exponent.
    bool readInteger(std::int64_t& value) {
        const bool negative = take('-');
        const char* first = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            // Allows at most 18 digits. The largest, 999999999999999999, is below 2^63, so `value`
            // cannot overflow.
            if (p_ - first == 18) return false;
            value = value * 10 + (*p_ - '0');
            ++p_;
        }
        // Covers "-" with no digits after it, and leading zeros such as "012". "-0" passes and
        // reads as 0.
        if (p_ == first || (*first == '0' && p_ - first > 1)) return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        if (negative) value = -value;
        return true;
    }

    // p_ at the opening quote. The text is a view into the bytes unless it has escapes; then it
    // is unescaped into `owned` and `escaped` is set. Gives up on unicode escapes, control
    // characters and ill-formed UTF-8.
    bool readString(std::string_view& view, std::string& owned, bool& escaped) {
        if (!take('"')) return false;
        const char* runStart = p_;
        for (;;) {
            skipPlainWords();
            while (p_ != end_ && kClasses.value[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
            if (p_ == end_) return false;
            switch (kClasses.value[static_cast<unsigned char>(*p_)]) {
                case kQuote:
                    if (escaped) {
                        owned.append(runStart, p_);
                    } else {
                        view = std::string_view(runStart, static_cast<std::size_t>(p_ - runStart));
                    }
                    ++p_;
                    return true;
                case kBackslash: {
                    if (!escaped) {
                        escaped = true;
                        // Unescaped text is never longer than the rest of the input, so this
                        // reserve keeps `owned` from reallocating.
                        owned.reserve(static_cast<std::size_t>(end_ - runStart));
                    }
                    owned.append(runStart, p_);
                    // A backslash as the last byte gives up.
                    if (++p_ == end_) return false;
                    char c = 0;
                    switch (*p_) {
                        case '"': c = '"'; break;
                        case '\\': c = '\\'; break;
                        case '/': c = '/'; break;
                        case 'b': c = '\b'; break;
                        case 'f': c = '\f'; break;
                        case 'n': c = '\n'; break;
                        case 'r': c = '\r'; break;
                        case 't': c = '\t'; break;
                        default: return false;  // unicode escapes and anything invalid
                    }
                    owned.push_back(c);
                    // The next run of copied text begins after the escape's second character.
                    runStart = ++p_;
                    break;
                }
                case kMultiByte:
                    if (!skipUtf8()) return false;
                    break;
                default:
                    return false;  // a control character
            }
        }
    }

    // Skips eight bytes at a time while none of them is a quote, a backslash, a control character
    // or part of a multi-byte character: a chunk of base64 text goes by in a few steps.
    void skipPlainWords() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHigh = 0x8080808080808080ull;
        auto hasByte = [](std::uint64_t word, unsigned char c) {
            const std::uint64_t x = word ^ (kOnes * c);
            return ((x - kOnes) & ~x & kHigh) != 0;
        };
        while (end_ - p_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p_, sizeof word);
            // Sets a high bit for some byte below 0x20. Any such flag, any set high bit, a quote
            // or a backslash stops the skip; the byte loop then classifies that word exactly.
            const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
            if (control || (word & kHigh) || hasByte(word, '"') || hasByte(word, '\\')) return;
            p_ += 8;
        }
    }

    // One well-formed UTF-8 character of two to four bytes.
    bool skipUtf8() {
        const auto byte = [this](std::ptrdiff_t i) {
            // Past the end this reads 0, which fails every continuation range, so a truncated
            // character gives up without reading beyond end_.
            return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
        };
        const unsigned lead = byte(0);
        auto in = [](unsigned b, unsigned low, unsigned high) { return b >= low && b <= high; };
        int length = 0;
        // These lead ranges reject overlong forms (C0, C1, E0 followed by a byte below A0, F0
        // followed by a byte below 90), surrogates (ED followed by a byte above 9F) and anything
        // above U+10FFFF (F4 followed by a byte above 8F, and F5 to FF). For example, E0 80 80
        // gives up.
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (lead == 0xE0) {
            length = in(byte(1), 0xA0, 0xBF) ? 3 : 0;
        } else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) {
            length = 3;
        } else if (lead == 0xED) {
            length = in(byte(1), 0x80, 0x9F) ? 3 : 0;
        } else if (lead == 0xF0) {
            length = in(byte(1), 0x90, 0xBF) ? 4 : 0;
        } else if (in(lead, 0xF1, 0xF3)) {
            length = 4;
        } else if (lead == 0xF4) {
            length = in(byte(1), 0x80, 0x8F) ? 4 : 0;
        }
        if (length == 0) return false;
        for (int i = 1; i < length; ++i)
            if (!in(byte(i), 0x80, 0xBF)) return false;
        p_ += length;
        return true;
    }

    const char* p_;
    const char* const end_;
};

}  // namespace

ChunkMessage ChunkMessage::parse(std::string_view bytes) {
    ChunkMessage message;
    if (EnvelopeReader(bytes).read(message)) return message;
    // Starts again from an empty message, so nothing the fast reader filled before giving up
    // survives.
    return parseDocument(bytes);
}

ChunkMessage ChunkMessage::parseDocument(std::string_view bytes) {
    namespace j = platform::json;
    ChunkMessage message;
    auto json = j::parseObject(bytes);
    // Input that is not an object yields the default message, with every key missing.
    if (!json) return message;
    message.name = j::string(*json, "name");
    message.total = j::int64(*json, "total");
    if (auto* index = j::find(*json, "index"); index && index->is_number())
        message.index = j::int64(*json, "index");
    if (auto chunk = j::optionalString(*json, "chunk")) {
        // The full reader always yields an owned copy, so the chunk here points into `unescaped`.
        message.unescaped = std::make_unique<std::string>(std::move(*chunk));
        message.chunk = *message.unescaped;
    }
    return message;
}

std::vector<std::string> ChunkMessage::messagesForPart(const std::string& name,
                                                       std::string_view payload) {
    std::vector<std::string_view> slices;
    // An empty payload makes no slices and so no messages.
    for (std::size_t start = 0; start < payload.size();) {
        std::size_t end = std::min(start + kSliceSize, payload.size());
        if (end < payload.size()) {
            // Back off to the start of a character; stray continuation bytes are cut as they are.
            std::size_t cut = end;
            while (cut > start && end - cut < 3 && isContinuationByte(payload[cut])) --cut;
            // Example: a three-byte character at 16383..16385 makes cut step from 16384 to the
            // lead byte at 16383, so slice 0 ends there and the character opens slice 1. A
            // four-byte character goes back at most three steps. A longer run of stray
            // continuation bytes leaves the cut at kSliceSize.
            if (cut > start && !isContinuationByte(payload[cut])) end = cut;
        }
        slices.push_back(payload.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> messages;
    messages.reserve(slices.size());
    // total is the slice count, so every message of a part announces the same number.
    const auto total = static_cast<std::int64_t>(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        platform::json::Json message = {{"name", name},
                                        {"index", static_cast<std::int64_t>(i)},
                                        {"total", total},
                                        {"chunk", std::string(slices[i])}};
        messages.push_back(platform::json::dump(message));
    }
    return messages;
}

std::string ChunkMessage::statisticsMessage(const TourStatistics& statistics) {
    // The statistics message has no index or total. The dictionary travels as JSON text inside the
    // chunk string.
    platform::json::Json message = {{"name", kStatisticsName},
                                    {"chunk", platform::json::dump(statistics.toDict())}};
    return platform::json::dump(message);
}

}  // namespace visitor
