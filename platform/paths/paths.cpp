/*
 * Builds the user's directory paths from HOME without touching the disk. Nothing is created or
 * checked for existence.
 */
#include "platform/paths/paths.h"

#include <cstdlib>

namespace platform::paths {

std::optional<std::filesystem::path> home() {
    const char* h = std::getenv("HOME");
    // An unset or empty HOME yields nullopt, and each directory function passes that nullopt on.
    if (!h || !*h) return std::nullopt;
    return std::filesystem::path(h);
}

std::optional<std::filesystem::path> documentsDirectory() {
    auto h = home();
    if (!h) return std::nullopt;
    return *h / "Documents";
}

std::optional<std::filesystem::path> applicationSupportDirectory() {
    auto h = home();
    if (!h) return std::nullopt;
    return *h / "Library" / "Application Support";
}

std::optional<std::filesystem::path> preferencesDirectory() {
    auto h = home();
    if (!h) return std::nullopt;
    return *h / "Library" / "Preferences";
}

}  // namespace platform::paths
