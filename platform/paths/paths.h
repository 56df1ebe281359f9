#pragma once

#include <filesystem>
#include <optional>

// The user's directories, all under $HOME as on the mobile platform: a test isolates itself by
// pointing HOME elsewhere.
namespace platform::paths {

std::optional<std::filesystem::path> home();
std::optional<std::filesystem::path> documentsDirectory();
std::optional<std::filesystem::path> applicationSupportDirectory();
std::optional<std::filesystem::path> preferencesDirectory();

}  // namespace platform::paths
