// The report's meshes: base64 against the published test vectors, decimation of a fine sphere
// against the sphere itself, the mesh budget, and what may be embedded (only meshes, only from
// the model's folder tree and the mesh paths).
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "report/ReportMeshes.h"
#include "tests/support/CommandRun.h"
#include "tests/support/HostileMeshes.h"

namespace {

using namespace vlm::report;

TEST(ReportBase64, MatchesThePublishedTestVectors)
{
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : cases) {
        std::string out;
        appendBase64(out, plain);
        EXPECT_EQ(out, encoded) << "of \"" << plain << "\"";
    }
    std::string bytes = {'\0', '\xff', '\x80'};
    std::string out;
    appendBase64(out, bytes);
    EXPECT_EQ(out, "AP+A");
}

// A sphere of radius r about the origin from a latitude-longitude grid.
std::vector<float> sphere(float r, int rings, int segments)
{
    std::vector<float> tri;
    const float pi = 3.14159265358979f;
    auto point = [&](int i, int j) {
        const float theta = pi * static_cast<float>(i) / static_cast<float>(rings);
        const float phi = 2.0f * pi * static_cast<float>(j) / static_cast<float>(segments);
        return std::vector<float>{r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi),
                                  r * std::cos(theta)};
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            for (const auto* p : {&a, &b, &c, &a, &c, &d}) tri.insert(tri.end(), p->begin(), p->end());
        }
    }
    return tri;
}

TEST(ReportStl, DecimatedSphereStaysASphere)
{
    const float r = 0.1f;
    const std::vector<float> fine = sphere(r, 100, 100); // 20 000 triangles
    const std::vector<float> coarse = decimateTriangles(fine, 2000);
    ASSERT_FALSE(coarse.empty());
    EXPECT_LE(coarse.size() / 9, 2000u);
    EXPECT_GE(coarse.size() / 9, 200u) << "clustering should not go far below its target";
    // Merged corners are means of points on the sphere within one cell, so they lie inside it
    // and close to it: a tenth of the radius is far more than a cell of a 2000-triangle sphere
    // (about r/10 wide) can pull a mean in.
    for (std::size_t i = 0; i < coarse.size(); i += 3) {
        const float d = std::sqrt(coarse[i] * coarse[i] + coarse[i + 1] * coarse[i + 1] + coarse[i + 2] * coarse[i + 2]);
        ASSERT_LE(d, r * 1.0001f);
        ASSERT_GE(d, r * 0.9f);
    }
    EXPECT_EQ(decimateTriangles(fine, 50000).size(), fine.size()) << "within the target: untouched";
}

TEST(ReportMeshes, VisualMeshesOnlyEachOnceInFileOrder)
{
    const std::string urdf = R"(<robot name="r">
      <link name="a"><visual><geometry><mesh filename="package://p/a.stl"/></geometry></visual>
        <collision><geometry><mesh filename="package://p/a_collision.stl"/></geometry></collision></link>
      <link name="b"><visual><geometry><box size="1 1 1"/></geometry></visual>
        <visual><geometry><mesh filename="b.dae"/></geometry></visual></link>
      <link name="c"><visual><geometry><mesh filename="package://p/a.stl"/></geometry></visual></link>
    </robot>)";
    std::vector<std::string> uris;
    std::string error;
    ASSERT_TRUE(visualMeshUris(urdf, uris, &error)) << error;
    EXPECT_EQ(uris, (std::vector<std::string>{"package://p/a.stl", "b.dae"}));
    EXPECT_FALSE(visualMeshUris("<robot", uris, &error));
    EXPECT_NE(error.find("URDF text"), std::string::npos) << error;
}

