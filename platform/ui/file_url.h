#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::ui {

// "file://" URLs for local paths, as the preview items carry them.
std::string fileURLWithPath(const std::filesystem::path& path);
// The local path of a "file://" URL; nullopt for any other URL or a malformed escape.
std::optional<std::filesystem::path> pathOfFileURL(const std::string& url);

}  // namespace platform::ui
