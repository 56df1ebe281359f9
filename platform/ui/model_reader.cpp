/*
 * Summarises a 3D model file for a preview. It checks that the path is a regular, non-empty file
 * within kMaxModelFileBytes, imports it with Assimp with faces triangulated, then counts meshes,
 * vertices and faces and takes the axis-aligned box around every vertex. Every failure, a thrown
 * exception included, gives nullopt.
 */
#include "platform/ui/model_reader.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace platform::ui {

std::optional<ModelSummary> readModel(const std::filesystem::path& path) {
    std::error_code ec;
    // Only regular files: a FIFO or device would block the reader forever.
    if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    // An empty file, or one over 64 << 20 = 67,108,864 bytes, is refused before the importer opens
    // it.
    if (ec || size == 0 || size > kMaxModelFileBytes) return std::nullopt;

    try {
        Assimp::Importer importer;
        // Triangulation splits polygons into triangles, so a quad counts as two faces in the
        // summary.
        const aiScene* scene = importer.ReadFile(path.string(), aiProcess_Triangulate);
        if (!scene || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || scene->mNumMeshes == 0)
            return std::nullopt;
        ModelSummary summary;
        bool first = true;
        for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
            const aiMesh* mesh = scene->mMeshes[m];
            if (!mesh) continue;
            ++summary.meshes;
            summary.vertices += mesh->mNumVertices;
            summary.faces += mesh->mNumFaces;
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D& p = mesh->mVertices[v];
                const Point3 point{p.x, p.y, p.z};
                // The first vertex seeds both corners; otherwise the zeroed bounds would wrongly
                // include the origin. For example, a lone vertex at (2, 3, 4) gives min = max =
                // (2, 3, 4), not min (0, 0, 0).
                if (first) {
                    summary.boundsMin = summary.boundsMax = point;
                    first = false;
                    continue;
                }
                summary.boundsMin = {std::min(summary.boundsMin.x, point.x),
                                     std::min(summary.boundsMin.y, point.y),
                                     std::min(summary.boundsMin.z, point.z)};
                summary.boundsMax = {std::max(summary.boundsMax.x, point.x),
                                     std::max(summary.boundsMax.y, point.y),
                                     std::max(summary.boundsMax.z, point.z)};
            }
        }
        // Meshes without vertices leave the bounds unset, so such a model counts as unreadable.
        if (summary.vertices == 0) return std::nullopt;
        return summary;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace platform::ui
