/*
 * Parses DNS TXT record bytes into a map from key to value by walking length-prefixed strings from
 * the front and splitting each one at its first '='.
 */
#include "platform/dnssd/txt_record.h"

namespace platform {

std::map<std::string, std::string> dictionaryFromTXTRecordData(const std::string& data) {
    std::map<std::string, std::string> dictionary;
    std::size_t offset = 0;
    while (offset < data.size()) {
        // The length byte is read as unsigned, so a byte such as 0xC8 gives 200 rather than a
        // negative count.
        std::size_t length = static_cast<unsigned char>(data[offset++]);
        // A length that runs past the end stops parsing, and the strings read before it are kept.
        if (length > data.size() - offset) break;
        std::string entry = data.substr(offset, length);
        offset += length;
        auto equals = entry.find('=');
        std::string key = entry.substr(0, equals);
        if (key.empty()) continue;
        std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        dictionary.emplace(std::move(key), std::move(value));
    }
    return dictionary;
}

}  // namespace platform
