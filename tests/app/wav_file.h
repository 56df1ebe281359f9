#pragma once

#include <filesystem>
#include <string>

namespace apptest {

// A 16-bit PCM WAV file of a 440 Hz tone.
std::string wavBytes(double seconds, int rate = 8000, int channels = 1);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace apptest
