// Mesh files: where a mesh may come from (a hostile model's paths, each refused with its
// reason; a legitimate package mesh taken), what is read as a mesh (the same square in every
// format, STL read back bit for bit, what is not a mesh of its claimed format refused), and
// inputs on which general mesh libraries are quadratic read as they are.
#include "host/io/MeshFile.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/HostileMeshes.h"

namespace {

using vlm::MeshFormat;
using vlm::TriangleMesh;

// The unit square in z = 0 as one quad.
const char* kSquareObj = "# a square\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

std::string binaryStl(const std::vector<float>& soup) { return vlm::writeBinaryStl(soup); }

std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const std::size_t at = s.find(from);
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// A COLLADA document: the unit square's positions, primitives `primitives` over them, and the
// scene's nodes `nodes`, in millimetres when `unit` says so.
std::string colladaWith(const std::string& nodes,
                        const std::string& primitives = "<p>0 1 2 0 2 3</p>",
                        const std::string& unit = "1")
{
    const bool listed = primitives.rfind("<p>", 0) == 0;
    return R"(<?xml version="1.0"?><COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter=")" + unit + R"("/></asset><library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa">0 0 0 1 0 0 1 1 0 0 1 0</float_array><technique_common>
<accessor source="#pa" count="4" stride="3"/></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>)" +
           (listed ? "<triangles count=\"2\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>" + primitives + "</triangles>"
                   : primitives) +
           R"(</mesh></geometry></library_geometries><library_visual_scenes><visual_scene id="s">)" + nodes +
           R"(</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#s"/></scene></COLLADA>)";
}

// ASCII STL of triangles given as nine floats each, every float written so that it reads back
// exactly; keywords in capitals from the second facet on when `capitals`.
std::string asciiStl(const std::vector<float>& soup, bool capitals = false)
{
    std::string out = "solid s\n";
    for (std::size_t t = 0; t < soup.size(); t += 9) {
        const bool up = capitals && t > 0;
        out += up ? "FACET NORMAL 0 0 0\n OUTER LOOP\n" : "facet normal 0 0 0\n outer loop\n";
        for (std::size_t v = 0; v < 9; v += 3) {
            char line[128];
            std::snprintf(line, sizeof line, "  %s %.9g %.9g %.9g\n", up ? "VERTEX" : "vertex", soup[t + v],
                          soup[t + v + 1], soup[t + v + 2]);
            out += line;
        }
        out += up ? " ENDLOOP\nENDFACET\n" : " endloop\nendfacet\n";
    }
    return out + "endsolid s\n";
}

TEST(MeshFileTest, TheSameSquareInEveryFormat)
{
    const std::vector<float> squareSoup = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::string quad = "<polylist count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
                             "<vcount>4</vcount><p>0 1 2 3</p></polylist>";
    const struct {
        const char* name;
        std::string bytes;
        MeshFormat format;
    } cases[] = {{"binary STL", binaryStl(squareSoup), MeshFormat::Stl},
                 {"ASCII STL", asciiStl(squareSoup, true), MeshFormat::Stl},
                 {"OBJ (one quad)", kSquareObj, MeshFormat::Obj},
                 {"COLLADA (one quad, Z_UP)",
                  replaced(colladaWith("<node><instance_geometry url=\"#g\"/></node>", quad), "</asset>",
                           "<up_axis>Z_UP</up_axis></asset>"),
                  MeshFormat::Collada}};
    for (const auto& c : cases) {
        TriangleMesh mesh;
        std::string why;
        ASSERT_TRUE(vlm::parseMesh(c.bytes, c.format, mesh, &why)) << c.name << ": " << why;
        // Four shared corners, two triangles fanned from the first corner, all as written (no
        // unit or up-axis change: small exact floats).
        ASSERT_EQ(mesh.vertices.size(), 4u) << c.name;
        ASSERT_EQ(mesh.triangles.size(), 2u) << c.name;
        EXPECT_EQ(vlm::triangleSoup(mesh), squareSoup) << c.name;
    }
}

