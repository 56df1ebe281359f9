#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// gzip containers (RFC 1952). Bytes are carried in std::string.
namespace platform::gzip {

std::optional<std::string> compress(std::string_view data);

// Decompresses exactly one gzip container. Gives nullopt for anything that is not one valid
// container (bad header, bad checksum, trailing bytes) and for content larger than maxOutput,
// which is never allocated beyond that limit.
std::optional<std::string> decompress(std::string_view data, std::size_t maxOutput);

}  // namespace platform::gzip
