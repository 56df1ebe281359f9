#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/lenient.h"

namespace platform {

// A dictionary of small values kept across runs in a property-list file. Changes are made in
// memory and reach the file on synchronize(), written whole to a temporary file and renamed into
// place. A missing or damaged file reads as empty. Safe from any thread.
class UserDefaults {
public:
    // The main bundle's domain: $HOME/Library/Preferences/<bundle identifier>.plist (the
    // executable's name when the bundle has no identifier). One object per file: a test that
    // points HOME elsewhere gets the defaults found there. Null when there is no HOME.
    static std::shared_ptr<UserDefaults> standard();

    explicit UserDefaults(std::filesystem::path file);
    const std::filesystem::path& file() const { return file_; }

    std::optional<json::Json> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Only text entries of an array; nullopt when the value is missing or not an array.
    std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
    // False when missing; numbers and "YES"/"true"-like texts count as on.
    bool boolForKey(const std::string& key) const;

    void setObject(json::Json value, const std::string& key);
    void setBool(bool value, const std::string& key);
    void removeObjectForKey(const std::string& key);

    // Writes every change through to the file; false when it could not be written.
    bool synchronize();

private:
    void loadLocked() const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable json::Json values_ = json::Json::object();
    std::uint64_t changes_ = 0;
    std::mutex writeMutex_;  // one writer at a time, so the newest values land last
    std::uint64_t written_ = 0;
};

}  // namespace platform
