/*
 * Builds an in-memory 16-bit PCM WAV file: a 44-byte header of little-endian fields, then a 440 Hz
 * sine of amplitude 8000, with the same sample written to every channel. writeFile saves bytes,
 * creating parent directories first.
 */
#include "wav_file.h"

#include <cmath>
#include <cstdint>
#include <fstream>

namespace apptest {

namespace {
void put(std::string& out, std::uint32_t value, int bytes) {
    // Appends the low `bytes` bytes of value, least significant first.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

std::string wavBytes(double seconds, int rate, int channels) {
    // e.g. 0.5 s at 8000 Hz mono gives 4000 frames and a dataSize of 8000 bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    const std::uint32_t dataSize = frames * channels * 2;
    std::string out = "RIFF";
    put(out, 36 + dataSize, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, rate * channels * 2, 4);
    put(out, channels * 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, dataSize, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
        for (int c = 0; c < channels; ++c) put(out, static_cast<std::uint16_t>(sample), 2);
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace apptest
