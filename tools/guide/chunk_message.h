#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace guide {

inline constexpr std::size_t kChunkSize = 16384;

// Cuts a part's payload into slices of at most maxBytes bytes, never inside a UTF-8 character.
std::vector<std::string> sliceForChunks(const std::string& payload, std::size_t maxBytes = kChunkSize);

// The data-channel text messages {"name","index","total","chunk"} that carry one named part.
std::vector<std::string> chunkMessages(const std::string& name, const std::string& payload,
                                       std::size_t maxBytes = kChunkSize);

}  // namespace guide