TEST(MeshFileTest, StlReadsBackBitForBit)
{
    std::vector<float> soup;
    for (int i = 0; i < 40; ++i) {
        const float a = 0.1f * static_cast<float>(i), b = 0.1f * static_cast<float>(i + 1);
        for (float v : {std::cos(a), std::sin(a), 0.3f, std::cos(b), std::sin(b), 0.3f, 0.0f, 0.0f, -1e-7f}) soup.push_back(v);
    }
    const std::string binary = binaryStl(soup);
    ASSERT_EQ(binary.size(), 84 + 50 * (soup.size() / 9));
    for (const std::string& bytes : {binary, asciiStl(soup)}) {
        TriangleMesh mesh;
        std::string why;
        ASSERT_TRUE(vlm::parseMesh(bytes, MeshFormat::Stl, mesh, &why)) << why;
        EXPECT_EQ(vlm::triangleSoup(mesh), soup); // floats copied, or %.9g read back, exactly
        EXPECT_EQ(mesh.vertices.size(), 42u) << "the centre is one vertex, each rim point one";
    }
}

TEST(MeshFileTest, WhatIsNotAMeshOfItsFormatIsRefusedWithOneLine)
{
    const std::string passwd = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n";
    const std::string nanStl = replaced(asciiStl({0, 0, 0, 1, 0, 0, 1, 1, 0}), "vertex 1 0 0", "vertex nan 0 0");
    std::string infBinary = binaryStl({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const float inf = INFINITY;
    std::memcpy(&infBinary[84 + 12 + 4], &inf, 4);
    const struct {
        std::string bytes;
        MeshFormat format;
        const char* reason;
    } cases[] = {
        {passwd, MeshFormat::Stl, "not an STL file"},
        {passwd, MeshFormat::Obj, "not an OBJ file (line 1 is no OBJ statement)"},
        {passwd, MeshFormat::Collada, "not a COLLADA file (XML error: "},
        {"", MeshFormat::Stl, "not an STL file"},
        {std::string("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"), MeshFormat::Stl, "on line 5"},
        {nanStl, MeshFormat::Stl, "'vertex' and three finite numbers expected on line 5"},
        {infBinary, MeshFormat::Stl, "triangle 1 has a corner that is not finite"},
        {binaryStl({}), MeshFormat::Stl, "no triangles in this STL file"},
        {"v 0 0 0\nv 1 0 0\nl 1 2\n", MeshFormat::Obj, "no triangles in this OBJ file"},
        {std::string("v 0 0 0\0\n", 9), MeshFormat::Obj, "not an OBJ file (it holds binary data)"},
        {"<?xml version=\"1.0\"?><COLLADA version=\"1.4.1\"><library_geometries>", MeshFormat::Collada,
         "not a COLLADA file (XML error: "},
        {"<?xml version=\"1.0\"?><html/>", MeshFormat::Collada, "not a COLLADA file (its root element is not <COLLADA>)"},
        {"<!-- never closed", MeshFormat::Collada, "not a COLLADA file (XML error: "},
        {colladaWith("<node><lookat>0 0 1 0 0 0 0 1 0</lookat><instance_geometry url=\"#g\"/></node>"), MeshFormat::Collada,
         "not a COLLADA file (a <lookat> transform, which this reader does not read)"},
        {colladaWith("<node><instance_geometry url=\"#g\"/></node>", "<p>0 1 7</p>"), MeshFormat::Collada,
         "not a COLLADA file (a face names vertex 7 of 4)"},
        {colladaWith("<node id=\"loop\"><instance_node url=\"#loop\"/></node>"), MeshFormat::Collada,
         "not a COLLADA file (nodes nested or instanced deeper than 64 levels)"},
        {colladaWith("<node><instance_geometry url=\"#g\"/></node>", "<p>0 1 x</p>"), MeshFormat::Collada,
         "not a COLLADA file (<p> holds \"x\", no index)"},
        {"f 1 2 3\n", MeshFormat::Obj, "not an OBJ file (line 1 names vertex 1 of 0)"},
        {"v 0 0 0\nv 1 0 0\nf 1 2 -3\n", MeshFormat::Obj, "not an OBJ file (line 3 counts back before the first vertex)"},
        {"v 0 0\n", MeshFormat::Obj, "not an OBJ file (line 1 needs three finite numbers)"},
    };
    for (const auto& c : cases) {
        TriangleMesh mesh;
        std::string why;
        EXPECT_FALSE(vlm::parseMesh(c.bytes, c.format, mesh, &why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_TRUE(mesh.vertices.empty() && mesh.triangles.empty()) << c.reason;
    }
    vlm::MeshFormat format;
    EXPECT_TRUE(vlm::meshFormatOf("package://p/Leg.STL", format) && format == MeshFormat::Stl);
    EXPECT_TRUE(vlm::meshFormatOf("a.b/arm.Dae", format) && format == MeshFormat::Collada);
    EXPECT_FALSE(vlm::meshFormatOf("arm.ply", format));
    EXPECT_FALSE(vlm::meshFormatOf("meshes.stl/arm", format));
}

// COLLADA scenes: each geometry placed by its nodes' transforms in the order written, applied
// to the positions in millimetres; strips, fans and polygons as triangles; instances of nodes.
// The expected corners are worked out by hand.
TEST(MeshFileTest, ColladaGeometriesArePlacedByTheirNodes)
{
    const std::string inputs = "<input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>";
    const struct {
        const char* name;
        std::string xml;
        std::vector<float> soup;
    } cases[] = {
        // Translated 2000 mm along x, then a child turned 90° about z and raised 1000 mm: the
        // unit applies to the translations as to the positions.
        {"nodes",
         colladaWith("<node><translate>2000 0 0</translate><instance_geometry url=\"#g\"/>"
                     "<node><rotate>0 0 1 90</rotate><translate>0 0 1000</translate><instance_geometry url=\"#g\"/></node></node>",
                     "<p>0 1 2</p>", "0.001"),
         {2, 0, 0, 2.001f, 0, 0, 2.001f, 0.001f, 0, 2, 0, 1, 2, 0.001f, 1, 1.999f, 0.001f, 1}},
        // A matrix (row-major) and an instance of a node from the library of nodes.
        {"matrix and instance_node",
         replaced(colladaWith("<node><matrix>1 0 0 0 0 1 0 5 0 0 1 0 0 0 0 1</matrix><instance_node url=\"#lib\"/></node>",
                              "<p>0 1 2</p>"),
                  "</library_geometries>",
                  "</library_geometries><library_nodes><node id=\"lib\"><scale>2 2 2</scale>"
                  "<instance_geometry url=\"#g\"/></node></library_nodes>"),
         {0, 5, 0, 2, 5, 0, 2, 7, 0}},
        {"tristrips", colladaWith("<node><instance_geometry url=\"#g\"/></node>", "<tristrips count=\"1\">" + inputs + "<p>0 1 3 2</p></tristrips>"),
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}},
        {"trifans and polygons",
         colladaWith("<node><instance_geometry url=\"#g\"/></node>",
                     "<trifans count=\"1\">" + inputs + "<p>0 1 2</p></trifans><polygons count=\"1\">" + inputs +
                         "<ph><p>0 2 3</p><h>0 1 2</h></ph></polygons>"),
         {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}},
        // Without a scene: each geometry once, where it is.
        {"no scene",
         replaced(replaced(colladaWith("", "<p>0 1 2</p>"), "<scene><instance_visual_scene url=\"#s\"/></scene>", ""),
                  "<library_visual_scenes><visual_scene id=\"s\"></visual_scene></library_visual_scenes>", ""),
         {0, 0, 0, 1, 0, 0, 1, 1, 0}},
    };
    for (const auto& c : cases) {
        TriangleMesh mesh;
        std::string why;
        ASSERT_TRUE(vlm::parseMesh(c.xml, MeshFormat::Collada, mesh, &why)) << c.name << ": " << why;
        const std::vector<float> soup = vlm::triangleSoup(mesh);
        ASSERT_EQ(soup.size(), c.soup.size()) << c.name;
        // Products of a few float conversions: a few ulp of 2.
        for (std::size_t i = 0; i < soup.size(); ++i) EXPECT_NEAR(soup[i], c.soup[i], 1e-6f) << c.name << " at " << i;
    }
}

// All-identical triangles (what made the smoothing step of a general mesh library take
// minutes) and one polygon of 100 000 corners (quadratic ear clipping): read as they are, each
// triangle kept, the polygon fanned. The fuzz regression replay holds these to its time-out.
TEST(MeshFileTest, DegenerateInputIsReadAsItIs)
{
    std::vector<float> same;
    for (int i = 0; i < 50000; ++i) same.insert(same.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
    TriangleMesh mesh;
    std::string why;
    ASSERT_TRUE(vlm::parseMesh(binaryStl(same), MeshFormat::Stl, mesh, &why)) << why;
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.triangles.size(), 50000u);

    std::string polygon;
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "v %.6f %.6f 0\n", std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n));
        polygon += line;
    }
    polygon += "f";
    for (int i = 1; i <= n; ++i) polygon += " " + std::to_string(i);
    polygon += "\n";
    ASSERT_TRUE(vlm::parseMesh(polygon, MeshFormat::Obj, mesh, &why)) << why;
    EXPECT_EQ(mesh.triangles.size(), static_cast<std::size_t>(n - 2));
}

