/*
 * Returns the marker file's path and creates the directory when it is missing. Filesystem errors
 * go into ec instead of throwing, and any of them yields no path.
 */
#include "memory_noodler/dovu_path_utilities.h"

#include <filesystem>

#include "platform/paths/paths.h"

std::optional<std::string> DovuPathUtilities::intentionalQuitPathname() {
    auto directory = platform::paths::applicationSupportDirectory();
    if (!directory) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(*directory, ec)) {
        std::filesystem::create_directories(*directory, ec);
        if (ec || !std::filesystem::is_directory(*directory, ec)) return std::nullopt;
    }
    return (*directory / "intentionalquit").string();
}
