/*
 * Builds media addresses through two factories only. One turns a filesystem path into an absolute,
 * normalised file address. The other accepts text only when it is a bounded, valid file, http or
 * https URI. Both record whether the result is a file address.
 */
#include "platform/media/url.h"

#include <glib.h>

#include <algorithm>

namespace platform::media {

namespace {
constexpr std::size_t kMaxAddressLength = 8192;
}

Url Url::fileUrlWithPath(const std::filesystem::path& path) {
    auto absolute = std::filesystem::absolute(path).lexically_normal();
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    // g_filename_to_uri percent-escapes the path; when it returns null, the plain path is prefixed
    // with the scheme instead.
    std::string text = uri ? uri : "file://" + absolute.string();
    g_free(uri);
    return Url(std::move(text), true);
}

std::optional<Url> Url::withString(const std::string& text) {
    if (text.empty() || text.size() > kMaxAddressLength) return std::nullopt;
    // Any space, control byte or DEL rejects the text before parsing; bytes above 0x7f are not
    // rejected by this check.
    if (std::any_of(text.begin(), text.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    if (!scheme) return std::nullopt;
    std::string lower(scheme);
    g_free(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    if (lower != "file" && lower != "http" && lower != "https") return std::nullopt;
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
    return Url(text, lower == "file");
}

}  // namespace platform::media
