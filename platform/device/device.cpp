/*
 * Answers questions about the host: a vendor identifier kept as a plist in the preferences
 * directory, OS and kernel versions from os-release and uname, the machine name, a screen size the
 * UI layer sets, and the bundle localisation that best fits the user's languages. The identifier
 * is guarded by one mutex and published through a hard link, so concurrent first runs agree on one
 * value. The screen is a plain value behind its own mutex. Localisation collects names from the
 * main bundle's Info.plist and its .lproj folders, then matches them against the user-defaults
 * languages, then the locale environment variables.
 */
#include "platform/device/device.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/user_defaults/user_defaults.h"

namespace platform::device {
namespace {

constexpr const char* kVendorFile = "com.rerozurez.identifierForVendor.plist";
constexpr const char* kVendorKey = "identifierForVendor";

std::mutex gVendorMutex;
std::mutex gScreenMutex;
Screen gScreen;

std::optional<std::string> readVendorIdentifier(const std::filesystem::path& file) {
    auto dict = plist::readFile(file);
    if (!dict) return std::nullopt;
    auto text = json::optionalString(*dict, kVendorKey);
    uuid_t uuid;
    // Only a 36-character text that uuid_parse accepts counts; anything else is treated as absent,
    // and a fresh identifier is then made.
    if (!text || text->size() != 36 || uuid_parse(text->c_str(), uuid) != 0) return std::nullopt;
    char upper[37];
    // Re-rendering normalises case, so a stored lower-case UUID comes back upper-case.
    uuid_unparse_upper(uuid, upper);
    return std::string(upper);
}

utsname systemInformation() {
    utsname info{};
    // A failed uname leaves every field empty, so machine() gives "" and the kernel version reads
    // 0.0.0.
    if (::uname(&info) != 0) info = utsname{};
    return info;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// "de_DE.UTF-8@euro" -> "de-de"; "C" and "POSIX" say nothing about a language.
std::optional<std::string> languageTag(std::string locale) {
    // find_first_of returns npos when neither character is present, and substr(0, npos) then keeps
    // the whole string.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return lower(locale);
}

// The languages chosen for this application, as they were when this run first asked: a choice
// made while running applies from the next start.
std::vector<std::string> chosenLanguages() {
    auto defaults = UserDefaults::standard();
    if (!defaults) return {};
    static std::mutex mutex;
    // Allocated and never freed, so the cache outlives static destruction; it is keyed by the
    // defaults file, so each file keeps its own first answer.
    static auto* firstSeen = new std::map<std::filesystem::path, std::vector<std::string>>;
    {
        std::lock_guard lock(mutex);
        auto it = firstSeen->find(defaults->file());
        if (it != firstSeen->end()) return it->second;
    }
    // Read outside the lock. If two threads race, emplace keeps the entry inserted first, and both
    // callers return that entry.
    auto chosen = defaults->stringArrayForKey("AppleLanguages").value_or(std::vector<std::string>{});
    std::lock_guard lock(mutex);
    return firstSeen->emplace(defaults->file(), std::move(chosen)).first->second;
}

// The languages chosen for this application come before the environment's.
std::vector<std::string> userLanguages() {
    std::vector<std::string> languages;
    for (const auto& chosen : chosenLanguages())
        if (auto tag = languageTag(chosen)) languages.push_back(*tag);
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string text = list;
        std::size_t start = 0;
        // "<=" visits the last segment too. For "de:fr" the segments are "de" and "fr"; for "de:"
        // the trailing empty segment is dropped by languageTag.
        while (start <= text.size()) {
            auto end = std::min(text.find(':', start), text.size());
            if (auto tag = languageTag(text.substr(start, end - start))) languages.push_back(*tag);
            start = end + 1;
        }
    }
    // Only the first variable that is set and non-empty is used, so an LC_ALL of "C" ends the
    // search and adds no language.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            if (auto tag = languageTag(value)) languages.push_back(*tag);
            break;
        }
    }
    return languages;
}

}  // namespace

