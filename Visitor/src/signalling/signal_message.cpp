#include "signalling/signal_message.h"

#include "platform/gzip/gzip.h"

namespace visitor::signal_message {

std::optional<std::string> encode(const platform::json::Json& message) {
    return platform::gzip::compress(platform::json::dump(message));
}

std::optional<Received> decode(std::string_view datagram) {
    auto text = platform::gzip::decompress(datagram, kMaxContent);
    if (!text) return std::nullopt;
    auto body = platform::json::parseObject(*text);
    if (!body) return std::nullopt;
    auto type = platform::json::string(*body, "type");
    static const std::pair<const char*, Type> kTypes[] = {
        {"init", Type::Init},           {"offer", Type::Offer}, {"answer", Type::Answer},
        {"candidate", Type::Candidate}, {"start", Type::Start}, {"stop", Type::Stop}};
    for (auto& [word, value] : kTypes) {
        if (type == word) return Received{value, std::move(*body)};
    }
    return std::nullopt;
}

}  // namespace visitor::signal_message
