#pragma once
// Triangle meshes read from files (STL, COLLADA, OBJ and the other formats assimp reads),
// each file read once and shared by every view that draws it.
#include <memory>
#include <string>
#include <QByteArray>
#include <QVector3D>

namespace vlm::view3d {

// A mesh ready for the renderer: vertices interleaved as position (3 floats) then normal
// (3 floats), three per triangle, in the mesh file's own coordinates and units.
struct MeshData {
    static constexpr int kStride = 6 * sizeof(float); // bytes per vertex
    QByteArray vertices;
    int numTriangles = 0;
    QVector3D boundsMin, boundsMax;
};

// The mesh in `path`, read on the first call and shared afterwards (while anyone holds it).
// Null on failure, with "path: what is wrong" in *error.
std::shared_ptr<const MeshData> loadMesh(const std::string& path, std::string* error = nullptr);

}  // namespace vlm::view3d