std::optional<std::string> identifierForVendor() {
    std::lock_guard lock(gVendorMutex);
    auto directory = paths::preferencesDirectory();
    if (!directory) return std::nullopt;
    const auto file = *directory / kVendorFile;
    // A valid stored identifier is returned without writing anything.
    if (auto existing = readVendorIdentifier(file)) return existing;

    std::error_code ec;
    std::filesystem::create_directories(*directory, ec);
    if (ec) return std::nullopt;
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    const json::Json value = {{kVendorKey, text}};

    // Publish with link(): of two processes starting at once, exactly one identifier wins.
    const auto temporary = *directory / (std::string(".") + text + ".plist");
    if (!plist::writeFile(temporary, value)) return std::nullopt;
    // link fails with EEXIST rather than overwrite an existing file; errno is saved before remove
    // can change it.
    int linked = ::link(temporary.c_str(), file.c_str());
    int error = errno;
    // The temporary name goes either way; after a successful link, the identifier stays reachable
    // through file.
    std::filesystem::remove(temporary, ec);
    if (linked == 0) return std::string(text);
    if (error == EEXIST) {
        // Another process linked first, so its identifier is read back; if that read fails, the
        // file is rewritten below.
        if (auto existing = readVendorIdentifier(file)) return existing;
    }
    // A damaged file, or a file system without hard links: replace it as a whole.
    if (!plist::writeFile(file, value)) return std::nullopt;
    // Reads back what is on disk instead of returning text.
    return readVendorIdentifier(file);
}

std::string systemVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            // The 11 skips "VERSION_ID=". Quotes are stripped only when both ends match:
            // VERSION_ID="12" gives 12.
            if (!line.starts_with("VERSION_ID=")) continue;
            auto value = line.substr(11);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // An empty value keeps searching the rest of the file, then the next path.
            if (!value.empty()) return value;
        }
    }
    auto info = systemInformation();
    // strnlen bounds the length in case the field fills its array without a terminator.
    return std::string(info.release, strnlen(info.release, sizeof info.release));
}

OperatingSystemVersion operatingSystemVersion() {
    auto info = systemInformation();
    const std::string release(info.release, strnlen(info.release, sizeof info.release));
    // "6.1.0-13-amd64": the leading numbers, missing ones zero.
    int parts[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int& part : parts) {
        std::size_t end = at;
        // At most 9 digits per part keeps stoi within int. "6.1.0-13-amd64" gives 6, 1, 0; "5.15"
        // gives 5, 15, 0.
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end])) &&
               end - at < 9)
            ++end;
        // A part that doesn't start with a digit stops the scan, leaving it and the parts after it
        // zero.
        if (end == at) break;
        part = std::stoi(release.substr(at, end - at));
        if (end >= release.size() || release[end] != '.') break;
        at = end + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::string machine() {
    auto info = systemInformation();
    return std::string(info.machine, strnlen(info.machine, sizeof info.machine));
}

Screen mainScreen() {
    std::lock_guard lock(gScreenMutex);
    return gScreen;
}

void setMainScreen(const Screen& screen) {
    std::lock_guard lock(gScreenMutex);
    gScreen = screen;
}

std::vector<std::string> preferredLocalizations() {
    const auto bundle = Bundle::main();
    std::vector<std::string> available;
    auto add = [&](const std::string& name) {
        // Skips empty names, "Base" and duplicates; names keep the order first seen, Info.plist
        // entries before folders.
        if (!name.empty() && name != "Base" &&
            std::find(available.begin(), available.end(), name) == available.end())
            available.push_back(name);
    };
    std::optional<std::string> developmentRegion;
    if (auto info = bundle.infoDictionary()) {
        for (const auto& entry : json::array(*info, "CFBundleLocalizations"))
            if (entry.is_string()) add(entry.get<std::string>());
        developmentRegion = json::optionalString(*info, "CFBundleDevelopmentRegion");
        // An empty development region counts as none.
        if (developmentRegion && developmentRegion->empty()) developmentRegion.reset();
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bundle.path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        // "de.lproj" adds "de"; stem drops only the last extension.
        if (it->path().extension() == ".lproj") add(it->path().stem().string());
    }
    if (available.empty()) {
        // With no localisation named anywhere, the development region alone is returned, or
        // nothing.
        if (developmentRegion) return {*developmentRegion};
        return {};
    }

    // An exact match for the first language that has one, else one sharing its language code.
    for (const auto& wanted : userLanguages()) {
        // For "de-at" the code is "de"; a tag without '-' is its own code.
        auto code = wanted.substr(0, wanted.find('-'));
        for (const auto& name : available)
            if (lower(name) == wanted) return {name};
        for (const auto& name : available) {
            auto candidate = lower(name);
            // Otherwise takes the first name sharing the language code: wanted "de-at" picks "de"
            // or "de-DE", whichever was added first.
            if (candidate.substr(0, candidate.find('-')) == code) return {name};
        }
    }
    // When no user language matched, the result is the development region if it is available, else
    // the first name found.
    if (developmentRegion &&
        std::find(available.begin(), available.end(), *developmentRegion) != available.end())
        return {*developmentRegion};
    return {available.front()};
}

}  // namespace platform::device
