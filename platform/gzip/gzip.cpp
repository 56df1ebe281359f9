/*
 * Compresses and decompresses single gzip containers with zlib. compress deflates everything in
 * one Z_FINISH call; decompress inflates in 16 KiB steps under a size cap and accepts the input
 * only when the stream ends exactly at its last byte.
 */
#include "platform/gzip/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace platform::gzip {

std::optional<std::string> compress(std::string_view data) {
    z_stream zs{};
    // windowBits 15 + 16 selects the gzip wrapper.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out;
    // The 32 bytes of headroom beyond deflateBound let one Z_FINISH call end the stream; any other
    // result counts as failure.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<std::string> decompress(std::string_view data, std::size_t maxOutput) {
    if (data.size() < 18) return std::nullopt;  // header (10) + trailer (8)
    if (static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
        return std::nullopt;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 16384> buffer;
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        std::size_t got = buffer.size() - zs.avail_out;
        // The size is checked before appending, so out never grows past maxOutput. For example,
        // with maxOutput 20000 the first 16384-byte chunk is kept and the second fails, since
        // 32768 > 20000.
        if (out.size() + got > maxOutput) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buffer.data(), got);
        if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
            rc = Z_BUF_ERROR;  // truncated input
            break;
        }
    }
    // A stream that reaches Z_STREAM_END with input left over has bytes after the container, so
    // the whole input is rejected.
    bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) return std::nullopt;
    return out;
}

}  // namespace platform::gzip
