/*
 * Splits a payload into byte slices that never end inside a UTF-8 multi-byte sequence, then wraps
 * each slice in a JSON text message that carries the part's name, the slice's index and the slice
 * count, so that a receiver can put the slices back together in order.
 */
#include "chunk_message.h"

#include "platform/json/lenient.h"

namespace guide {

std::vector<std::string> sliceForChunks(const std::string& payload, std::size_t maxBytes) {
    std::vector<std::string> slices;
    if (maxBytes < 4) maxBytes = 4;  // room for the longest UTF-8 character
    std::size_t at = 0;
    while (at < payload.size()) {
        // Example: maxBytes 4 and "abcé", where é takes bytes 3 and 4. end starts at 4, byte 4 is
        // a continuation byte, so end backs off to 3 and the slice is "abc".
        std::size_t end = std::min(payload.size(), at + maxBytes);
        // Back off over continuation bytes so the slice ends on a character boundary.
        while (end < payload.size() && end > at &&
               (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) {
            --end;
        }
        // end reaches at only when every byte in the window after at is a continuation byte; the
        // slice then takes the full width, so the loop always moves forward.
        if (end == at) end = std::min(payload.size(), at + maxBytes);
        slices.push_back(payload.substr(at, end - at));
        at = end;
    }
    return slices;
}

std::vector<std::string> chunkMessages(const std::string& name, const std::string& payload,
                                       std::size_t maxBytes) {
    const auto slices = sliceForChunks(payload, maxBytes);
    std::vector<std::string> messages;
    messages.reserve(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        platform::json::Json message = {{"name", name},
                                        {"index", i},
                                        {"total", slices.size()},
                                        {"chunk", slices[i]}};
        messages.push_back(platform::json::dump(message));
    }
    return messages;
}

}  // namespace guide
