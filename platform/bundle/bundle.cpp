#include "platform/bundle/bundle.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/plist/plist.h"

namespace platform {
namespace {

std::mutex gMutex;
std::filesystem::path gMainOverride;

std::filesystem::path executableDirectory() {
    std::error_code ec;
    // /proc/self/exe is a symlink to the running executable; when it can't be read, the current
    // directory stands in for the executable's folder.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

bool hasIdentifier(const std::filesystem::path& dir, const std::string& identifier) {
    auto id = Bundle(dir).identifier();
    return id && *id == identifier;
}

}  // namespace

Bundle Bundle::main() {
    std::lock_guard lock(gMutex);
    // The override is read under the lock, so a concurrent setMainBundlePath can't tear the path
    // while it is copied.
    return Bundle(gMainOverride.empty() ? executableDirectory() : gMainOverride);
}

void Bundle::setMainBundlePath(const std::filesystem::path& path) {
    std::lock_guard lock(gMutex);
    gMainOverride = path;
}

std::optional<Bundle> Bundle::withIdentifier(const std::string& identifier, const void* symbol) {
    auto mainBundle = main();
    if (hasIdentifier(mainBundle.path(), identifier)) return mainBundle;
    std::error_code ec;
    // A missing Frameworks folder sets ec and ends the loop at once; an error while iterating ends
    // it too.
    for (std::filesystem::directory_iterator it(mainBundle.path() / "Frameworks", ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".framework" && hasIdentifier(it->path(), identifier))
            return Bundle(it->path());
    }
    if (symbol) {
        Dl_info info{};
        // dladdr returns nonzero when the address lies in a loaded object; dli_fname is that
        // object's file, and its folder is tried as a bundle.
        if (dladdr(symbol, &info) && info.dli_fname) {
            auto dir = std::filesystem::absolute(info.dli_fname, ec).parent_path();
            if (hasIdentifier(dir, identifier)) return Bundle(dir);
        }
    }
    return std::nullopt;
}

std::optional<json::Json> Bundle::infoDictionary() const {
    auto dict = plist::readFile(path_ / "Info.plist");
    // A plist whose root is an array or a scalar counts the same as a missing one.
    if (!dict || !dict->is_object()) return std::nullopt;
    return dict;
}

std::optional<std::string> Bundle::identifier() const {
    return stringForInfoKey("CFBundleIdentifier");
}

std::optional<std::string> Bundle::stringForInfoKey(const std::string& key) const {
    auto dict = infoDictionary();
    if (!dict) return std::nullopt;
    return json::optionalString(*dict, key);
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name,
                                                             const std::string& extension) const {
    // Only files of the bundle: an absolute name or one that climbs out with ".." names none.
    const std::filesystem::path relative(extension.empty() ? name : name + "." + extension);
    if (relative.empty() || relative.has_root_path()) return std::nullopt;
    const auto normal = relative.lexically_normal();
    // lexically_normal folds inner "..": "a/../../x" becomes "../x" and is refused, while "a/../x"
    // becomes "x" and is allowed.
    if (normal.empty() || *normal.begin() == "..") return std::nullopt;
    // The unnormalised relative path is joined; the normal form above only decides whether the
    // name is allowed.
    auto file = path_ / relative;
    std::error_code ec;
    // Directories and missing files give nullopt; is_regular_file follows symlinks.
    if (std::filesystem::is_regular_file(file, ec)) return file;
    return std::nullopt;
}

}  // namespace platform
