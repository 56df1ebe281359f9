#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json/lenient.h"

// Property lists (XML or binary) as JSON values: dictionaries, arrays, strings, integers, reals and
// booleans keep their types; dates become seconds since 1970 and data becomes base64 text.
namespace platform::plist {

inline constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;

std::optional<json::Json> parse(std::string_view bytes);
std::optional<json::Json> readFile(const std::filesystem::path& path);
// Writes value as an XML property list, atomically (temporary file, then rename).
bool writeFile(const std::filesystem::path& path, const json::Json& value);

}  // namespace platform::plist
