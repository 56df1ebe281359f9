/*
 * Gathers one part's chunks by index. Text parts keep each chunk in the map until getContent joins
 * them in index order. Base64 parts feed chunks to the decoder as soon as they are next in order.
 * For each decoded slot it records a hash, a size and the decoder checkpoint before that slot, so
 * a resent slot can be recognised or decoding rewound to it. The size limit counts both waiting
 * and decoded bytes.
 */
#include "transfer/data_chunk_storage.h"

#include <algorithm>
#include <functional>

namespace visitor {

DataChunkStorage::DataChunkStorage(std::int64_t capacity, Content content)
    : capacity_(std::clamp<std::int64_t>(capacity, 1, kMaxCapacity)), content_(content) {}

DataChunkStorage::AddResult DataChunkStorage::addChunk(std::string_view chunk, std::int64_t index) {
    if (index < 0 || index >= capacity_) return AddResult::outOfRange;
    const auto slot = static_cast<std::size_t>(index);
    const bool wasDecoded = slot < decoded_.size();
    // A matching size and hash counts as the same text, so a resend of a decoded slot returns
    // early.
    if (wasDecoded && decoded_[slot].size == chunk.size() &&
        decoded_[slot].hash == std::hash<std::string_view>()(chunk))
        return AddResult::added;  // the same text again: nothing changes

    // What the part holds once this chunk is in.
    auto it = chunks_.find(index);
    // The budget leaves out the slot's previous text. Replacing decoded slot k keeps only slots
    // 0..k-1 decoded, so decodedKept sums those.
    std::size_t kept = waitingBytes_ - (it == chunks_.end() ? 0 : it->second.size());
    std::size_t decodedKept = decodedBytes_;
    if (wasDecoded) {
        decodedKept = 0;
        for (std::size_t i = 0; i < slot; ++i) decodedKept += decoded_[i].size;
    }
    // Subtracting the min avoids unsigned wraparound. With 64 MiB already kept, any non-empty
    // chunk is tooLarge.
    if (chunk.size() > kMaxContentBytes - std::min(kMaxContentBytes, kept + decodedKept))
        return AddResult::tooLarge;

    // A base64 slot beyond the next one expected waits in the map.
    if (content_ == Content::text || slot > decoded_.size()) {
        waitingBytes_ = kept + chunk.size();
        if (it == chunks_.end())
            chunks_.emplace(index, std::string(chunk));
        else
            it->second.assign(chunk);
        return AddResult::added;
    }
    if (wasDecoded) {
        // Rewinds the decoder to just before this slot and drops later decoded slots; they count
        // as missing until sent again.
        decoder_.restore(decoded_[slot].before);
        decoded_.resize(slot);
        decodedBytes_ = decodedKept;
    }
    decode(chunk);
    // Slots that were waiting for this one.
    while (!chunks_.empty() && chunks_.begin()->first == static_cast<std::int64_t>(decoded_.size())) {
        auto node = chunks_.extract(chunks_.begin());
        waitingBytes_ -= node.mapped().size();
        decode(node.mapped());
    }
    return AddResult::added;
}

void DataChunkStorage::decode(std::string_view chunk) {
    if (decoded_.empty()) {
        // Room for the whole part, judged by its first chunk, so the bytes are not moved as the
        // part grows.
        const std::size_t expected = std::min<std::size_t>(
            kMaxContentBytes, chunk.size() * static_cast<std::size_t>(capacity_));
        // Base64 gives 3 bytes per 4 characters. A first chunk of 16384 characters with capacity
        // 10 reserves 163840 / 4 * 3 + 3 = 122883 bytes.
        decoder_.reserve(expected / 4 * 3 + 3);
    }
    decoded_.push_back({std::hash<std::string_view>()(chunk), chunk.size(), decoder_.checkpoint()});
    decodedBytes_ += chunk.size();
    decoder_.feed(chunk);
}

std::string DataChunkStorage::getContent() {
    std::string content;
    content.reserve(waitingBytes_);
    for (auto& [index, chunk] : chunks_) {
        content += chunk;
        // Frees each chunk once it is copied, so the peak stays near one copy of the part.
        std::string().swap(chunk);
    }
    chunks_.clear();
    waitingBytes_ = 0;
    return content;
}

std::optional<std::vector<std::uint8_t>> DataChunkStorage::takeDecoded() {
    chunks_.clear();
    // Waiting chunks are dropped; a complete part has none.
    waitingBytes_ = decodedBytes_ = 0;
    decoded_.clear();
    return decoder_.finish();
}

}  // namespace visitor
