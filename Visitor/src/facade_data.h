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

// One data-channel message: collects its chunk and, when the chunk completes its part, builds the
// active tour or the current slide, stores its picture and, before joining, queues the join step
// on the main queue. Runs on the thread that delivers data-channel messages; malformed messages
// are dropped silently.
void handleDataReceived(const std::string& bytes);
// The same, taking the "dataChunk" bytes of a "dataReceived" notification (dropped without them).
void handleDataReceived(const platform::Notification& notification);

// The facade's half of the statistics: builds the visitor's record for the active tour and hands
// it to the communicator. Does nothing without a communicator or an active tour. Main queue.
void sendStatistics();

// The file name for the picture of a tour or slide id: "<id>.jpg" for an id that is a plain file
// name, else a name derived from a hash of the id, so a picture never lands outside its folder.
std::string pictureFileName(const std::string& id);

}  // namespace visitor
