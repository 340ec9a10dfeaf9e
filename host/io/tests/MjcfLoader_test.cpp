// The MJCF reader on its own: what it refuses and how it says so, what it skips, where it
// looks for included files and meshes, the shapes it gives the 3D view, the joint order, and
// a robot read both as URDF and as MJCF. (Its kinematics and mass properties are checked
// against MuJoCo in MjcfMujoco_test.cpp.)
#include "host/io/MjcfLoader.h"
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <gtest/gtest.h>
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/MjcfText.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StlFile.h"

namespace fs = std::filesystem;
using vlm::test::isApprox;

namespace {

const std::string humanoidPath = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string h1Path = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";

// A scratch folder for the files of one test, the model's in its folder "model".
class MjcfFiles : public vlm::test::ScratchFolder {
protected:
    // A file under the model's folder (or, with "../", beside it).
    std::string write(const std::string& name, const std::string& text) const
    {
        return ScratchFolder::write("model/" + name, text).string();
    }
};

// A one-body robot around `inside` (elements of a free body named "base").
std::string robot(const std::string& inside, const std::string& before = "")
{
    return "<mujoco>\n" + before + "<worldbody>\n<body name=\"base\">\n<freejoint/>\n"
           "<geom type=\"box\" size=\"0.1 0.1 0.1\"/>\n" + inside + "</body>\n</worldbody>\n</mujoco>\n";
}

struct BadMjcf {
    const char* name;
    std::string text;
    const char* where; // the message starts with the file's path and this
    const char* what;  // and holds this
};

void PrintTo(const BadMjcf& c, std::ostream* os) { *os << c.name; }

class MjcfRefusal : public MjcfFiles, public ::testing::WithParamInterface<BadMjcf> {};

// One line that starts with the file and the line of the element at fault, says what is
// wrong, and leaves the model empty.
TEST_P(MjcfRefusal, SaysWhereAndWhat)
{
    const BadMjcf& c = GetParam();
    write("parts/bad.xml", "<mujoco>\n<body name=\"b\" pos=\"1 2\"/>\n</mujoco>\n");
    write("parts/loop.xml", "<mujoco>\n<include file=\"parts/loop.xml\"/>\n</mujoco>\n");
    write("../outside.xml", "<mujoco/>\n");
    const std::string path = write("robot.xml", c.text);
    vlm::MjcfModel model;
    std::string error;
    EXPECT_FALSE(vlm::loadMjcf(path, model, &error));
    EXPECT_FALSE(model.model.body);
    EXPECT_TRUE(model.bodies.empty() && model.visuals.shapes.empty() && model.jointColumns.empty());
    const std::string start = (std::string(c.where).rfind("parts/", 0) == 0 ? (dir / "model").string() + "/" : path) + c.where;
    EXPECT_EQ(error.rfind(start, 0), 0u) << error << "\nexpected to start with " << start;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

const std::string deep = [] {
    std::string s = "<mujoco><worldbody><body name=\"base\"><freejoint/><geom size=\"0.1\"/>";
    for (int i = 0; i < 120; ++i) s += "<body name=\"b" + std::to_string(i) + "\"><geom size=\"0.1\"/>";
    for (int i = 0; i < 120; ++i) s += "</body>";
    return s + "</body></worldbody></mujoco>";
}();

INSTANTIATE_TEST_SUITE_P(
    Files, MjcfRefusal,
    ::testing::Values(
        // The XML parser names the line of the element left open.
        BadMjcf{"malformed", "<mujoco>\n<worldbody>\n<body>\n</worldbody>\n</mujoco>\n", ":3: XML error", "MISMATCHED"},
        BadMjcf{"not_mjcf", "<robot name=\"r\"/>\n", ":1: no <mujoco> element", "not an MJCF document"},
        BadMjcf{"no_body", "<mujoco>\n<worldbody>\n<geom type=\"plane\" size=\"1 1 1\"/>\n</worldbody>\n</mujoco>\n",
                ":1: ", "holds no body"},
        BadMjcf{"ball", robot("<body name=\"arm\">\n<joint name=\"shoulder\" type=\"ball\"/>\n<geom size=\"0.1\"/>\n</body>\n"),
                ":7: ", "\"shoulder\" of body \"arm\" is a ball joint, which is not supported"},
        BadMjcf{"nested_free", robot("<body name=\"arm\">\n<freejoint/>\n<geom size=\"0.1\"/>\n</body>\n"),
                ":7: ", "only the robot's root may float"},
        BadMjcf{"free_and_hinge", robot("<joint name=\"j\"/>\n"), ":3: ", "has a free joint and other joints"},
        BadMjcf{"two_orientations", robot("<body name=\"a\" quat=\"1 0 0 0\" euler=\"0 0 1\"><geom size=\"0.1\"/></body>\n"),
                ":6: ", "both quat and euler give its orientation"},
        BadMjcf{"short_pos", robot("<body name=\"a\" pos=\"1 2\"><geom size=\"0.1\"/></body>\n"), ":6: ",
                "<body name=\"a\">: pos \"1 2\" is not 3 numbers"},
        BadMjcf{"nan_pos", robot("<body name=\"a\" pos=\"0 nan 0\"><geom size=\"0.1\"/></body>\n"), ":6: ",
                "is not 3 numbers"},
        BadMjcf{"comma_pos", robot("<body name=\"a\" pos=\"0,1,0\"><geom size=\"0.1\"/></body>\n"), ":6: ",
                "is not 3 numbers"},
        BadMjcf{"huge_size", robot("<geom type=\"sphere\" size=\"1e5\"/>\n"), ":6: ", "beyond 10000 m"},
        BadMjcf{"huge_mass", robot("<inertial pos=\"0 0 0\" mass=\"1e7\" diaginertia=\"1 1 1\"/>\n"), ":6: ",
                "mass \"1e7\" is beyond 1e+06 kg"},
        BadMjcf{"unknown_class", robot("<geom class=\"nope\"/>\n"), ":6: ", "the default class \"nope\" is not defined"},
        BadMjcf{"unknown_childclass", robot("<body name=\"a\" childclass=\"nope\"/>\n"), ":6: ",
                "the childclass \"nope\" is not defined"},
        BadMjcf{"range_not_limited",
                "<mujoco>\n<compiler autolimits=\"false\"/>\n<worldbody>\n<body name=\"a\">\n"
                "<joint name=\"j\" range=\"-1 1\"/>\n<geom size=\"0.1\"/>\n</body>\n</worldbody>\n</mujoco>\n",
                ":5: ", "autolimits is false"},
        BadMjcf{"empty_range", robot("<body name=\"a\"><joint name=\"j\" range=\"1 -1\"/><geom size=\"0.1\"/></body>\n"),
                ":6: ", "needs a range whose lower value is below its upper"},
        BadMjcf{"limited_no_range", robot("<body name=\"a\"><joint name=\"j\" limited=\"true\"/><geom size=\"0.1\"/></body>\n"),
                ":6: ", "needs a range"},
        BadMjcf{"bad_keyword", robot("<body name=\"a\"><joint name=\"j\" type=\"screw\"/><geom size=\"0.1\"/></body>\n"),
                ":6: ", "type \"screw\" is not one of hinge, slide, ball, free"},
        BadMjcf{"unknown_mesh", robot("<geom type=\"mesh\" mesh=\"foot\"/>\n"), ":6: ", "the mesh \"foot\" is not defined"},
        BadMjcf{"fitted_box", robot("<geom type=\"box\" mesh=\"m\"/>\n", "<asset><mesh name=\"m\" file=\"m.stl\"/></asset>\n"),
                ":7: ", "a box fitted to a mesh is not supported"},
        BadMjcf{"pos_and_fromto", robot("<geom type=\"capsule\" pos=\"0 0 1\" fromto=\"0 0 0 0 0 1\" size=\"0.1\"/>\n"),
                ":6: ", "both pos and fromto are given"},
        BadMjcf{"zero_size", robot("<geom type=\"capsule\" size=\"0.1\"/>\n"), ":6: ", "a capsule needs 2 sizes above 0"},
        BadMjcf{"negative_mass", robot("<inertial pos=\"0 0 0\" mass=\"-1\" diaginertia=\"1 1 1\"/>\n"), ":6: ",
                "negative mass"},
        BadMjcf{"inertia_not_definite", robot("<inertial pos=\"0 0 0\" mass=\"1\" fullinertia=\"1 1 1 2 0 0\"/>\n"),
                ":6: ", "fullinertia is not positive definite"},
        BadMjcf{"triangle", robot("<inertial pos=\"0 0 0\" mass=\"1\" diaginertia=\"0.1 0.1 0.5\"/>\n"), ":3: ",
                "two are less than the third"},
        BadMjcf{"massless",
                "<mujoco>\n<worldbody>\n<body name=\"a\">\n<freejoint/>\n<geom size=\"0.1\" mass=\"0\"/>\n"
                "</body>\n</worldbody>\n</mujoco>\n",
                ":3: ", "total mass 0 kg is not positive"},
        BadMjcf{"global", "<mujoco>\n<compiler coordinate=\"global\"/>\n</mujoco>\n", ":2: ", "coordinate=\"global\" is not supported"},
        BadMjcf{"replicate", robot("<replicate count=\"2\"><body name=\"r\"/></replicate>\n"), ":6: ", "<replicate> is not supported"},
        BadMjcf{"include_missing", robot("<include file=\"nowhere.xml\"/>\n"), ":6: ", "\"nowhere.xml\" is not found"},
        BadMjcf{"include_outside", robot("<include file=\"../outside.xml\"/>\n"), ":6: ",
                "lies outside the model's folder"},
        BadMjcf{"include_cycle", robot("<include file=\"parts/loop.xml\"/>\n"), "parts/loop.xml:2: ",
                "\"parts/loop.xml\" is included a second time"},
        BadMjcf{"included_fault", robot("<include file=\"parts/bad.xml\"/>\n"), "parts/bad.xml:2: ",
                "pos \"1 2\" is not 3 numbers"},
        BadMjcf{"two_joints_one_name",
                robot("<body name=\"a\"><joint name=\"j\"/><geom size=\"0.1\"/></body>\n"
                      "<body name=\"b\"><joint name=\"j\"/><geom size=\"0.1\"/></body>\n"),
                ":7: ", "two joints are named \"j\""},
        BadMjcf{"two_bodies_one_name",
                robot("<body name=\"a\"><geom size=\"0.1\"/></body>\n<body name=\"a\"><geom size=\"0.1\"/></body>\n"),
                ":7: ", "named \"a\": give each its own name"},
        BadMjcf{"deep", deep, ":1: ", "nested more than 100 deep"}));

// Sections and attributes of MuJoCo 3 that a kinematic reader does not need are skipped.
TEST_F(MjcfFiles, SkipsWhatTheKinematicsDoNotNeed)
{
    const std::string path = write("robot.xml", robot(
        "<site name=\"imu\" size=\"0.01\"/>\n<camera name=\"eye\" pos=\"0 0 1\"/>\n<light pos=\"0 0 2\"/>\n"
        "<body name=\"arm\" gravcomp=\"1\" sleep=\"never\">\n"
        "<joint name=\"j\" actuatorfrcrange=\"-1 1\" actuatorfrclimited=\"true\" damping=\"1\" armature=\"0.1\" "
        "range=\"-1 1\" frictionloss=\"0.2\"/>\n"
        "<geom size=\"0.05\" friction=\"1 0.1 0.01\" solref=\"0.02 1\" priority=\"1\"/>\n<plugin instance=\"x\"/>\n</body>\n",
        "<option timestep=\"0.001\"><flag contact=\"disable\"/></option>\n<size memory=\"1M\"/>\n"
        "<visual><global offwidth=\"800\"/></visual>\n<statistic extent=\"2\"/>\n<extension><plugin plugin=\"p\"/></extension>\n"
        "<custom><numeric name=\"n\" data=\"1\"/></custom>\n") +
        "<!-- after the model -->\n");
    std::string text;
    {
        std::ifstream in(path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    text.replace(text.rfind("</mujoco>"), 9,
                 "<actuator><motor joint=\"j\" ctrlrange=\"-1 1\"/></actuator>\n"
                 "<sensor><jointactuatorfrc joint=\"j\"/><jointpos joint=\"j\"/></sensor>\n"
                 "<contact><exclude body1=\"base\" body2=\"arm\"/></contact>\n<tendon/>\n<equality/>\n"
                 "<keyframe><key qpos=\"0 0 0 1 0 0 0 0\"/></keyframe>\n</mujoco>\n");
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcfFromString(text, path, model, &error)) << error;
    ASSERT_EQ(model.model.body->numJoints(), 1);
    EXPECT_EQ(model.model.body->joint(0)->jointName, "j");
    EXPECT_DOUBLE_EQ(model.model.body->joint(0)->jointUpperLimit, 3.14159265358979323846 / 180.0); // degrees
}

// An included file is looked for beside the file that includes it, then in the model's
// folder (as MuJoCo 2 looked); a folder above the model's is not searched.
TEST_F(MjcfFiles, IncludesResolveBesideTheIncludingFileThenTheModel)
{
    write("parts/arm.xml", "<mujoco><body name=\"arm\"><joint name=\"shoulder\"/><geom size=\"0.1\"/>"
                           "<include file=\"hand.xml\"/></body></mujoco>");
    write("parts/hand.xml", "<mujoco><body name=\"hand\"><joint name=\"wrist\"/><geom size=\"0.05\"/>"
                            "<include file=\"parts/finger.xml\"/></body></mujoco>");
    write("parts/finger.xml", "<mujoco><body name=\"finger\"><joint name=\"knuckle\"/><geom size=\"0.02\"/></body></mujoco>");
    const std::string path = write("robot.xml", robot("<include file=\"parts/arm.xml\"/>\n"));
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(path, model, &error)) << error;
    const vlm::Body& body = *model.model.body;
    ASSERT_EQ(body.numJoints(), 3);
    EXPECT_EQ(body.joint(0)->jointName, "shoulder");
    EXPECT_EQ(body.joint(2)->jointName, "knuckle");
    EXPECT_EQ(body.link("finger")->parent->name, "hand");
}

// qpos order is the file's body order, joints in their order within a body; a body of several
// joints becomes a chain of massless links with the body's mass on the last.
TEST_F(MjcfFiles, JointColumnsFollowTheFileAndChainsCarryTheMassLast)
{
    const std::string path = write("robot.xml", robot(
        "<body name=\"leg\" pos=\"0 0 -0.1\">\n"
        "  <joint name=\"hip_yaw\" axis=\"0 0 1\"/><joint name=\"hip_roll\" axis=\"1 0 0\" pos=\"0 0 -0.05\"/>"
        "<joint name=\"hip_pitch\" axis=\"0 1 0\" pos=\"0 0 -0.05\"/>\n"
        "  <inertial pos=\"0 0 -0.2\" mass=\"3\" diaginertia=\"0.03 0.03 0.01\"/>\n"
        "  <body name=\"shin\" pos=\"0 0 -0.4\"><joint name=\"knee\" axis=\"0 1 0\"/><geom size=\"0.05\"/></body>\n"
        "</body>\n<body name=\"arm\"><joint name=\"shoulder\"/><geom size=\"0.05\"/></body>\n"));
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(path, model, &error)) << error;
    const vlm::Body& body = *model.model.body;
    std::vector<std::string> names;
    for (int id : model.jointColumns) names.push_back(body.joint(id)->jointName);
    EXPECT_EQ(names, (std::vector<std::string>{"hip_yaw", "hip_roll", "hip_pitch", "knee", "shoulder"}));
    EXPECT_EQ(body.link("leg_hip_yaw")->mass, 0.0);
    EXPECT_EQ(body.link("leg_hip_roll")->mass, 0.0);
    EXPECT_EQ(body.link("leg")->mass, 3.0);
    EXPECT_EQ(body.link("leg")->parent->name, "leg_hip_roll");
    EXPECT_EQ(body.link("shin")->parent->name, "leg");
    // The last link sits at its joint's anchor; the body's CM is re-expressed from there.
    EXPECT_TRUE(isApprox(body.link("leg")->localCm, vlm::Vector3(0, 0, -0.15), 1e-15));
    ASSERT_EQ(model.bodies.size(), 4u);
    EXPECT_EQ(model.bodies[1].name, "leg");
    EXPECT_TRUE(isApprox(model.bodies[1].bodyInLink.translation(), vlm::Vector3(0, 0, 0.05), 1e-15));
}

// The shapes for the 3D view: geoms of groups 0 to 2 (what MuJoCo draws by default), the
// collision geoms where a body has none, a capsule as a cylinder with two spheres, colours
// from rgba or the material, meshes under meshdir, and meshes that are nowhere listed.
TEST_F(MjcfFiles, VisualShapesFollowMujocosGroupsAndMeshFolders)
{
    write("assets/foot.stl", "solid foot\nendsolid foot\n");
    const std::string path = write("robot.xml", robot(
        "<geom type=\"capsule\" size=\"0.02 0.1\" pos=\"0 0 0.3\" rgba=\"1 0 0 1\" contype=\"0\" conaffinity=\"0\" group=\"1\"/>\n"
        "<geom type=\"sphere\" size=\"0.3\" group=\"3\"/>\n"
        "<body name=\"foot\" pos=\"0 0 -0.5\">\n<joint name=\"ankle\"/>\n"
        "  <inertial pos=\"0 0 0\" mass=\"1\" diaginertia=\"0.01 0.01 0.01\"/>\n"
        "  <geom type=\"mesh\" mesh=\"foot\" material=\"skin\" contype=\"0\" conaffinity=\"0\" group=\"2\"/>\n"
        "  <geom type=\"mesh\" mesh=\"ghost\" contype=\"0\" conaffinity=\"0\" group=\"1\"/>\n"
        "  <geom type=\"box\" size=\"0.1 0.05 0.02\" group=\"3\"/>\n</body>\n"
        "<body name=\"hand\"><joint name=\"wrist\"/><geom type=\"box\" size=\"0.03 0.03 0.03\" group=\"3\"/>"
        "<geom type=\"mesh\" mesh=\"hidden\" group=\"4\" mass=\"0\" contype=\"0\" conaffinity=\"0\"/></body>\n",
        "<compiler meshdir=\"assets\"/>\n<asset><material name=\"skin\" rgba=\"0 1 0 1\"/>"
        "<mesh file=\"foot.stl\"/><mesh name=\"ghost\" file=\"ghost.stl\"/><mesh name=\"hidden\" file=\"hidden.stl\"/>"
        "</asset>\n"));
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(path, model, &error)) << error;
    const vlm::Body& body = *model.model.body;
    const int base = body.link("base")->index, foot = body.link("foot")->index;
    std::vector<const vlm::VisualShape*> baseShapes, footShapes, handShapes;
    for (const vlm::VisualShape& s : model.visuals.shapes) {
        (s.linkIndex == base ? baseShapes : s.linkIndex == foot ? footShapes : handShapes).push_back(&s);
    }
    // The base: its box (group 0) and the capsule; the sphere of group 3 is collision only.
    ASSERT_EQ(baseShapes.size(), 4u);
    EXPECT_EQ(baseShapes[0]->type, vlm::ShapeType::Box);
    EXPECT_EQ(baseShapes[1]->type, vlm::ShapeType::Cylinder);
    EXPECT_TRUE(isApprox(baseShapes[1]->size, vlm::Vector3(0.02, 0.02, 0.2), 1e-15));
    EXPECT_EQ(baseShapes[2]->type, vlm::ShapeType::Sphere);
    EXPECT_TRUE(isApprox(baseShapes[2]->origin.translation(), vlm::Vector3(0, 0, 0.2), 1e-15));
    EXPECT_TRUE(isApprox(baseShapes[3]->origin.translation(), vlm::Vector3(0, 0, 0.4), 1e-15));
    EXPECT_TRUE(baseShapes[1]->hasColor && baseShapes[1]->rgba == Eigen::Vector4d(1, 0, 0, 1));
    ASSERT_EQ(footShapes.size(), 2u);
    EXPECT_EQ(footShapes[1]->meshPath, "");
    EXPECT_EQ(footShapes[0]->type, vlm::ShapeType::Mesh);
    EXPECT_EQ(footShapes[0]->meshPath, (dir / "model/assets/foot.stl").string());
    EXPECT_TRUE(footShapes[0]->hasColor && footShapes[0]->rgba == Eigen::Vector4d(0, 1, 0, 1));
    // The hand draws nothing of its own (group 4 is hidden): its collision box stands in.
    ASSERT_EQ(handShapes.size(), 1u);
    EXPECT_TRUE(handShapes[0]->fromCollision);
    EXPECT_EQ(handShapes[0]->type, vlm::ShapeType::Box);
    // Of the meshes that are nowhere, the one drawn is listed.
    EXPECT_EQ(model.visuals.missingMeshes, std::vector<std::string>{"ghost.stl"});
    // Collision geoms: the base's box and sphere, the foot's box, the hand's box.
    EXPECT_EQ(model.visuals.collisions.size(), 4u);
    ASSERT_EQ(model.model.boxes.size(), 3u);
    vlm::Sole sole;
    ASSERT_TRUE(model.model.findSole(foot, sole));
    EXPECT_TRUE(isApprox(sole.center, vlm::Vector3(0, 0, -0.02), 1e-15));
    EXPECT_NEAR(sole.length, 0.2, 1e-15);
}

