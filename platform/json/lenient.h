#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Lenient JSON access: a missing key, a key looked up in a value that is not an object, or a value
// of another type reads as the default ("", 0, false, empty list). Nothing here throws.
namespace platform::json {

using Json = nlohmann::json;

// Largest nesting depth accepted from outside; deeper documents are rejected.
inline constexpr int kMaxDepth = 256;

enum class ParseError {
    Invalid,  // not JSON text (or invalid UTF-8)
    TooDeep,  // valid JSON, nested deeper than kMaxDepth
};

// Parses bytes as JSON; invalid text, invalid UTF-8 or nesting deeper than kMaxDepth gives nullopt,
// and `why` (when given) says which.
std::optional<Json> parse(std::string_view text, ParseError* why = nullptr);
// Like parse(), but only an object is accepted.
std::optional<Json> parseObject(std::string_view text);
// Compact UTF-8 serialisation; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Json& value);

const Json* find(const Json& object, std::string_view key);
std::string string(const Json& object, std::string_view key);
std::int32_t int32(const Json& object, std::string_view key);
std::int64_t int64(const Json& object, std::string_view key);
double number(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
// The value under key when it is an object (else an empty object).
Json object(const Json& object, std::string_view key);
// The value under key when it is an array (else an empty array).
Json array(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);

// The presence test: the key is there with a value other than null.
bool has(const Json& object, std::string_view key);
// The value under key, or null when it is missing; no copy is made, so nested records read their
// own keys from it by the same rules.
const Json& member(const Json& object, std::string_view key);

}  // namespace platform::json
