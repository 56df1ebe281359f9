#pragma once

#include <filesystem>
#include <optional>

namespace platform::navigation {

// Where the OpenStreetMap extract for routing is: the environment variable, when set and not
// empty, else the main bundle's Info.plist key (a relative path there is taken from the bundle's
// directory). Read at each calculation.
inline constexpr const char* kExtractEnvironmentVariable = "ZEVOZID_MAP_EXTRACT";
inline constexpr const char* kExtractInfoKey = "NavigationMapExtract";

std::optional<std::filesystem::path> configuredExtractPath();

}  // namespace platform::navigation
