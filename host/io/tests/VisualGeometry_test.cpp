#include "host/io/VisualGeometry.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"

using vlm::test::isApprox;
namespace fs = std::filesystem;

namespace {

const std::string humanoidPath = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string talosDir = std::string(VLM_SHARED_MODELS_DIR) + "/example-robot-data";
const std::string talosPath = talosDir + "/robots/talos_data/robots/talos_reduced.urdf";

// A scratch folder tree for mesh lookups, removed afterwards.
class MeshTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() /
               ("visual_geometry_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "ws" / "pkg_a" / "urdf");
        fs::create_directories(root / "ws" / "pkg_a" / "meshes");
        fs::create_directories(root / "extra" / "pkg_b" / "meshes");
        fs::create_directories(root / "ws" / "pkg_a" / "urdf" / "local");
        touch(root / "ws" / "pkg_a" / "meshes" / "leg.stl");
        touch(root / "extra" / "pkg_b" / "meshes" / "arm.dae");
        touch(root / "ws" / "pkg_a" / "urdf" / "local" / "hand.obj");
        modelDir = (root / "ws" / "pkg_a" / "urdf").string();
    }
    void TearDown() override { fs::remove_all(root); }
    static void touch(const fs::path& p) { std::ofstream(p) << "solid x\nendsolid x\n"; }

    fs::path root;
    std::string modelDir;
};

TEST_F(MeshTree, ResolvesPackageFileAndRelativePaths)
{
    const std::string extra = (root / "extra").string();
    struct Case {
        const char* uri;
        fs::path expected; // empty: not found
    } cases[] = {
        // The package is an ancestor of the model's folder ...
        {"package://pkg_a/meshes/leg.stl", root / "ws/pkg_a/meshes/leg.stl"},
        // ... or lies in a folder given to search.
        {"package://pkg_b/meshes/arm.dae", root / "extra/pkg_b/meshes/arm.dae"},
        {"package://pkg_c/meshes/leg.stl", {}},
        {"package://pkg_a", {}},
        {"local/hand.obj", root / "ws/pkg_a/urdf/local/hand.obj"},
        // Outside the model's folder, and in no folder given to search (the package's folder
        // is the model's for package:// paths only).
        {"../meshes/leg.stl", {}},
        {"pkg_b/meshes/arm.dae", root / "extra/pkg_b/meshes/arm.dae"},
        {"", {}},
        {"local", {}},  // a folder is not a mesh
    };
    for (const Case& c : cases) {
        const std::string got = vlm::resolveMeshPath(c.uri, modelDir, {extra});
        EXPECT_EQ(got, c.expected.empty() ? std::string() : c.expected.lexically_normal().string())
            << c.uri;
    }
    // Absolute paths lead inside the model's folder (the package's here) or nowhere.
    const std::string abs = (root / "ws/pkg_a/meshes/leg.stl").string();
    EXPECT_EQ(vlm::resolveMeshPath("file://" + abs, (root / "ws/pkg_a").string()), abs);
    EXPECT_EQ(vlm::resolveMeshPath(abs, (root / "ws/pkg_a").string()), abs);
    EXPECT_EQ(vlm::resolveMeshPath(abs, modelDir), "");
    EXPECT_EQ(vlm::resolveMeshPath("package://pkg_b/meshes/arm.dae", modelDir), "")
        << "found without its search folder";
}

