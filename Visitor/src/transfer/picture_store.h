#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace visitor {

// The file name for the picture of a tour or slide id: "<id>.jpg" for an id that is a plain file
// name, else a name derived from a hash of the id, so a picture never lands outside its folder.
std::string pictureFileName(const std::string& id);

// Writes the picture of `id` into the application's folder (a temporary file renamed over the
// old one). Returns its path; empty when there is no folder, or when the write failed, which is
// reported as "Error writing file" and the reason on standard output.
std::filesystem::path storePicture(const std::string& id, const std::vector<std::uint8_t>& bytes);

}  // namespace visitor
