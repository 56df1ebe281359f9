#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform::ui {

struct Point3 {
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const Point3&) const = default;
};

// What a preview shows of a 3D model file.
struct ModelSummary {
    std::size_t meshes = 0;
    std::size_t vertices = 0;
    std::size_t faces = 0;
    Point3 boundsMin;  // over every vertex, in the file's own units
    Point3 boundsMax;
};

// Files larger than this are not read.
inline constexpr std::uintmax_t kMaxModelFileBytes = 64u << 20;

// Reads a model file of any format the model library knows (OBJ, glTF, PLY, STL, ...); nullopt
// when it is missing, not a regular file, too large, unreadable or holds no mesh.
std::optional<ModelSummary> readModel(const std::filesystem::path& path);

}  // namespace platform::ui
