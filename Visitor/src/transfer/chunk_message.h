#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TourStatistics;

namespace visitor {

// One data-channel text message: a chunk of a named part, the compact JSON object
// {"name", "index", "total", "chunk"}. Read leniently: a missing or mistyped key is absent.
struct ChunkMessage {
    // The library's own sender cuts parts into slices of at most this many bytes.
    static constexpr std::size_t kSliceSize = 16384;
    static constexpr const char* kStatisticsName = "tourStatistics";

    std::string name;                  // empty when missing
    std::int64_t total = 0;            // 0 when missing
    std::optional<std::int64_t> index;  // absent unless a number
    // Absent unless a string. Points into the parsed bytes when the text needed no unescaping,
    // else into `unescaped`: valid while both live (moving the message keeps it valid).
    std::optional<std::string_view> chunk;
    std::unique_ptr<std::string> unescaped;

    // Bytes that are not a JSON object read as a message with every key missing. The usual
    // message is read in one pass without building a document of its (large) chunk text;
    // anything unusual is read by the full JSON reader, with the same result.
    static ChunkMessage parse(std::string_view bytes);

    // The messages that carry `payload` as the part `name`, in index order; none for an empty
    // payload. Slices end on UTF-8 character boundaries so each chunk is text of its own.
    static std::vector<std::string> messagesForPart(const std::string& name,
                                                    std::string_view payload);

    // {"name": "tourStatistics", "chunk": "<the record's dictionary as compact JSON text>"}.
    static std::string statisticsMessage(const TourStatistics& statistics);

    // The full JSON reader's reading; parse() gives the same for every input.
    static ChunkMessage parseDocument(std::string_view bytes);
};

}  // namespace visitor