// Two links: shapes of every kind, a colour defined at the robot's level and one inline, a
// link with collision geometry only, a mesh that is missing (used twice) and one found.
TEST_F(MeshTree, ReadsShapesMaterialsAndFallbacks)
{
    const std::string xml = R"(<robot name="r">
  <material name="red"><color rgba="1 0 0 1"/></material>
  <link name="base">
    <inertial><mass value="1"/><inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial>
    <visual><origin xyz="0.1 0 0" rpy="0 0 1.5707963267948966"/>
      <geometry><box size="0.2 0.3 0.4"/></geometry><material name="red"/></visual>
    <visual><geometry><cylinder radius="0.05" length="0.3"/></geometry>
      <material name="blueish"><color rgba="0 0 0.5 0.25"/></material></visual>
    <visual><geometry><mesh filename="package://pkg_a/meshes/leg.stl" scale="2 2 2"/></geometry></visual>
    <visual><geometry><mesh filename="package://pkg_a/meshes/gone.stl"/></geometry></visual>
    <collision><geometry><sphere radius="0.12"/></geometry></collision>
  </link>
  <joint name="j" type="revolute"><parent link="base"/><child link="tip"/>
    <axis xyz="0 1 0"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <link name="tip">
    <collision><origin xyz="0 0 -0.1"/><geometry><box size="0.1 0.1 0.2"/></geometry></collision>
    <collision><geometry><mesh filename="package://pkg_a/meshes/gone.stl"/></geometry></collision>
  </link>
</robot>)";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xml, "r.urdf", model, &error)) << error;
    vlm::VisualGeometry g;
    ASSERT_TRUE(vlm::loadVisualGeometryFromString(xml, "r.urdf", modelDir, *model.body, g, {},
                                                  &error))
        << error;
    ASSERT_EQ(g.shapes.size(), 6u);
    const vlm::VisualShape& box = g.shapes[0];
    EXPECT_EQ(box.type, vlm::ShapeType::Box);
    EXPECT_EQ(box.linkIndex, 0);
    EXPECT_TRUE(isApprox(box.size, vlm::Vector3(0.2, 0.3, 0.4), 0.0));
    // A quarter turn about z written with 16 digits: a few ulp.
    EXPECT_TRUE(isApprox(box.origin * vlm::Vector3(1, 0, 0), vlm::Vector3(0.1, 1, 0), 1e-12));
    EXPECT_TRUE(box.hasColor);
    EXPECT_EQ(box.materialName, "red");
    EXPECT_TRUE(isApprox(box.rgba, Eigen::Vector4d(1, 0, 0, 1), 0.0));

    const vlm::VisualShape& cylinder = g.shapes[1];
    EXPECT_EQ(cylinder.type, vlm::ShapeType::Cylinder);
    EXPECT_TRUE(isApprox(cylinder.size, vlm::Vector3(0.05, 0.05, 0.3), 0.0));
    // Colours are floats in the parser: a float's rounding of 0.25 and 0.5 is exact.
    EXPECT_TRUE(isApprox(cylinder.rgba, Eigen::Vector4d(0, 0, 0.5, 0.25), 0.0));

    const vlm::VisualShape& mesh = g.shapes[2];
    EXPECT_EQ(mesh.type, vlm::ShapeType::Mesh);
    EXPECT_EQ(mesh.meshPath, (root / "ws/pkg_a/meshes/leg.stl").lexically_normal().string());
    EXPECT_TRUE(isApprox(mesh.meshScale, vlm::Vector3(2, 2, 2), 0.0));
    EXPECT_FALSE(mesh.hasColor);
    EXPECT_TRUE(g.shapes[3].meshPath.empty());
    EXPECT_FALSE(g.shapes[3].fromCollision);

    // The tip has no visual: its collision shapes stand in, the missing mesh among them.
    EXPECT_EQ(g.shapes[4].linkIndex, 1);
    EXPECT_TRUE(g.shapes[4].fromCollision);
    EXPECT_TRUE(isApprox(g.shapes[4].origin.translation(), vlm::Vector3(0, 0, -0.1), 0.0));
    EXPECT_TRUE(g.shapes[5].fromCollision);

    // The base's drawable collision is its sphere; the tip's its box alone.
    ASSERT_EQ(g.drawableCollisions(0).size(), 1u);
    EXPECT_EQ(g.drawableCollisions(0)[0]->type, vlm::ShapeType::Sphere);
    ASSERT_EQ(g.drawableCollisions(1).size(), 1u);
    EXPECT_EQ(g.drawableCollisions(1)[0]->type, vlm::ShapeType::Box);

    // Missing meshes are reported once each.
    ASSERT_EQ(g.missingMeshes.size(), 1u);
    EXPECT_EQ(g.missingMeshes[0], "package://pkg_a/meshes/gone.stl");
}

TEST(VisualGeometryTest, RefusesBadInputWithOneLine)
{
    vlm::UrdfModel model;
    ASSERT_TRUE(vlm::loadUrdf(humanoidPath, model));
    vlm::VisualGeometry g;
    std::string error;
    EXPECT_FALSE(vlm::loadVisualGeometry("/nowhere/robot.urdf", *model.body, g, {}, &error));
    EXPECT_EQ(error, "/nowhere/robot.urdf: no such file");
    EXPECT_FALSE(vlm::loadVisualGeometryFromString("<robot name='r'></robot>", "bad.urdf",
                                                   ".", *model.body, g, {}, &error));
    EXPECT_EQ(error.rfind("bad.urdf: invalid URDF", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_TRUE(g.shapes.empty());
}

// The sample humanoid is drawn from simple coloured shapes: every link has one, no mesh.
TEST(VisualGeometryTest, SampleHumanoidHasColouredShapesOnEveryLink)
{
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(humanoidPath, model, &error)) << error;
    vlm::VisualGeometry g;
    ASSERT_TRUE(vlm::loadVisualGeometry(humanoidPath, *model.body, g, {}, &error)) << error;
    std::vector<int> perLink(model.body->numLinks(), 0);
    for (const vlm::VisualShape& s : g.shapes) {
        EXPECT_FALSE(s.fromCollision) << model.body->link(s.linkIndex)->name;
        EXPECT_NE(s.type, vlm::ShapeType::Mesh);
        EXPECT_TRUE(s.hasColor) << model.body->link(s.linkIndex)->name;
        ++perLink[s.linkIndex];
    }
    for (int k = 0; k < model.body->numLinks(); ++k) {
        EXPECT_GE(perLink[k], 1) << model.body->link(k)->name;
    }
    EXPECT_TRUE(g.missingMeshes.empty());
}

// A published robot: its package:// meshes are found from the model's own folder.
TEST(VisualGeometryTest, FindsTheMeshesOfAPublishedRobot)
{
    if (!fs::exists(talosPath)) GTEST_SKIP() << "no " << talosPath;
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(talosPath, model, &error)) << error;
    vlm::VisualGeometry g;
    ASSERT_TRUE(vlm::loadVisualGeometry(talosPath, *model.body, g, {}, &error)) << error;
    EXPECT_TRUE(g.missingMeshes.empty()) << g.missingMeshes.front();
    int meshes = 0;
    for (const vlm::VisualShape& s : g.shapes) meshes += s.type == vlm::ShapeType::Mesh;
    EXPECT_GT(meshes, 30);
}

}  // namespace
