#pragma once

#include <cstdint>

#include "facade/facade_state.h"

namespace visitor {

// A part whose chunks have all arrived, collected while the facade's state had `generation`:
// builds the active tour or the current slide, stores its picture and, before joining, queues the
// join step on the main queue once every awaited part is in. Nothing happens if the tour was left
// since. Runs on the thread that delivers data-channel messages.
void handleCompletedPart(CompletedPart part, std::uint64_t generation);

// The facade's half of the statistics: builds the visitor's record for the active tour and hands
// it to the communicator. Does nothing without a communicator or an active tour. Main queue.
void sendStatistics();

}  // namespace visitor
