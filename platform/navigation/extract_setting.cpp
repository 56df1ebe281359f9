/*
 * Checks the environment first and uses its value as given, even when relative. Only then does it
 * ask the main bundle, and it yields nullopt when the key is missing or empty.
 */
#include "platform/navigation/extract_setting.h"

#include <cstdlib>

#include "platform/bundle/bundle.h"

namespace platform::navigation {

std::optional<std::filesystem::path> configuredExtractPath() {
    if (const char* env = std::getenv(kExtractEnvironmentVariable); env && *env)
        return std::filesystem::path(env);
    auto bundle = Bundle::main();
    auto value = bundle.stringForInfoKey(kExtractInfoKey);
    if (!value || value->empty()) return std::nullopt;
    std::filesystem::path path(*value);
    return path.is_absolute() ? path : bundle.path() / path;
}

}  // namespace platform::navigation
