// Collecting data-channel messages into parts: each message's chunk goes to its part, within the
// limits of what one peer may make the facade hold; a part whose chunks have all arrived is
// assembled once and handed to the join steps.
#include "transfer/chunk_collection.h"

#include <any>
#include <vector>

#include "facade/facade_state.h"
#include "platform/notification_center/notification_center.h"
#include "signalling/notification_names.h"
#include "transfer/chunk_message.h"
#include "transfer/data_chunk_storage.h"
#include "transfer/join_steps.h"

namespace visitor {
namespace {

bool isPicturePart(const std::string& name) { return name == "tourImage" || name == "tourSlideImage"; }

// The least recently fed open part other than `keep`; end() when there is none.
using Parts = std::map<std::string, std::shared_ptr<DataChunkStorage>>;
Parts::iterator leastRecentlyFed(Parts& parts, Parts::const_iterator keep) {
    auto oldest = parts.end();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it == keep) continue;
        if (oldest == parts.end() || it->second->lastFed < oldest->second->lastFed) oldest = it;
    }
    return oldest;
}

}  // namespace

void handleDataReceived(const std::string& bytes) {
    if (bytes.size() > kMaxMessageBytes) return;
    auto message = ChunkMessage::parse(bytes);
    if (message.name.empty()) return;

    auto& state = facadeState();
    std::shared_ptr<DataChunkStorage> complete;
    std::vector<std::shared_ptr<DataChunkStorage>> evicted;  // released without the lock
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.mutex);
        generation = state.generation;
        auto& parts = state.receivedChunks;
        auto it = parts.find(message.name);
        if (message.total >= 1) {
            // A part announcing more chunks than any part may have is not collected at all.
            if (message.total > DataChunkStorage::kMaxCapacity) return;
            // A total belongs to one send: another total is a new send of the part.
            if (it != parts.end() && it->second->capacity() != message.total) {
                evicted.push_back(std::move(it->second));
                parts.erase(it);
                it = parts.end();
            }
            if (it == parts.end()) {
                // Full: the part fed least recently makes room, so nothing a guide sent before
                // can keep a later send from completing.
                if (parts.size() >= kMaxOpenParts) {
                    auto oldest = leastRecentlyFed(parts, parts.end());
                    evicted.push_back(std::move(oldest->second));
                    parts.erase(oldest);
                }
                const auto content = isPicturePart(message.name) ? DataChunkStorage::Content::base64
                                                                 : DataChunkStorage::Content::text;
                it = parts.emplace(message.name,
                                   std::make_shared<DataChunkStorage>(message.total, content))
                         .first;
                it->second->lastFed = ++state.feedClock;
            }
        }
        if (it == parts.end() || !message.index || !message.chunk) return;

        auto& storage = *it->second;
        const std::size_t size = message.chunk->size();
        for (;;) {
            std::size_t buffered = 0;
            for (const auto& [name, part] : parts) buffered += part->contentBytes();
            if (buffered + size <= kMaxBufferedBytes) break;
            auto oldest = leastRecentlyFed(parts, it);
            if (oldest == parts.end()) break;
            evicted.push_back(std::move(oldest->second));
            parts.erase(oldest);
        }
        const auto result = storage.addChunk(*message.chunk, *message.index);
        if (result == DataChunkStorage::AddResult::outOfRange) return;
        if (result == DataChunkStorage::AddResult::tooLarge) {
            evicted.push_back(std::move(it->second));
            parts.erase(it);
            return;
        }
        storage.lastFed = ++state.feedClock;
        if (!storage.receivedAll()) return;
        complete = std::move(it->second);
        parts.erase(it);
    }

    // Assembled (or its decoding finished) once, without the lock.
    CompletedPart part;
    part.name = std::move(message.name);
    if (complete->content() == DataChunkStorage::Content::base64) {
        part.isPicture = true;
        part.picture = complete->takeDecoded();
    } else {
        part.text = complete->getContent();
    }
    complete.reset();
    handleCompletedPart(std::move(part), generation);
}

void handleDataReceived(const platform::Notification& notification) {
    auto it = notification.userInfo.find(notification::DataChunk);
    if (it == notification.userInfo.end()) return;
    if (auto* bytes = std::any_cast<std::string>(&it->second)) {
        handleDataReceived(*bytes);
    } else if (auto* buffer = std::any_cast<std::vector<std::uint8_t>>(&it->second)) {
        handleDataReceived(std::string(buffer->begin(), buffer->end()));
    }
}

}  // namespace visitor
