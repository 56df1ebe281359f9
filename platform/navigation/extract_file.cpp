/*
 * Maps an extract read-only into memory and tells one on-disk version of a file from another.
 * identityOf and the mapping build a FileIdentity the same way from a stat result. A caller can
 * therefore compare a mapping's identity with a fresh identityOf of the path to see whether the
 * file changed.
 */
#include "platform/navigation/extract_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/navigation/road_graph.h"

namespace platform::navigation::detail {
namespace {

FileIdentity identityFrom(const struct stat& st) {
    constexpr std::int64_t kNs = 1'000'000'000;
    // Seconds and nanoseconds fold into one nanosecond count: 2 s and 5 ns give 2000000005.
    return {st.st_dev, st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * kNs + st.st_mtim.tv_nsec,
            std::int64_t{st.st_ctim.tv_sec} * kNs + st.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityFrom(st);
}

MappedFile::MappedFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the fstat check below then
    // refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw ExtractError("the file does not exist or cannot be opened");
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ExtractError("the file does not exist or is not a regular file");
    }
    // The identity comes from the same fstat as the size that is mapped, so it describes these
    // bytes.
    identity_ = identityFrom(st);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        throw ExtractError("the file is too large");
    }
    // An empty file is refused here because mmap of length zero fails.
    if (st.st_size == 0) {
        ::close(fd);
        throw ExtractError("the file is empty");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping keeps the file's pages
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        throw ExtractError("the file cannot be read");
    }
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

}  // namespace platform::navigation::detail
