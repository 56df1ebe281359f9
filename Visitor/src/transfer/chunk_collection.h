#pragma once

#include <cstddef>
#include <string>

namespace platform {
struct Notification;
}

namespace visitor {

// What one peer can make the facade hold for parts still arriving.
inline constexpr std::size_t kMaxOpenParts = 16;
inline constexpr std::size_t kMaxBufferedBytes = 128u * 1024 * 1024;
// A message longer than this cannot carry a chunk that fits a part; it is not even parsed.
inline constexpr std::size_t kMaxMessageBytes = 65u * 1024 * 1024;

// One data-channel message: collects its chunk and, when the chunk completes its part, hands the
// part to the join steps. Runs on the thread that delivers data-channel messages; malformed
// messages are dropped silently.
void handleDataReceived(const std::string& bytes);
// The same, taking the "dataChunk" bytes of a "dataReceived" notification (dropped without them).
void handleDataReceived(const platform::Notification& notification);

}  // namespace visitor
