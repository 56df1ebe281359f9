#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Every piece is kept, empty ones included: "a,,b" gives "a", "" and "b"; "" gives one "".
// Nothing is trimmed.
inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) break;
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

}  // namespace platform::text
