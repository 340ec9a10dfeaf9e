// The report's meshes: base64 against the published test vectors, decimation of a fine sphere
// against the sphere itself, the mesh budget, and what may be embedded (only meshes, only from
// the model's folder tree and the mesh paths).
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <algorithm>
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"
#include "report/ReportMeshes.h"
#include "report/ReportScene.h"
#include "report/tests/ReportTestData.h"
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

// The meshes a report fetches are those the view's rule draws: each visual mesh once, in the
// order met, and a collision mesh only for a link that has no visual to draw.
TEST(ReportMeshes, VisualMeshesOnlyEachOnceInLinkOrderAndCollisionMeshesOnlyToFallBackOn)
{
    const std::string urdf = R"(<robot name="r">
      <link name="a"><visual><geometry><mesh filename="package://p/a.stl"/></geometry></visual>
        <collision><geometry><mesh filename="package://p/a_collision.stl"/></geometry></collision>
        <inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial></link>
      <link name="b"><visual><geometry><box size="1 1 1"/></geometry></visual>
        <visual><geometry><mesh filename="b.obj"/></geometry></visual></link>
      <link name="c"><visual><geometry><mesh filename="package://p/a.stl"/></geometry></visual></link>
      <link name="d"><collision><geometry><mesh filename="d_collision.stl"/></geometry></collision></link>
      <joint name="ab" type="fixed"><parent link="a"/><child link="b"/></joint>
      <joint name="bc" type="fixed"><parent link="b"/><child link="c"/></joint>
      <joint name="cd" type="fixed"><parent link="c"/><child link="d"/></joint>
    </robot>)";
    ReportData d;
    std::string error;
    ASSERT_TRUE(vlm::report::test::setRobotFromUrdf(d, urdf, &error)) << error;
    std::vector<std::string> asked;
    const std::string triangle = vlm::writeBinaryStl({0, 0, 0, 1, 0, 0, 0, 1, 0});
    d.meshResolver = [&](const std::string& uri, std::string& bytes, std::string*) {
        asked.push_back(uri);
        bytes = uri == "b.obj" ? std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") : triangle;
        return true;
    };
    const ReportRobot robot = reportRobot(d);
    EXPECT_EQ(asked, (std::vector<std::string>{"package://p/a.stl", "b.obj", "d_collision.stl"}));
    ASSERT_EQ(robot.meshes.embedded.size(), 3u);
    EXPECT_EQ(robot.meshes.embedded[1].format, "obj");
    const nlohmann::json& links = robot.json["links"];
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0]["source"], "visual");
    EXPECT_EQ(links[3]["source"], "collision");
    EXPECT_EQ(links[3]["shapes"][0]["mesh"], 2) << "the shape names its embedded mesh by index";
    EXPECT_EQ(robot.fallbackLine, "drawn without visuals: 1 link from its collision shapes (d)");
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
    vlm::UrdfModel model;
    ASSERT_TRUE(vlm::loadUrdf(tree.urdfPath, model, &error)) << error;
    vlm::VisualGeometry geometry;
    ASSERT_TRUE(vlm::loadVisualGeometry(tree.urdfPath, *model.body, geometry, {}, &error)) << error;
    for (const vlm::VisualShape& shape : geometry.shapes) {
        if (std::find(uris.begin(), uris.end(), shape.meshUri) == uris.end()) uris.push_back(shape.meshUri);
    }
    ASSERT_EQ(uris.size(), tree.refused.size() + 1);
    // Through the caller's resolver of the same rule, and through the report's own (the paths
    // the rule found as the geometry was loaded): the same meshes, the same reasons.
    const ReportMeshes meshes = collectMeshes(uris, fileMeshResolver({}, tree.modelDir), 10u * 1024u * 1024u);
    ReportData data;
    data.body = model.body;
    data.geometry = geometry;
    const ReportRobot robot = reportRobot(data);
    ASSERT_EQ(robot.meshes.embedded.size(), 1u);
    EXPECT_EQ(robot.meshes.embedded[0].bytes, vlm::test::HostileMeshTree::cubeStl("foot"));
    ASSERT_EQ(robot.meshes.leftOut.size(), tree.refused.size());
    for (std::size_t i = 0; i < tree.refused.size(); ++i) {
        EXPECT_EQ(robot.meshes.leftOut[i].uri, tree.refused[i].uri);
        EXPECT_NE(robot.meshes.leftOut[i].reason.find(tree.refused[i].reason), std::string::npos)
            << robot.meshes.leftOut[i].reason;
    }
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
