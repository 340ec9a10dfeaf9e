#pragma once
// The meshes of a report: which visual meshes the URDF names, their bytes through the
// caller's resolver, checked to be meshes, and how they are fitted into the report's mesh
// budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "host/io/MeshFile.h"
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

// Resolves and fits the meshes: every mesh the resolver gives whose bytes parse as the format
// its name claims (host/io/MeshFile.h: parseMesh) is embedded, every other is left out with the
// reason; when their total exceeds `budgetBytes`, STL meshes are decimated by the same factor
// and meshes of other formats are left out, the largest first, until the total fits.
ReportMeshes collectMeshes(const std::vector<std::string>& uris, const MeshResolver& resolver,
                           std::size_t budgetBytes);

// Binary STL of triangles given as nine floats each (three corners, x y z): the host's.
using vlm::writeBinaryStl;
// Vertex clustering: corners are merged on a regular grid whose cell is as large as needed
// to leave at most `maxTriangles` triangles; triangles that collapse are dropped.
std::vector<float> decimateTriangles(const std::vector<float>& triangles, std::size_t maxTriangles);

void appendBase64(std::string& out, const std::string& bytes);

}  // namespace vlm::report
