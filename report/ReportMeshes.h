#pragma once
// The meshes of a report: which visual meshes the URDF names, their bytes through the
// caller's resolver, and how they are fitted into the report's mesh budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "report/Report.h"

namespace vlm::report {

// A mesh as embedded: its URDF file name, its format ("stl", "dae", "obj") and its bytes.
struct EmbeddedMesh {
    std::string uri;
    std::string format;
    std::string bytes;
};

struct LeftOutMesh {
    std::string uri;
    std::string reason;
};

struct DecimatedMesh {
    std::string uri;
    std::size_t fromTriangles = 0;
    std::size_t toTriangles = 0;
};

struct ReportMeshes {
    std::vector<EmbeddedMesh> embedded;
    std::vector<LeftOutMesh> leftOut;
    std::vector<DecimatedMesh> decimated;
};

// The distinct mesh file names of the URDF's visual elements, in file order. False with the
// parser's reason in *error when the text is no URDF.
bool visualMeshUris(const std::string& urdf, std::vector<std::string>& out, std::string* error);

// Resolves and fits the meshes: every mesh the resolver gives is embedded; when their total
// exceeds `budgetBytes`, STL meshes are decimated by the same factor and meshes of other
// formats are left out, the largest first, until the total fits.
ReportMeshes collectMeshes(const std::vector<std::string>& uris, const MeshResolver& resolver,
                           std::size_t budgetBytes);

// An STL file (binary or ASCII) as triangles: nine floats each (three corners, x y z).
// False when the bytes are neither.
bool readStl(const std::string& bytes, std::vector<float>& triangles);
// Binary STL of the triangles, normals from the corners' winding.
std::string writeBinaryStl(const std::vector<float>& triangles);
// Vertex clustering: corners are merged on a regular grid whose cell is as large as needed
// to leave at most `maxTriangles` triangles; triangles that collapse are dropped.
std::vector<float> decimateTriangles(const std::vector<float>& triangles, std::size_t maxTriangles);

void appendBase64(std::string& out, const std::string& bytes);

}  // namespace vlm::report
