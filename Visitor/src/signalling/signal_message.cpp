/*
 * Encodes and decodes signalling datagrams as gzip-compressed JSON. decode bounds the work by
 * expanding at most kMaxContent bytes and by scanning nesting depth before parsing, then accepts
 * only an object whose "type" matches the table exactly.
 */
#include "signalling/signal_message.h"

#include "platform/gzip/gzip.h"

namespace visitor::signal_message {
namespace {

// Whether the JSON text nests no deeper than `limit`, scanned without building anything and
// given up at the first bracket too deep. Brackets inside strings do not count.
bool nestsWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false, escaped = false;
    // For {"a":["[x"]} depth reaches 2; the "[" inside the string is skipped.
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The count rises before the check, so a ninth level with limit 8 fails at once.
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> encode(const platform::json::Json& message) {
    return platform::gzip::compress(platform::json::dump(message));
}

std::optional<Received> decode(std::string_view datagram) {
    auto text = platform::gzip::decompress(datagram, kMaxContent);
    if (!text || !nestsWithin(*text, kMaxDepth)) return std::nullopt;
    auto body = platform::json::parseObject(*text);
    if (!body) return std::nullopt;
    auto type = platform::json::string(*body, "type");
    static const std::pair<const char*, Type> kTypes[] = {
        {"init", Type::Init},           {"offer", Type::Offer}, {"answer", Type::Answer},
        {"candidate", Type::Candidate}, {"start", Type::Start}, {"stop", Type::Stop}};
    for (auto& [word, value] : kTypes) {
        // Moves the parsed object into the result, so no copy of the body is made.
        if (type == word) return Received{value, std::move(*body)};
    }
    return std::nullopt;
}

}  // namespace visitor::signal_message