// A mesh's mass properties are those of the solid it bounds: a block as a box geom of the
// same size and place, and a tetrahedron (scaled, mirrored) by the formulas of its own.
TEST_F(MjcfFiles, MeshMassIsTheSolidsOwn)
{
    vlm::test::writeStl(dir / "model/block.stl", vlm::test::boxTriangles({0.5f, -0.25f, 0.0f}, {1.5f, 0.25f, 0.125f}));
    const std::array<float, 3> o{0, 0, 0}, x{0.5f, 0, 0}, y{0, 0.25f, 0}, z{0, 0, 1};
    vlm::test::writeStl(dir / "model/tetra.stl", {{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z}});
    const std::string path = write("robot.xml", R"(<mujoco>
  <compiler angle="radian"/>
  <asset><mesh file="block.stl"/><mesh file="tetra.stl" scale="-2 1 3"/>
    <mesh name="moved" file="block.stl" refpos="0.25 0.5 0" scale="2 1 0.5"/></asset>
  <worldbody>
    <body name="mesh" pos="0 0 1"><freejoint/><geom type="mesh" mesh="block" pos="0.1 0.2 0.3" euler="0.3 0.2 0.1" density="800"/>
      <body name="solid"><joint name="j"/>
        <frame pos="0.1 0.2 0.3" euler="0.3 0.2 0.1">
          <geom type="box" size="0.5 0.25 0.0625" pos="1 0 0.0625" density="800"/>
        </frame>
      </body>
      <body name="tetra"><joint name="k"/><geom type="mesh" mesh="tetra" density="100"/></body>
      <body name="moved"><joint name="l"/><geom type="mesh" mesh="moved" euler="0 0 1"/></body>
    </body>
  </worldbody>
</mujoco>)");
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(path, model, &error)) << error;
    const vlm::Body& body = *model.model.body;
    const vlm::Link& mesh = *body.link("mesh");
    const vlm::Link& solid = *body.link("solid");
    // Sums over triangles against closed formulas: rounding only.
    EXPECT_NEAR(mesh.mass, 800 * 1.0 * 0.5 * 0.125, 1e-12);
    EXPECT_NEAR(mesh.mass, solid.mass, 1e-12);
    EXPECT_TRUE(isApprox(mesh.localCm, solid.localCm, 1e-12));
    EXPECT_TRUE(isApprox(mesh.inertia, solid.inertia, 1e-12));
    // The tetrahedron of corners 0, a·x, b·y, c·z (mirrored: a < 0): volume |abc|/6, centre at a
    // quarter of the corners' sum, and covariance V/20·(Σ vvᵀ + s·sᵀ) about the origin.
    const vlm::Vector3 v[4] = {{0, 0, 0}, {-2 * 0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 3}};
    const double volume = 2 * 0.5 * 0.25 * 3 / 6.0;
    vlm::Vector3 sum = vlm::Vector3::Zero();
    vlm::Matrix3 outer = vlm::Matrix3::Zero();
    for (const vlm::Vector3& c : v) {
        sum += c;
        outer += c * c.transpose();
    }
    const vlm::Vector3 cm = sum / 4.0;
    const vlm::Matrix3 covariance = 100 * (volume / 20.0 * (outer + sum * sum.transpose()) - volume * cm * cm.transpose());
    const vlm::Matrix3 inertia = covariance.trace() * vlm::Matrix3::Identity() - covariance;
    const vlm::Link& tetra = *body.link("tetra");
    EXPECT_NEAR(tetra.mass, 100 * volume, 1e-12);
    EXPECT_TRUE(isApprox(tetra.localCm, cm, 1e-12));
    EXPECT_TRUE(isApprox(tetra.inertia, inertia, 1e-12));
    // The shape drawn lies where the mass is: the block's centre, placed as the 3D view places
    // the mesh (scaled, then by the shape's origin), is the body's CM.
    const vlm::Link& moved = *body.link("moved");
    const vlm::VisualShape* shape = nullptr;
    for (const vlm::VisualShape& s : model.visuals.shapes) {
        if (s.linkIndex == moved.index) shape = &s;
    }
    ASSERT_TRUE(shape);
    const vlm::Vector3 blockCentre(1.0, 0.0, 0.0625);
    EXPECT_TRUE(isApprox(vlm::Vector3(shape->origin * shape->meshScale.cwiseProduct(blockCentre)), moved.localCm, 1e-12));
    EXPECT_NEAR(moved.mass, 1000 * 2 * 0.5 * 0.0625, 1e-12);
}

