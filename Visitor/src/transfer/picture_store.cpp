// Pictures of tours and slides on disk: one file per id in the application's own folder, each
// written whole or not at all.
#include "transfer/picture_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "utils/utils.h"

namespace visitor {
namespace {

constexpr std::size_t kMaxFileName = 255;  // NAME_MAX on Linux file systems

bool isPlainFileName(const std::string& id) {
    if (id.size() + 4 > kMaxFileName || id == "." || id == "..") return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

std::uint64_t fnv1a(const std::string& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Empty path when the picture cannot be stored.
std::filesystem::path picturePath(const std::string& id) {
    return Utils::getApplicationSupportDirectoryPathForFile(pictureFileName(id));
}

// Writes the whole file or nothing: a temporary file beside it, renamed over it.
std::error_code writeAtomically(const std::filesystem::path& file,
                                const std::vector<std::uint8_t>& bytes) {
    std::string temporary = (file.parent_path() / ".picture-XXXXXX").native();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    std::size_t written = 0;
    while (!error && written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) error = {errno, std::generic_category()};
        if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (!error && ::fchmod(fd, 0644) != 0) error = {errno, std::generic_category()};
    if (::close(fd) != 0 && !error) error = {errno, std::generic_category()};
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = {errno, std::generic_category()};
    if (error) ::unlink(temporary.c_str());
    return error;
}

}  // namespace

std::string pictureFileName(const std::string& id) {
    if (isPlainFileName(id)) return id + ".jpg";
    char name[48];
    std::snprintf(name, sizeof name, "id-%016llx%016llx.jpg",
                  static_cast<unsigned long long>(fnv1a(id, 0xcbf29ce484222325ull)),
                  static_cast<unsigned long long>(fnv1a(id, 0x84222325cbf29ce4ull)));
    return name;
}

// Empty path when nothing was stored (no location, or the write failed and was reported).
std::filesystem::path storePicture(const std::string& id, const std::vector<std::uint8_t>& bytes) {
    auto path = picturePath(id);
    if (path.empty()) return {};
    if (auto error = writeAtomically(path, bytes)) {
        std::cout << "Error writing file\n" << error.message() << std::endl;
        return {};
    }
    return path;
}

}  // namespace visitor
