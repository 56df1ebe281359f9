#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/base64.h"

namespace visitor {

// The chunks of one part as they arrive. Memory follows what has arrived, never the announced
// count; each index counts once, so a part is complete only when every chunk is present.
// A base64 part is decoded as its chunks arrive in index order, so neither its text nor the
// joined whole is ever kept; a chunk that arrives early waits for the ones before it.
// Not synchronised: the facade guards it with its own lock.
class DataChunkStorage {
public:
    // The largest part (as text) and the most chunks a part may announce.
    static constexpr std::size_t kMaxContentBytes = 64u * 1024 * 1024;
    static constexpr std::int64_t kMaxCapacity = 65536;

    enum class Content { text, base64 };

    // capacity: 1 to kMaxCapacity (out of range is clamped into it).
    explicit DataChunkStorage(std::int64_t capacity, Content content = Content::text);

    enum class AddResult { added, outOfRange, tooLarge };
    // Puts the text into slot index, replacing what was there. outOfRange: index outside
    // 0..capacity-1; tooLarge: the part would exceed kMaxContentBytes. Neither changes anything.
    // A base64 slot that was decoded already and comes again with other text is decoded afresh
    // from there on: the slots after it count as missing until they come again.
    AddResult addChunk(std::string_view chunk, std::int64_t index);

    bool receivedAll() const { return chunksReceived() == capacity_; }
    // Text parts: the slots joined in index order; a slot not filled adds nothing. Empties them.
    std::string getContent();
    // Base64 parts, once complete: the decoded bytes, or nullopt when the text is not base64
    // (as base64DecodeLenient reads it). Empties the storage.
    std::optional<std::vector<std::uint8_t>> takeDecoded();

    std::int64_t capacity() const { return capacity_; }
    Content content() const { return content_; }
    std::int64_t chunksReceived() const {
        return static_cast<std::int64_t>(decoded_.size() + chunks_.size());
    }
    // Text bytes received and counted (decoded or waiting).
    std::size_t contentBytes() const { return decodedBytes_ + waitingBytes_; }

    // When the part was last given a chunk, on the facade's own clock.
    std::uint64_t lastFed = 0;

private:
    struct Decoded {
        std::size_t hash;
        std::size_t size;
        platform::text::Base64Decoder::Checkpoint before;
    };
    void decode(std::string_view chunk);

    std::int64_t capacity_;
    Content content_;
    // Text: every slot received. Base64: slots waiting for an earlier one.
    std::map<std::int64_t, std::string> chunks_;
    std::size_t waitingBytes_ = 0;
    // Base64: slots 0..decoded_.size()-1 have gone through the decoder.
    std::vector<Decoded> decoded_;
    std::size_t decodedBytes_ = 0;
    platform::text::Base64Decoder decoder_;
};

}  // namespace visitor
