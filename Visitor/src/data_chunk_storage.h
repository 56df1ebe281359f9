#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace visitor {

// The chunks of one part as they arrive. Memory follows what has arrived, never the announced
// count; each index counts once, so a part is complete only when every chunk is present.
// Not synchronised: the facade guards it with its own lock.
class DataChunkStorage {
public:
    // The largest part, assembled, and the most chunks a part may announce.
    static constexpr std::size_t kMaxContentBytes = 64u * 1024 * 1024;
    static constexpr std::int64_t kMaxCapacity = 65536;

    // capacity: 1 to kMaxCapacity (out of range is clamped into it).
    explicit DataChunkStorage(std::int64_t capacity);

    enum class AddResult { added, outOfRange, tooLarge };
    // Puts the text into slot index, replacing what was there. outOfRange: index outside
    // 0..capacity-1; tooLarge: the part would exceed kMaxContentBytes. Neither changes anything.
    AddResult addChunk(std::string chunk, std::int64_t index);

    bool receivedAll() const { return static_cast<std::int64_t>(chunks_.size()) == capacity_; }
    // The slots joined in index order; a slot not filled adds nothing.
    std::string getContent() const;

    std::int64_t capacity() const { return capacity_; }
    std::int64_t chunksReceived() const { return static_cast<std::int64_t>(chunks_.size()); }
    std::size_t contentBytes() const { return bytes_; }

private:
    std::int64_t capacity_;
    std::map<std::int64_t, std::string> chunks_;
    std::size_t bytes_ = 0;
};

}  // namespace visitor
