#pragma once
// The readers of the mesh formats behind parseMesh (host/io/MeshFile.h); not installed.
//
// Each reads the whole file or refuses it with the reason in *why ("not an OBJ file (line 3:
// ...)"), in time linear in the file (and in the triangles a COLLADA scene instantiates, at most
// kMaxMeshTriangles), with no recursion. They are this library's own: the general mesh library
// at hand crashes on COLLADA files one byte away from valid ones (a <float_array> without its
// count) and its triangulation and smoothing steps are quadratic on some inputs.
#include <string>
#include <string_view>
#include "host/io/MeshFile.h"

namespace vlm::mesh {

// ASCII letters compared without their case.
bool equalsNoCase(std::string_view a, std::string_view b);

// Binary STL (80-byte header, triangle count, 50 bytes per triangle) when the size matches
// the count, else ASCII STL ("solid", facets "facet normal / outer loop / vertex ×3 /
// endloop / endfacet", "endsolid"; keywords in any case; several solids in a row).
bool readStl(const std::string& bytes, TriangleMesh& out, std::string* why);

// OBJ: every line a statement of the format, a comment or blank; "v x y z" positions and
// "f" faces (corners "v", "v/vt", "v//vn", "v/vt/vn", negative indices counted back), fanned
// from their first corner; every other statement read past.
bool readObj(const std::string& text, TriangleMesh& out, std::string* why);

// COLLADA 1.4/1.5: the <COLLADA> document's geometries (<triangles>, <polylist>, <polygons>,
// <trifans>, <tristrips>; lines and points left out) placed by the nodes of its scene
// (<matrix>, <translate>, <rotate>, <scale>; <instance_geometry>, <instance_node>, child
// nodes), scaled by its unit; its up axis is not applied (a robot model places meshes in its
// own frames). A document without a scene gives each geometry once, unplaced.
bool readCollada(const std::string& text, TriangleMesh& out, std::string* why);

}  // namespace vlm::mesh
