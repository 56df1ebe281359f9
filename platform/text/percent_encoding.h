#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// Decodes RFC 3986 percent-escapes ("%" and two hexadecimal digits stand for one byte). Gives
// nullopt when a "%" is not followed by two hexadecimal digits or the decoded bytes are not
// well-formed UTF-8. "+" is an ordinary character here.
std::optional<std::string> percentDecode(std::string_view text);

// Escapes every byte but RFC 3986's unreserved characters and the bytes in `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = {});

}  // namespace platform::text
