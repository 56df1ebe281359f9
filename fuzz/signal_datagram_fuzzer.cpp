// Feeds arbitrary datagrams through the signalling receive path: gzip container, JSON object,
// message type and the fields each handler reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/gzip/gzip.h"
#include "platform/json/lenient.h"
#include "signalling/signal_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Raw bytes as a datagram, and the same bytes as the content of a valid container.
    for (int round = 0; round < 2; ++round) {
        std::optional<visitor::signal_message::Received> message;
        if (round == 0) {
            message = visitor::signal_message::decode(bytes);
        } else if (auto packed = platform::gzip::compress(bytes)) {
            message = visitor::signal_message::decode(*packed);
        }
        if (!message) continue;
        volatile auto sdp = platform::json::string(message->body, "message").size();
        volatile auto index = platform::json::int32(message->body, "lineIndex");
        volatile auto mid = platform::json::string(message->body, "id").size();
        volatile auto candidate = platform::json::string(message->body, "sdp").size();
        (void)sdp, (void)index, (void)mid, (void)candidate;
    }
    return 0;
}
