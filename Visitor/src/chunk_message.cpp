/*
 * Builds the chunk messages a part is sent in and reads one back. messagesForPart cuts the payload
 * into slices of at most kSliceSize bytes and stamps each with the part name, its zero-based index
 * and the slice count; an empty payload gives no messages. statisticsMessage makes one unnumbered
 * message. parse returns a message with default fields when the text does not parse as an object.
 */
#include "chunk_message.h"

#include <algorithm>

#include "Visitor/tour_statistics.h"
#include "platform/json/lenient.h"

namespace visitor {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

ChunkMessage ChunkMessage::parse(std::string_view bytes) {
    namespace j = platform::json;
    ChunkMessage message;
    auto json = j::parseObject(bytes);
    if (!json) return message;
    message.name = j::string(*json, "name");
    message.total = j::int64(*json, "total");
    // index is taken only when it is a number, so a string or null index leaves the default in
    // place instead of reading as 0.
    if (auto* index = j::find(*json, "index"); index && index->is_number())
        message.index = j::int64(*json, "index");
    message.chunk = j::optionalString(*json, "chunk");
    return message;
}

std::vector<std::string> ChunkMessage::messagesForPart(const std::string& name,
                                                       std::string_view payload) {
    std::vector<std::string_view> slices;
    for (std::size_t start = 0; start < payload.size();) {
        std::size_t end = std::min(start + kSliceSize, payload.size());
        // Only inner cuts move. When payload[end] is a continuation byte, the cut steps back up to
        // three bytes to a lead byte, so the whole character opens the next slice; e.g. a cut on
        // the second byte of a three-byte character moves back to its first byte.
        if (end < payload.size()) {
            // Back off to the start of a character; stray continuation bytes are cut as they are.
            std::size_t cut = end;
            while (cut > start && end - cut < 3 && isContinuationByte(payload[cut])) --cut;
            if (cut > start && !isContinuationByte(payload[cut])) end = cut;
        }
        slices.push_back(payload.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> messages;
    messages.reserve(slices.size());
    const auto total = static_cast<std::int64_t>(slices.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
        platform::json::Json message = {{"name", name},
                                        {"index", static_cast<std::int64_t>(i)},
                                        {"total", total},
                                        {"chunk", std::string(slices[i])}};
        messages.push_back(platform::json::dump(message));
    }
    return messages;
}

std::string ChunkMessage::statisticsMessage(const TourStatistics& statistics) {
    // chunk carries the dictionary as a JSON string, so it is encoded twice, and the message has
    // no index or total.
    platform::json::Json message = {{"name", kStatisticsName},
                                    {"chunk", platform::json::dump(statistics.toDict())}};
    return platform::json::dump(message);
}

}  // namespace visitor