// Meshes lie under the compiler's meshdir, else its assetdir (MuJoCo 3), relative to the
// model's folder.
TEST_F(MjcfFiles, MeshFolderIsMeshdirElseAssetdir)
{
    write("assets/leg.stl", "solid leg\nendsolid leg\n");
    write("meshes/leg.stl", "solid leg\nendsolid leg\n");
    const std::string geom = "<geom type=\"mesh\" mesh=\"leg\" mass=\"0\"/>\n";
    const std::string asset = "<asset><mesh file=\"leg.stl\"/></asset>\n";
    for (const auto& [compiler, folder] : {std::pair<std::string, std::string>{"assetdir=\"assets\"", "assets"},
                                           {"assetdir=\"assets\" meshdir=\"meshes\"", "meshes"}}) {
        const std::string path = write("robot.xml", robot(geom, "<compiler " + compiler + "/>\n" + asset));
        vlm::MjcfModel model;
        std::string error;
        ASSERT_TRUE(vlm::loadMjcf(path, model, &error)) << error;
        ASSERT_EQ(model.visuals.shapes.size(), 2u);
        EXPECT_EQ(model.visuals.shapes[1].meshPath, (dir / "model" / folder / "leg.stl").string()) << compiler;
    }
}

// The sample humanoid written as MJCF reads back as its URDF: the same links, joints, limits
// and mass properties, and the same link poses and CM at random joint values.
TEST(MjcfAndUrdf, AHumanoidWrittenBothWaysIsTheSameRobot)
{
    vlm::UrdfModel urdf;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(humanoidPath, urdf, &error)) << error;
    vlm::MjcfModel mjcf;
    ASSERT_TRUE(vlm::loadMjcfFromString(vlm::test::mjcfOf(*urdf.body, urdf.boxes), "humanoid.xml", mjcf, &error))
        << error;
    vlm::Body& a = *urdf.body;
    vlm::Body& b = *mjcf.model.body;
    ASSERT_EQ(a.numLinks(), b.numLinks());
    ASSERT_EQ(a.numJoints(), b.numJoints());
    for (int i = 0; i < a.numJoints(); ++i) {
        EXPECT_EQ(a.joint(i)->jointName, b.joint(i)->jointName);
        EXPECT_EQ(a.joint(i)->jointLowerLimit, b.joint(i)->jointLowerLimit);
        EXPECT_EQ(a.joint(i)->jointUpperLimit, b.joint(i)->jointUpperLimit);
        EXPECT_EQ(mjcf.jointColumns[static_cast<std::size_t>(i)], i);
    }
    EXPECT_NEAR(a.totalMass(), b.totalMass(), 1e-12);
    ASSERT_EQ(urdf.soles().size(), mjcf.model.soles().size());
    for (std::size_t s = 0; s < urdf.soles().size(); ++s) {
        EXPECT_EQ(urdf.soles()[s].linkIndex, mjcf.model.soles()[s].linkIndex);
        EXPECT_TRUE(isApprox(urdf.soles()[s].center, mjcf.model.soles()[s].center, 1e-15));
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int sample = 0; sample < 5; ++sample) {
        const Eigen::Quaterniond q = Eigen::Quaterniond(unit(rng), unit(rng), unit(rng), unit(rng)).normalized();
        const vlm::Vector3 p(unit(rng), unit(rng), unit(rng));
        for (vlm::Body* body : {&a, &b}) {
            body->rootLink()->position = p;
            body->rootLink()->attitude = q.toRotationMatrix();
        }
        for (int i = 0; i < a.numJoints(); ++i) {
            const vlm::Link& j = *a.joint(i);
            const double v = std::clamp(unit(rng), j.jointLowerLimit, j.jointUpperLimit);
            a.joint(i)->jointValue = b.joint(i)->jointValue = v;
        }
        a.calcForwardKinematics();
        b.calcForwardKinematics();
        // Offsets pass through a quaternion and back: rounding of 1e-16 per link.
        for (int k = 0; k < a.numLinks(); ++k) {
            EXPECT_EQ(a.link(k)->name, b.link(k)->name);
            EXPECT_TRUE(isApprox(a.link(k)->position, b.link(k)->position, 1e-12)) << a.link(k)->name;
            EXPECT_TRUE(isApprox(a.link(k)->attitude, b.link(k)->attitude, 1e-12)) << a.link(k)->name;
        }
        EXPECT_TRUE(isApprox(a.calcCM(), b.calcCM(), 1e-12));
    }
}