TEST(ReportMeshes, BudgetDecimatesStlAndLeavesOutWhatCannotShrink)
{
    const vlm::test::ScratchDir scratch("report-meshes");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    const std::string stl = writeBinaryStl(sphere(0.1f, 60, 60)); // 7200 triangles, 360 084 bytes
    for (const char* name : {"one.stl", "two.stl"}) std::ofstream(dir + "/" + name, std::ios::binary) << stl;
    // A COLLADA triangle of 200 kB (a long comment in its asset).
    std::ofstream(dir + "/big.dae", std::ios::binary)
        << "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
           "<asset><!--" << std::string(200000, 'x') << "--><unit meter=\"1\"/></asset>"
           "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\"9\">"
           "0 0 0 1 0 0 0 1 0</float_array><technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\">"
           "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/>"
           "</vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p>"
           "</triangles></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"s\">"
           "<node id=\"n\"><instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>"
           "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
    std::ofstream(dir + "/notes.obj") << "not a mesh at all\n";
    std::ofstream(dir + "/tiny.stl", std::ios::binary) << writeBinaryStl(sphere(0.1f, 2, 2)); // 8 triangles
    std::ofstream(dir + "/small.obj", std::ios::binary) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const MeshResolver resolver = fileMeshResolver({}, dir);
    const std::vector<std::string> uris = {"one.stl", "two.stl", "big.dae", "small.obj", "tiny.stl", "gone.stl",
                                           "shape.ply", "notes.obj"};

    const ReportMeshes all = collectMeshes(uris, resolver, 10u * 1024u * 1024u);
    EXPECT_EQ(all.embedded.size(), 5u);
    EXPECT_TRUE(all.decimated.empty());
    ASSERT_EQ(all.leftOut.size(), 3u);
    EXPECT_EQ(all.leftOut[0].uri, "gone.stl");
    EXPECT_NE(all.leftOut[0].reason.find("not found"), std::string::npos) << all.leftOut[0].reason;
    EXPECT_EQ(all.leftOut[1].uri, "shape.ply");
    EXPECT_EQ(all.leftOut[2].uri, "notes.obj");
    EXPECT_EQ(all.leftOut[2].reason, "not an OBJ file (line 1 is no OBJ statement)");

    const std::size_t budget = 400000; // less than the two spheres and the COLLADA file
    const ReportMeshes fitted = collectMeshes(uris, resolver, budget);
    std::size_t total = 0;
    for (const EmbeddedMesh& m : fitted.embedded) total += m.bytes.size();
    EXPECT_LE(total, budget);
    ASSERT_EQ(fitted.decimated.size(), 2u);
    for (const DecimatedMesh& m : fitted.decimated) {
        EXPECT_EQ(m.fromTriangles, 7200u);
        EXPECT_LT(m.toTriangles, 7200u);
        EXPECT_GT(m.toTriangles, 0u);
    }
    bool tinyWhole = false;
    for (const EmbeddedMesh& m : fitted.embedded) tinyWhole |= m.uri == "tiny.stl" && m.bytes.size() == 84 + 8 * 50;
    EXPECT_TRUE(tinyWhole) << "a mesh of a few triangles is kept whole, not decimated away";
    bool daeLeftOut = false;
    for (const LeftOutMesh& m : fitted.leftOut) daeLeftOut |= m.uri == "big.dae";
    EXPECT_TRUE(daeLeftOut) << "a COLLADA file over a third of the budget cannot be decimated";

    const ReportMeshes none = collectMeshes({"one.stl"}, MeshResolver(), budget);
    ASSERT_EQ(none.leftOut.size(), 1u);
    EXPECT_EQ(none.leftOut[0].reason, "no mesh resolver was given");
}

TEST(ReportMeshes, PackagePathsResolveThroughEachFolderInTurn)
{
    const vlm::test::ScratchDir scratch("report-resolver");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path();
    std::ofstream(dir + "/mesh.stl") << "bytes";
    const MeshResolver resolver = fileMeshResolver({"/nonexistent", dir.substr(0, dir.find_last_of('/'))}, dir);
    const std::string pkg = dir.substr(dir.find_last_of('/') + 1);
    std::string bytes, reason;
    ASSERT_TRUE(resolver("package://" + pkg + "/mesh.stl", bytes, &reason)) << reason;
    EXPECT_EQ(bytes, "bytes");
    ASSERT_TRUE(resolver("mesh.stl", bytes, &reason)) << reason;
    ASSERT_TRUE(resolver("file://" + dir + "/mesh.stl", bytes, &reason)) << reason;
    EXPECT_FALSE(resolver("package://" + pkg + "/other.stl", bytes, &reason));
    EXPECT_EQ(reason.rfind("not found (looked for ", 0), 0u) << reason;
}

// A third party's robot whose meshes name private files, a FIFO, a symbolic link out of its
// folder and a text file called a mesh: none is embedded, each is named once with its reason,
// and the package's own mesh is embedded.
TEST(ReportMeshes, EmbedsNothingFromOutsideTheModelAndNothingButMeshes)
{
    const vlm::test::HostileMeshTree tree;
    ASSERT_TRUE(tree.made());
    std::ifstream in(tree.urdfPath);
    const std::string urdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> uris;
    std::string error;
    ASSERT_TRUE(visualMeshUris(urdf, uris, &error)) << error;
    ASSERT_EQ(uris.size(), tree.refused.size() + 1);
    const ReportMeshes meshes = collectMeshes(uris, fileMeshResolver({}, tree.modelDir), 10u * 1024u * 1024u);
    ASSERT_EQ(meshes.embedded.size(), 1u);
    EXPECT_EQ(meshes.embedded[0].uri, tree.legitUri);
    EXPECT_EQ(meshes.embedded[0].bytes, vlm::test::HostileMeshTree::cubeStl("foot"));
    ASSERT_EQ(meshes.leftOut.size(), tree.refused.size());
    for (std::size_t i = 0; i < tree.refused.size(); ++i) {
        EXPECT_EQ(meshes.leftOut[i].uri, tree.refused[i].uri);
        EXPECT_NE(meshes.leftOut[i].reason.find(tree.refused[i].reason), std::string::npos) << meshes.leftOut[i].reason;
        EXPECT_EQ(meshes.leftOut[i].reason.find('\n'), std::string::npos) << meshes.leftOut[i].reason;
    }
}

}  // namespace
