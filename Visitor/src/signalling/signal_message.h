#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/lenient.h"

namespace visitor {

// One signalling datagram: a gzip container of one compact JSON object with a "type".
namespace signal_message {

// Content larger than this is dropped without being expanded further: a description longer than
// 64 KiB is refused by the WebRTC stack anyway, and its JSON escapes add little.
inline constexpr std::size_t kMaxContent = 96 * 1024;
// A signalling message is one flat object; deeper content is dropped at the first bracket past
// this depth, before anything is built.
inline constexpr int kMaxDepth = 8;

enum class Type { Init, Offer, Answer, Candidate, Start, Stop };

struct Received {
    Type type;
    platform::json::Json body;
};

// Builds the datagram for a JSON object; nullopt when compression fails.
std::optional<std::string> encode(const platform::json::Json& message);
// Decodes a datagram; nullopt when it is not one valid gzip container of a JSON object whose
// "type" is one of the known words (exact, case-sensitive). Its cost is bounded by kMaxContent
// and kMaxDepth whatever the datagram holds.
std::optional<Received> decode(std::string_view datagram);

}  // namespace signal_message
}  // namespace visitor
