/*
 * Converts between local paths and file URLs by adding or stripping the scheme and
 * percent-encoding the path, leaving '/' unescaped.
 */
#include "platform/ui/file_url.h"

#include "platform/text/percent_encoding.h"

namespace platform::ui {

namespace {
constexpr std::string_view kScheme = "file://";
}

std::string fileURLWithPath(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    // If the absolute path cannot be built, the path is used as given, so a relative path yields a
    // relative URL.
    if (ec) absolute = path;
    return std::string(kScheme) + text::percentEncode(absolute.string(), "/");
}

std::optional<std::filesystem::path> pathOfFileURL(const std::string& url) {
    if (url.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
    auto decoded = text::percentDecode(std::string_view(url).substr(kScheme.size()));
    // A failed decode, an empty path or a path with an encoded NUL is rejected; a filesystem path
    // cannot carry a NUL byte.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(*decoded);
}

}  // namespace platform::ui
