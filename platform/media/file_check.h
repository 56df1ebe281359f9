#pragma once

// Media files are opened by GStreamer on whichever thread changes a pipeline's state. Opening a
// FIFO, a device or a socket can wait for a peer for ever, and so can stat() on a hung network
// mount: these checks run before any pipeline opens a file, and never longer than their bound.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::media {

// How long a check waits for the file system before the file counts as not answering.
inline constexpr std::chrono::milliseconds kFileCheckBound{2000};

enum class FileKind { Missing, Regular, Other, Unreadable, NotAnswering };

// What stat() says of the path, waiting no longer than bound.
FileKind fileKind(const std::filesystem::path& path,
                  std::chrono::milliseconds bound = kFileCheckBound);

// Nothing when the file is a regular file (or, when mayBeMissing, absent); otherwise the reason,
// naming the file by its last component only.
std::optional<std::string> checkMediaFile(const std::filesystem::path& path, bool mayBeMissing,
                                          std::chrono::milliseconds bound = kFileCheckBound);

// The local path of a file address, or nothing for any other address.
std::optional<std::filesystem::path> pathOfFileUrl(const std::string& url);

}  // namespace platform::media
