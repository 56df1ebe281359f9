/*
 * Collects the chunks of one part by index and joins them, keeping a running byte total capped at
 * kMaxContentBytes.
 */
#include "data_chunk_storage.h"

#include <algorithm>

namespace visitor {

DataChunkStorage::DataChunkStorage(std::int64_t capacity)
    : capacity_(std::clamp<std::int64_t>(capacity, 1, kMaxCapacity)) {}

DataChunkStorage::AddResult DataChunkStorage::addChunk(std::string chunk, std::int64_t index) {
    if (index < 0 || index >= capacity_) return AddResult::outOfRange;
    auto it = chunks_.find(index);
    const std::size_t replaced = it == chunks_.end() ? 0 : it->second.size();
    const std::size_t rest = bytes_ - replaced;
    // Written as a subtraction so the sum cannot overflow. The replaced chunk's size is removed
    // first, so resending index 2 with 10 bytes over an earlier 10 bytes leaves the total
    // unchanged.
    if (chunk.size() > kMaxContentBytes - rest) return AddResult::tooLarge;
    bytes_ = rest + chunk.size();
    if (it == chunks_.end())
        chunks_.emplace(index, std::move(chunk));
    else
        it->second = std::move(chunk);
    return AddResult::added;
}

std::string DataChunkStorage::getContent() const {
    std::string content;
    content.reserve(bytes_);
    for (const auto& [index, chunk] : chunks_) content += chunk;
    return content;
}

}  // namespace visitor
