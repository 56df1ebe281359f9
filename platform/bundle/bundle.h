#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/json/lenient.h"

namespace platform {

// A bundle: a directory with an Info.plist. The main bundle is the directory that holds the running
// executable; frameworks are the "*.framework" folders under its "Frameworks" folder.
class Bundle {
public:
    static Bundle main();
    // Points the main bundle elsewhere (tests, tools); an empty path restores the default.
    static void setMainBundlePath(const std::filesystem::path& path);
    // The main bundle, one of its frameworks, or the bundle holding the loaded object `symbol`
    // belongs to, whichever has this CFBundleIdentifier.
    static std::optional<Bundle> withIdentifier(const std::string& identifier,
                                                const void* symbol = nullptr);

    explicit Bundle(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    // The Info.plist dictionary; nullopt when the file is missing or not a dictionary.
    std::optional<json::Json> infoDictionary() const;
    std::optional<std::string> identifier() const;
    std::optional<std::string> stringForInfoKey(const std::string& key) const;
    // Path of a resource "name.ext" in the bundle, when it exists; never a file outside it.
    std::optional<std::filesystem::path> pathForResource(const std::string& name,
                                                         const std::string& extension) const;

private:
    std::filesystem::path path_;
};

}  // namespace platform
