#pragma once
// Triangle meshes read from files (STL, OBJ, COLLADA: host/io/MeshFile.h, which also says
// which files are read), each file read once and shared by every view that draws it.
#include <memory>
#include <string>
#include <QByteArray>
#include <QVector3D>

namespace vlm::view3d {

// A mesh ready for the renderer: shared vertices interleaved as position (3 floats) then
// normal (3 floats), in the mesh file's own coordinates and units, and three 32-bit vertex
// indices per triangle. (Shared vertices: a software renderer shades each vertex once instead
// of three times.) Normals are smooth across edges under 60 degrees, sharp beyond.
struct MeshData {
    static constexpr int kStride = 6 * sizeof(float); // bytes per vertex
    QByteArray vertices;
    QByteArray indices;   // quint32, three per triangle
    int numVertices = 0;
    int numTriangles = 0;
    QVector3D boundsMin, boundsMax;
};

// The mesh in `path`, read on the first call and shared afterwards (while anyone holds it).
// Null on failure (not a regular file, not the format its name claims, ...: loadMeshFile),
// with "path: what is wrong" in *error.
std::shared_ptr<const MeshData> loadMesh(const std::string& path, std::string* error = nullptr);

}  // namespace vlm::view3d
