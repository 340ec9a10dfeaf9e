#pragma once
// The meshes of a report: their bytes through the caller's resolver, checked to be meshes, and
// how they are fitted into the report's mesh budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "host/io/MeshFile.h"
#include "report/Report.h"

namespace vlm::report {

// A mesh as embedded: its file name as the robot file writes it, its format ("stl", "dae", "obj") and its bytes.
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
