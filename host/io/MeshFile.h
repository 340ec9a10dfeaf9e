#pragma once
// Mesh files that a robot model names: where one may be read from, and what it holds. One rule
// for everything that reads a robot's meshes (the 3D view, the report, the physics check):
//
// - Where (resolveMeshPath): a mesh is taken only from a file that lies, once every symbolic
//   link on its way is resolved, inside the model's folder tree, inside the folder of the
//   package the model lies in (for "package://PKG/...": a folder named PKG that holds the
//   model's folder), or inside one of the mesh folders the user gives. Absolute paths,
//   "file://", ".." and symbolic links reach nothing else.
// - What (readMeshBytes, parseMesh): only a regular file (no FIFO, device, socket or folder) of
//   at most kMaxMeshFileBytes whose bytes parse as the format its name claims: STL (binary or
//   ASCII), OBJ or COLLADA.
//
// A mesh refused either way has a one-line reason for the caller to name it with. Reading is
// linear in the file's size: polygons are fanned into triangles and no normals are made here
// (the smoothing and triangulation steps of general mesh libraries are quadratic on some
// inputs), and a mesh holds at most kMaxMeshTriangles triangles.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Export.h"

namespace vlm {

enum class MeshFormat { Stl, Obj, Collada };

constexpr std::size_t kMaxMeshFileBytes = std::size_t(256) << 20; // 256 MiB
constexpr std::size_t kMaxMeshTriangles = 20'000'000;

// A mesh as triangles over shared vertices, in the file's own coordinates and units (a
// COLLADA file's unit applied, its up axis not: a robot model places meshes in its own frames).
struct TriangleMesh {
    std::vector<Eigen::Vector3f> vertices;                // each distinct position once
    std::vector<std::array<std::uint32_t, 3>> triangles;  // vertex indices, the file's winding
};

// The format a mesh file's name claims by its ending (".stl", ".obj", ".dae", in any case);
// false for any other ending.
VLM_HOST_EXPORT bool meshFormatOf(const std::string& name, MeshFormat& format);
// "STL", "OBJ", "COLLADA".
VLM_HOST_EXPORT const char* meshFormatName(MeshFormat format);

// Where the mesh `uri` of a model in folder `modelDir` lies (the path as found, lexically
// normal), or empty, with the reason in *why, when it is nowhere it may come from. Looked for:
// - "package://PKG/rest": DIR/PKG/rest, or DIR/rest when DIR itself is named PKG, for DIR the
//   model's folder, each of its ancestors, then each of `searchDirs` in order;
// - "file:///abs/path" and an absolute path: that path;
// - a relative path against the model's folder, then each of `searchDirs`.
// The first place that holds a file the rule above allows is taken. Reasons: "not found
// (looked for ...)", "outside the model's folder and the mesh paths (where it leads)", "a
// FIFO (named pipe), not a mesh file", "a symbolic link loop", ...
VLM_HOST_EXPORT std::string resolveMeshPath(const std::string& uri, const std::string& modelDir,
                                            const std::vector<std::string>& searchDirs = {},
                                            std::string* why = nullptr);

// The bytes of the regular file at `path` (opened without waiting: a FIFO put in its place
// is refused, not waited on). False with the reason in *why (not a regular file, larger than
// kMaxMeshFileBytes, unreadable).
VLM_HOST_EXPORT bool readMeshBytes(const std::string& path, std::string& bytes, std::string* why = nullptr);

// The mesh in `bytes`, which must parse as `format`, with at least one triangle, at most
// kMaxMeshTriangles and finite coordinates. False, with `out` empty and the reason in *why,
// e.g. "not an STL file (neither binary STL nor ASCII STL)". Faces of more than three corners
// are fanned from their first; points and lines are left out.
VLM_HOST_EXPORT bool parseMesh(const std::string& bytes, MeshFormat format, TriangleMesh& out,
                               std::string* why = nullptr);

// readMeshBytes then parseMesh in the format the path's ending claims; false with one line
// "path: reason" in *error.
VLM_HOST_EXPORT bool loadMeshFile(const std::string& path, TriangleMesh& out, std::string* error = nullptr);

// The triangles of a mesh as nine floats each (three corners, x y z).
VLM_HOST_EXPORT std::vector<float> triangleSoup(const TriangleMesh& mesh);
// Binary STL of triangles given as nine floats each, normals from the corners' winding.
VLM_HOST_EXPORT std::string writeBinaryStl(const std::vector<float>& triangles);

}  // namespace vlm
