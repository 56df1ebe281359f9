/*
 * Keeps settings in one property-list file that is loaded on first access and written on
 * synchronize. Reads and changes share mutex_ over the in-memory dictionary. A change counter,
 * compared with the count last written, tells synchronize whether there is anything to write.
 */
#include "platform/user_defaults/user_defaults.h"

#include <map>

#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"

namespace platform {
namespace {

std::string domainName() {
    // The identifier becomes a file name, so it is used only when non-empty and free of '/'.
    // Otherwise the executable's name is used, or "defaults" when that cannot be read.
    if (auto identifier = Bundle::main().identifier(); identifier && !identifier->empty() &&
                                                       identifier->find('/') == std::string::npos)
        return *identifier;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("defaults") : exe.filename().string();
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    auto directory = paths::preferencesDirectory();
    if (!directory) return nullptr;
    auto file = *directory / (domainName() + ".plist");
    // Never destroyed: a crash handler may still synchronise while static objects go.
    static auto* mutex = new std::mutex;
    static auto* byFile = new std::map<std::filesystem::path, std::shared_ptr<UserDefaults>>;
    std::lock_guard lock(*mutex);
    // Keyed by the full path, so the same domain under another preferences directory gets its own
    // object.
    auto& defaults = (*byFile)[file];
    if (!defaults) defaults = std::make_shared<UserDefaults>(file);
    return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

void UserDefaults::loadLocked() const {
    if (loaded_) return;
    // Marked loaded before reading, so a missing or damaged file is not read again. A result that
    // is not an object leaves the dictionary empty.
    loaded_ = true;
    auto stored = plist::readFile(file_);
    if (stored && stored->is_object()) values_ = std::move(*stored);
}

std::optional<json::Json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(
    const std::string& key) const {
    auto value = objectForKey(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    // Entries that are not text are skipped: ["a", 1, "b"] gives {"a", "b"}.
    for (const auto& entry : *value)
        if (entry.is_string()) texts.push_back(entry.get<std::string>());
    return texts;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) {
        auto text = value->get<std::string>();
        // Only the first character counts: "Yes" and "10" are on, while "0", "no" and "-1" are
        // off.
        return !text.empty() && std::string("YyTt123456789").find(text.front()) != std::string::npos;
    }
    return false;
}

void UserDefaults::setObject(json::Json value, const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    values_[key] = std::move(value);
    // Every set is counted, even one that stores an equal value, so synchronize will write.
    ++changes_;
}

void UserDefaults::setBool(bool value, const std::string& key) { setObject(value, key); }

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (values_.erase(key) > 0) ++changes_;
}

bool UserDefaults::synchronize() {
    std::lock_guard writing(writeMutex_);
    json::Json snapshot;
    std::uint64_t changes = 0;
    {
        std::lock_guard lock(mutex_);
        // Nothing has changed since the last successful write, so this succeeds without touching
        // the file.
        if (changes_ == written_) return true;
        snapshot = values_;
        changes = changes_;
    }
    // Written outside mutex_, so readers and setters are not held up during file I/O.
    if (!plist::writeFile(file_, snapshot)) return false;
    // Records the count captured with the snapshot. A change made during the write, for example 5
    // becoming 6, leaves 6 against 5, so the next call writes again.
    written_ = changes;
    return true;
}

}  // namespace platform