// The hostile model's meshes: each refused where the rule says, with its reason in one line;
// the package's own mesh found; a mesh path given by the user lets the same relative path in.
TEST(MeshFileTest, MeshesComeOnlyFromTheModelsTreeAndTheMeshPaths)
{
    const vlm::test::HostileMeshTree tree;
    ASSERT_TRUE(tree.made());
    for (const auto& r : tree.refused) {
        std::string why;
        const std::string path = vlm::resolveMeshPath(r.uri, tree.modelDir, {}, &why);
        std::string error;
        TriangleMesh mesh;
        // A file inside the tree that is no mesh is found, and refused when read.
        const bool read = !path.empty() && vlm::loadMeshFile(path, mesh, &error);
        EXPECT_FALSE(read) << r.uri;
        const std::string reason = path.empty() ? why : error;
        EXPECT_NE(reason.find(r.reason), std::string::npos) << r.uri << ": " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
    std::string why;
    const std::string foot = vlm::resolveMeshPath(tree.legitUri, tree.modelDir, {}, &why);
    ASSERT_FALSE(foot.empty()) << why;
    TriangleMesh mesh;
    ASSERT_TRUE(vlm::loadMeshFile(foot, mesh, &why)) << why;
    EXPECT_EQ(mesh.triangles.size(), 12u);

    // "../meshes/foot.stl" leaves the model's folder: refused, unless the package folder is a
    // mesh path.
    EXPECT_EQ(vlm::resolveMeshPath("../meshes/foot.stl", tree.modelDir, {}, &why), "");
    EXPECT_NE(why.find("outside the model's folder and the mesh paths"), std::string::npos) << why;
    EXPECT_EQ(vlm::resolveMeshPath("../meshes/foot.stl", tree.modelDir, {tree.modelDir + "/.."}, &why), foot);
    EXPECT_EQ(vlm::resolveMeshPath("nowhere.stl", tree.modelDir, {}, &why), "");
    EXPECT_EQ(why.rfind("not found (looked for " + tree.modelDir + "/nowhere.stl)", 0), 0u) << why;

    // A device in a folder given as a mesh path is named as one.
    EXPECT_EQ(vlm::resolveMeshPath("null", tree.modelDir, {"/dev"}, &why), "");
    EXPECT_EQ(why, "a character device, not a mesh file (/dev/null)");

    // A FIFO put where a mesh was found is refused when read, without waiting for a writer.
    std::string bytes;
    EXPECT_FALSE(vlm::readMeshBytes(tree.modelDir + "/pipe.stl", bytes, &why));
    EXPECT_EQ(why, "a FIFO (named pipe), not a mesh file");
}

}  // namespace