// The shared humanoid as published (with its sensors, actuators, MuJoCo 3 attributes and a
// second body hanging 20 m up): 19 joints on a free pelvis, the other body left out with one
// note, every link drawn with its mesh.
TEST(MjcfSharedModel, H1LoadsWithItsMeshes)
{
    if (!fs::exists(h1Path)) GTEST_SKIP() << h1Path << " is absent";
    vlm::MjcfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadMjcf(h1Path, model, &error)) << error;
    const vlm::Body& body = *model.model.body;
    EXPECT_EQ(body.rootLink()->name, "pelvis");
    EXPECT_EQ(body.numJoints(), 19);
    // 51.75 kg with the other body's 0.1 kg, as its README rounds it.
    EXPECT_NEAR(body.totalMass(), 51.65, 1e-3);
    ASSERT_EQ(model.model.notes.size(), 1u);
    EXPECT_NE(model.model.notes[0].find("\"not_use_body\""), std::string::npos) << model.model.notes[0];
    EXPECT_TRUE(model.visuals.missingMeshes.empty());
    std::vector<int> meshes(static_cast<std::size_t>(body.numLinks()), 0);
    for (const vlm::VisualShape& s : model.visuals.shapes) {
        ASSERT_EQ(s.type, vlm::ShapeType::Mesh);
        EXPECT_FALSE(s.fromCollision);
        EXPECT_TRUE(fs::is_regular_file(s.meshPath)) << s.meshPath;
        ++meshes[static_cast<std::size_t>(s.linkIndex)];
    }
    for (int k = 0; k < body.numLinks(); ++k) EXPECT_GE(meshes[static_cast<std::size_t>(k)], 1) << body.link(k)->name;
}

}  // namespace
