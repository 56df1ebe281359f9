#pragma once

// An extract's bytes mapped into memory, and what tells one version of a file from another.
// The file is opened, checked and mapped here and its descriptor closed at once, so the reader
// parses memory and no failure of its can keep a descriptor open.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::navigation::detail {

// A replacement shows in the inode, an edit in place in the change time, whatever the size and
// modification time were set back to (cp -p, rsync -t, tar).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Nullopt when the path names nothing that can be looked at.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

class MappedFile {
public:
    // Throws ExtractError when the path is not a regular file of 1 to maxBytes bytes that can be
    // read. Never waits: a FIFO or device is refused, not opened for reading.
    MappedFile(const std::filesystem::path& path, std::uintmax_t maxBytes);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return static_cast<const char*>(data_); }
    std::size_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    FileIdentity identity_;
};

}  // namespace platform::navigation::detail
