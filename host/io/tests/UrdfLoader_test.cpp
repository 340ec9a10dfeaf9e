#include "host/io/UrdfLoader.h"
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/HostileMeshes.h"

using vlm::test::isApprox;

namespace {

const std::string humanoidPath = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string talosPath = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";
// The same humanoid with its meshes, collision meshes on every link of its legs.
const std::string meshedTalosPath =
    std::string(VLM_SHARED_MODELS_DIR) + "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf";

// Poses computed by forward kinematics from a handful of offsets: a few ulp of 1 m.
constexpr double kPoseTol = 1e-12;

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

TEST(UrdfLoaderTest, LoadsTheSampleHumanoid)
{
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(humanoidPath, model, &error)) << error;
    vlm::Body& body = *model.body;
    EXPECT_EQ(body.name(), "humanoid");
    EXPECT_EQ(body.numLinks(), 24);
    EXPECT_EQ(body.numJoints(), 21);
    EXPECT_EQ(body.rootLink()->name, "waist");
    // The file's masses add up to 55.8 kg; summing 24 decimals costs a few ulp.
    EXPECT_NEAR(body.totalMass(), 55.8, 1e-12);
    // Joints in file order, depth first: the left leg comes first.
    EXPECT_EQ(body.joint(0)->jointName, "l_hip_yaw");
    EXPECT_EQ(body.joint(5)->jointName, "l_ankle_roll");
    EXPECT_EQ(body.joint(6)->jointName, "r_hip_yaw");

    const vlm::Link* knee = body.joint("l_knee");
    ASSERT_NE(knee, nullptr);
    EXPECT_EQ(knee->name, "l_shank");
    EXPECT_EQ(knee->jointType, vlm::JointType::Revolute);
    EXPECT_TRUE(isApprox(knee->jointAxis, vlm::Vector3::UnitY(), 0.0));
    // Limits written with six decimals of radians.
    EXPECT_NEAR(knee->jointLowerLimit, 0.0, 1e-6);
    EXPECT_NEAR(knee->jointUpperLimit, 150.0 * M_PI / 180.0, 1e-6);
    EXPECT_EQ(body.link("l_hand")->jointType, vlm::JointType::Fixed);

    // At zero joint values with the waist at the origin: the ankle lies 0.08 m below the hip
    // joints and two 0.34 m segments lower; the hand hangs from the shoulder at 0.45 m.
    body.rootLink()->position.setZero();
    body.rootLink()->attitude.setIdentity();
    for (int i = 0; i < body.numJoints(); ++i) body.joint(i)->jointValue = 0.0;
    body.calcForwardKinematics();
    EXPECT_TRUE(isApprox(body.link("l_foot")->position, vlm::Vector3(0, 0.08, -0.76), kPoseTol));
    EXPECT_TRUE(isApprox(body.link("r_hand")->position, vlm::Vector3(0, -0.19, -0.02), kPoseTol));
    EXPECT_TRUE(isApprox(body.link("head")->position, vlm::Vector3(0, 0, 0.53), kPoseTol));

    // The foot's sole: bottom of its collision box, 0.07 m below the ankle, 0.02 m ahead.
    vlm::Sole sole;
    ASSERT_TRUE(model.findSole(body.link("l_foot")->index, sole));
    EXPECT_TRUE(isApprox(sole.center, vlm::Vector3(0.02, 0, -0.07), kPoseTol));
    EXPECT_DOUBLE_EQ(sole.length, 0.22);
    EXPECT_DOUBLE_EQ(sole.width, 0.12);
    EXPECT_EQ(model.soles().size(), 2u);
    EXPECT_FALSE(model.findSole(body.link("chest")->index, sole));
}

TEST(UrdfLoaderTest, BodyOnlyOverload)
{
    std::string error;
    vlm::BodyPtr body = vlm::loadUrdf(humanoidPath, &error);
    ASSERT_TRUE(body) << error;
    EXPECT_EQ(body->numJoints(), 21);
}

// Joint origins with rpy, an inertial frame turned against the link, prismatic and continuous
// joints: each checked against a value worked out by hand.
TEST(UrdfLoaderTest, OriginsInertialFramesAndJointTypes)
{
    const std::string xml = R"(<?xml version="1.0"?>
<robot name="arm">
  <link name="base">
    <inertial>
      <origin xyz="0.1 0.2 0.3" rpy="0 0 1.5707963267948966"/>
      <mass value="2"/>
      <inertia ixx="1" ixy="0" ixz="0" iyy="2" iyz="0" izz="3"/>
    </inertial>
  </link>
  <link name="turned"/>
  <link name="slider"/>
  <link name="wheel"/>
  <joint name="turn" type="revolute">
    <parent link="base"/><child link="turned"/>
    <origin xyz="0 0 1" rpy="1.5707963267948966 0 0"/>
    <axis xyz="0 0 1"/>
    <limit lower="-1" upper="2" effort="1" velocity="1"/>
  </joint>
  <joint name="slide" type="prismatic">
    <parent link="turned"/><child link="slider"/>
    <origin xyz="0.5 0 0" rpy="0 0 0"/>
    <axis xyz="0 2 0"/>
    <limit lower="0" upper="0.3" effort="1" velocity="1"/>
  </joint>
  <joint name="spin" type="continuous">
    <parent link="base"/><child link="wheel"/>
    <origin xyz="0 -1 0" rpy="0 0 0"/>
    <axis xyz="1 0 0"/>
  </joint>
</robot>)";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xml, "arm.urdf", model, &error)) << error;
    vlm::Body& body = *model.body;
    ASSERT_EQ(body.numJoints(), 3);
    // Siblings keep the file order of their joints.
    EXPECT_EQ(body.joint(0)->jointName, "turn");
    EXPECT_EQ(body.joint(1)->jointName, "slide");
    EXPECT_EQ(body.joint(2)->jointName, "spin");

    // The inertial frame is a quarter turn about z: its x axis is the link's y axis, so the
    // principal moments 1 and 2 swap places in link coordinates (exact up to cos(π/2) ~ 1e-16).
    vlm::Link* base = body.rootLink();
    EXPECT_DOUBLE_EQ(base->mass, 2.0);
    EXPECT_TRUE(isApprox(base->localCm, vlm::Vector3(0.1, 0.2, 0.3), 0.0));
    EXPECT_TRUE(isApprox(base->inertia, vlm::Vector3(2, 1, 3).asDiagonal().toDenseMatrix(), 1e-15));

    const vlm::Link* spin = body.joint("spin");
    EXPECT_EQ(spin->jointType, vlm::JointType::Revolute);
    EXPECT_LT(spin->jointLowerLimit, -1e100);
    EXPECT_GT(spin->jointUpperLimit, 1e100);
    const vlm::Link* slide = body.joint("slide");
    EXPECT_EQ(slide->jointType, vlm::JointType::Prismatic);
    EXPECT_TRUE(isApprox(slide->jointAxis, vlm::Vector3::UnitY(), 0.0)); // normalised
    EXPECT_DOUBLE_EQ(slide->jointUpperLimit, 0.3);

    // "turned" is rolled a quarter turn about x, then turned about its own z by q = 0.5 rad;
    // the slider sits 0.5 m along turned's x and moves 0.2 m along turned's y:
    //   R_turned = Rx(π/2)·Rz(0.5), p_slider = (0, 0, 1) + R_turned·(0.5, 0.2, 0).
    base->position.setZero();
    base->attitude.setIdentity();
    body.joint("turn")->jointValue = 0.5;
    body.joint("slide")->jointValue = 0.2;
    body.calcForwardKinematics();
    const vlm::Matrix3 Rt = (Eigen::AngleAxisd(M_PI / 2, vlm::Vector3::UnitX()) *
                             Eigen::AngleAxisd(0.5, vlm::Vector3::UnitZ())).toRotationMatrix();
    // Rotations composed two ways: a few ulp.
    EXPECT_TRUE(isApprox(body.link("turned")->attitude, Rt, 1e-15));
    EXPECT_TRUE(isApprox(body.link("slider")->position,
                         vlm::Vector3(0, 0, 1) + Rt * vlm::Vector3(0.5, 0.2, 0), 1e-15));
    EXPECT_TRUE(model.boxes.empty());
}

// Bad files: each gives false, an empty model and a message that names the file and says
// what is wrong (with the line where the parser knows it).
struct BadUrdf {
    const char* label;
    const char* xml;       // null: the file does not exist
    const char* expected1; // substrings of the message after the file name
    const char* expected2;
};

void PrintTo(const BadUrdf& c, std::ostream* os) { *os << c.label; }

class UrdfErrorTest : public ::testing::TestWithParam<BadUrdf> {};

TEST_P(UrdfErrorTest, NamesTheFileAndTheFault)
{
    const BadUrdf& c = GetParam();
    const std::string path = ::testing::TempDir() + "bad_" + c.label + ".urdf";
    std::remove(path.c_str());
    if (c.xml) std::ofstream(path) << c.xml;
    vlm::UrdfModel model;
    std::string error;
    EXPECT_FALSE(vlm::loadUrdf(path, model, &error));
    EXPECT_FALSE(model.body);
    EXPECT_TRUE(model.boxes.empty());
    EXPECT_EQ(error.rfind(path, 0), 0u) << error;
    EXPECT_NE(error.find(c.expected1), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected2), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(vlm::loadUrdf(path, &error));
    RecordProperty("message", error);
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, UrdfErrorTest,
    ::testing::Values(
        BadUrdf{"missing", nullptr, ": no such", "file"},
        BadUrdf{"malformed", "<robot name=\"r\">\n  <link name=\"a\">\n</robot>\n", ":3: XML error",
                ""},
        BadUrdf{"empty", "", "XML error", ""},
        BadUrdf{"not_urdf", "<model name=\"r\"/>", "no <robot> element", ""},
        // Floating only from a massless world link to the root; here it joins two bodies.
        BadUrdf{"floating",
                "<robot name=\"r\">\n<link name=\"a\"><inertial><mass value=\"1\"/><inertia ixx=\"1\" "
                "ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial></link>\n<link name=\"base\"/>\n"
                "<joint name=\"free\" type=\"floating\">\n<parent link=\"a\"/>"
                "<child link=\"base\"/>\n</joint>\n</robot>",
                ":4: joint \"free\" is of type floating", "not supported"},
        BadUrdf{"xacro",
                "<robot name=\"r\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">\n"
                "<xacro:property name=\"m\" value=\"2\"/>\n<link name=\"a\"><inertial><mass value=\"${m}\"/>"
                "</inertial></link>\n</robot>",
                "this looks like a xacro file", "expand it first"},
        BadUrdf{"planar",
                "<robot name=\"r\">\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"slab\" type=\"planar\">\n<parent link=\"a\"/>"
                "<child link=\"b\"/>\n<axis xyz=\"0 0 1\"/>\n</joint>\n</robot>",
                "joint \"slab\" is of type planar", "not supported"},
        BadUrdf{"unknown_parent",
                "<robot name=\"r\">\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"j\" type=\"fixed\">\n<parent link=\"nowhere\"/>"
                "<child link=\"b\"/>\n</joint>\n</robot>",
                "invalid URDF", "nowhere"},
        BadUrdf{"bad_mass",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"-1\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                "link \"a\"", "mass"},
        // Values the URDF parser cannot read: it reports them and returns a model without the
        // element that holds them (the link's whole inertial, a collision box).
        BadUrdf{"mass_with_comma",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial>\n<mass value=\"5,0\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                ":4: <mass> value \"5,0\" of link \"a\"", "is not a number"},
        BadUrdf{"mass_nan",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"nan\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                ":3: <mass> value \"nan\"", "not a number"},
        BadUrdf{"inertia_nan",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"2\"/>\n"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"NaN\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                ":4: <inertia> iyy \"NaN\" of link \"a\"", "not a number"},
        BadUrdf{"inertial_origin_nan",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><origin xyz=\"0 nan 0\"/>"
                "<mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                ":3: <origin> xyz \"0 nan 0\" of link \"a\"", "is not 3 numbers"},
        BadUrdf{"box_size_negative",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n<collision><geometry>\n<box size=\"-.2 0.1 0.02\"/>"
                "</geometry></collision>\n</link>\n</robot>",
                ":5: <box> size \"-.2 0.1 0.02\" of link \"a\"", "is negative"},
        BadUrdf{"sphere_radius_negative",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n<collision><geometry>\n<sphere radius=\"-0.01\"/>"
                "</geometry></collision>\n</link>\n</robot>",
                ":5: <sphere> radius \"-0.01\" of link \"a\"", "is negative"},
        BadUrdf{"box_size_word",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n<collision><geometry>\n<box size=\"0.2 wide 0.1\"/>"
                "</geometry></collision>\n</link>\n</robot>",
                ":5: <box> size \"0.2 wide 0.1\"", "is not 3 numbers"},
        BadUrdf{"joint_limit_inf",
                "<robot name=\"r\">\n<link name=\"a\"><inertial><mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial></link>\n<link name=\"b\"/>\n<joint name=\"j\" type=\"revolute\">"
                "<parent link=\"a\"/><child link=\"b\"/><axis xyz=\"0 0 1\"/>\n"
                "<limit lower=\"-inf\" upper=\"1\" effort=\"1\" velocity=\"1\"/>\n</joint>\n"
                "</robot>",
                ":5: <limit> lower \"-inf\" of joint \"j\"", "not a number"},
        // Not UTF-8: a byte that starts no character (here Latin-1's é), a character cut short
        // at the end of the file (the XML parser read past the end of the text on it).
        BadUrdf{"latin1",
                "<robot name=\"r\">\n<!-- caf\xe9 -->\n</robot>",
                ":2: the file is not UTF-8 text (byte 0xE9): save it as UTF-8", ""},
        BadUrdf{"cut_character",
                "<robot name=\"r\">\n<link name=\"a\"/></robot>\n<a\xe2\x82",
                ":3: the file is not UTF-8 text (byte 0xE2)", ""},
        // A value over two lines, shown on one, and cut short.
        BadUrdf{"value_over_lines",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"5\n0\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1 and then a long text "
                "that goes on\"/></inertial>\n</link>\n</robot>",
                ":3: <mass> value \"5 0\" of link \"a\" is not a number", ""},
        // Values far beyond any robot's.
        BadUrdf{"origin_far",
                "<robot name=\"r\">\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"j\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/>\n"
                "<origin xyz=\"0 1e300 0\"/></joint>\n</robot>",
                ":5: <origin> xyz \"0 1e300 0\" of joint \"j\" is beyond 10000 m", ""},
        BadUrdf{"mass_huge",
                "<robot name=\"r\">\n<link name=\"a\">\n<inertial><mass value=\"1e30\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial>\n</link>\n</robot>",
                ":3: <mass> value \"1e30\" of link \"a\" is beyond 1e+06 kg", "outside any robot's range"},
        BadUrdf{"limits_crossed",
                "<robot name=\"r\">\n<link name=\"a\"><inertial><mass value=\"2\"/>"
                "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                "</inertial></link>\n<link name=\"b\"/>\n<joint name=\"j\" type=\"revolute\">"
                "<parent link=\"a\"/><child link=\"b\"/><axis xyz=\"0 0 1\"/>\n"
                "<limit lower=\"11.5\" upper=\"1.5\" effort=\"1\" velocity=\"1\"/>\n</joint>\n"
                "</robot>",
                ":4: joint \"j\" has its lower limit 11.5 above its upper limit 1.5", ""},
        // Joints that do not make a tree (the URDF parser leaks the links of a cycle).
        BadUrdf{"joint_cycle",
                "<robot name=\"r\">\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"ab\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/></joint>\n"
                "<joint name=\"ba\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint>\n"
                "</robot>",
                "the joints form a cycle through link", "must make a tree"},
        BadUrdf{"two_parents",
                "<robot name=\"r\">\n<link name=\"root\"/>\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"j0\" type=\"fixed\"><parent link=\"root\"/><child link=\"a\"/></joint>\n"
                "<joint name=\"j1\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/></joint>\n"
                "<joint name=\"j2\" type=\"fixed\"><parent link=\"b\"/><child link=\"a\"/></joint>\n"
                "</robot>",
                ":7: link \"a\" is the child of two joints, \"j0\" and \"j2\"", ""},
        BadUrdf{"self_parent",
                "<robot name=\"r\">\n<link name=\"a\"/>\n"
                "<joint name=\"aa\" type=\"fixed\"><parent link=\"a\"/><child link=\"a\"/></joint>\n"
                "</robot>",
                ":3: the joints form a cycle through link \"a\" (joint \"aa\")", ""},
        // No mass at all, or none that counts: nothing to balance.
        BadUrdf{"massless",
                "<robot name=\"r\">\n<link name=\"a\"/>\n<link name=\"b\"/>\n"
                "<joint name=\"j\" type=\"fixed\">\n<parent link=\"a\"/>"
                "<child link=\"b\"/>\n</joint>\n</robot>",
                "total mass 0 kg", "not positive"},
        BadUrdf{"nested_too_deep",
                "<robot name=\"r\"><link name=\"a\"><visual><geometry><box size=\"1 1 1\">"
                "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>"
                "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>"
                "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>"
                "<a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a>",
                "elements are nested more than 100 deep", ""}),
    [](const ::testing::TestParamInfo<BadUrdf>& param) { return std::string(param.param.label); });

// Nesting deep enough to overflow the stack of a recursive XML parser (tens of thousands of
// elements) is refused with a message before any parse; a hundred levels are still read.
// A robot fastened to a massless "world" link by a floating joint: its root is the joint's
// child, and the world link is no link of the body.
TEST(UrdfLoaderTest, AFloatingJointFromTheWorldMakesItsChildTheRoot)
{
    const std::string urdf =
        "<robot name=\"r\">\n<link name=\"world\"/>\n"
        "<link name=\"base\"><inertial><mass value=\"3\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" "
        "iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial></link>\n"
        "<link name=\"leg\"><inertial><mass value=\"1\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" "
        "iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial></link>\n"
        "<joint name=\"free\" type=\"floating\"><parent link=\"world\"/><child link=\"base\"/></joint>\n"
        "<joint name=\"hip\" type=\"revolute\"><parent link=\"base\"/><child link=\"leg\"/>"
        "<axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n</robot>";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(urdf, "f.urdf", model, &error)) << error;
    EXPECT_EQ(model.body->rootLink()->name, "base");
    EXPECT_EQ(model.body->numLinks(), 2);
    EXPECT_EQ(model.body->numJoints(), 1);
    EXPECT_EQ(model.body->totalMass(), 4.0);
    EXPECT_EQ(model.body->link("world"), nullptr);
}

// A joint may be named "" (the URDF parser takes it): its child stays in the body, with or
// without a floating joint from the world, which is the one joint left out.
TEST(UrdfLoaderTest, AJointNamedEmptyKeepsItsChild)
{
    const std::string inertia = "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>";
    // `floatingName` null: no world link, the base is the root.
    auto robot = [&](const char* floatingName, const std::string& fixedName) {
        std::string xml = "<robot name=\"r\">\n"
                          "<link name=\"base\"><inertial><mass value=\"8\"/>" + inertia + "</inertial></link>\n"
                          "<link name=\"leaf\"><inertial><mass value=\"0.5\"/>" + inertia + "</inertial></link>\n"
                          "<joint name=\"" + fixedName + "\" type=\"fixed\"><parent link=\"base\"/>"
                          "<child link=\"leaf\"/></joint>\n";
        if (floatingName) {
            xml += "<link name=\"world\"/>\n<joint name=\"" + std::string(floatingName) +
                   "\" type=\"floating\"><parent link=\"world\"/><child link=\"base\"/></joint>\n";
        }
        return xml + "</robot>";
    };
    const std::vector<std::pair<const char*, std::string>> cases{{nullptr, ""}, {"free", ""}, {"", "mount"}};
    for (const auto& [floatingName, fixedName] : cases) {
        SCOPED_TRACE(std::string("floating \"") + (floatingName ? floatingName : "(none)") + "\", fixed \"" +
                     fixedName + "\"");
        vlm::UrdfModel model;
        std::string error;
        ASSERT_TRUE(vlm::loadUrdfFromString(robot(floatingName, fixedName), "f.urdf", model, &error)) << error;
        EXPECT_EQ(model.body->rootLink()->name, "base");
        EXPECT_EQ(model.body->link("world"), nullptr);
        ASSERT_NE(model.body->link("leaf"), nullptr);
        EXPECT_EQ(model.body->link("leaf")->parent, model.body->rootLink());
        EXPECT_EQ(model.body->totalMass(), 8.5);
    }
}

// A mimic joint may follow a joint named "" (which the body names after its child link); a
// mimic of "" where no joint has that name is refused like any unknown name.
TEST(UrdfLoaderTest, AMimicOfAJointNamedEmpty)
{
    const std::string inertia = "<inertial><mass value=\"1\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" "
                                "iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial>";
    auto robot = [&](const std::string& masterName) {
        auto joint = [](const std::string& name, const std::string& child, const std::string& extra) {
            return "<joint name=\"" + name + "\" type=\"revolute\"><parent link=\"base\"/><child link=\"" +
                   child + "\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" "
                   "velocity=\"1\"/>" + extra + "</joint>\n";
        };
        return "<robot name=\"r\">\n<link name=\"base\">" + inertia + "</link>\n<link name=\"a\">" + inertia +
               "</link>\n<link name=\"b\">" + inertia + "</link>\n" + joint(masterName, "a", "") +
               joint("follower", "b", "<mimic joint=\"\" multiplier=\"2\"/>") + "</robot>";
    };
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(robot(""), "m.urdf", model, &error)) << error;
    const vlm::Link* follower = model.body->joint("follower");
    ASSERT_NE(follower, nullptr);
    EXPECT_EQ(follower->mimicMaster, model.body->link("a"));
    EXPECT_EQ(follower->mimicMultiplier, 2.0);

    EXPECT_FALSE(vlm::loadUrdfFromString(robot("hip"), "m.urdf", model, &error));
    EXPECT_EQ(error, "m.urdf:6: joint \"follower\" mimics \"\", which is no joint of the robot");
    EXPECT_EQ(model.body, nullptr);
}

TEST(UrdfLoaderTest, DeepNestingIsRefusedBeforeParsing)
{
    // `depth` elements of tag `e` nested in each other; `attributes` in every start tag.
    auto nested = [](int depth, const std::string& attributes) {
        std::string xml = "<robot name=\"r\"><link name=\"a\"><inertial><mass value=\"1\"/>"
                          "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/>"
                          "</inertial></link><gazebo>";
        for (int i = 0; i < depth; ++i) xml += "<e" + attributes + ">";
        for (int i = 0; i < depth; ++i) xml += "</e>";
        return xml + "</gazebo></robot>";
    };
    vlm::UrdfModel model;
    std::string error;
    EXPECT_FALSE(vlm::loadUrdfFromString(nested(200000, ""), "deep.urdf", model, &error));
    EXPECT_EQ(error, "deep.urdf: elements are nested more than 100 deep, which no robot needs");
    // Comments, CDATA sections and quoted attribute values between the elements nest nothing,
    // but hide no element either.
    EXPECT_FALSE(vlm::loadUrdfFromString(nested(101, " a=\"<!--\"")  + "<!-- -->", "deep.urdf",
                                         model, &error));
    // robot, gazebo and 98 more: exactly the limit.
    ASSERT_TRUE(vlm::loadUrdfFromString(nested(98, ""), "deep.urdf", model, &error)) << error;
    EXPECT_FALSE(vlm::loadUrdfFromString(nested(99, ""), "deep.urdf", model, &error));
    ASSERT_TRUE(vlm::loadUrdfFromString(nested(90, " a='>' b=\"/>\"") + "<!-- <e><e><e> -->"
                                        "<![CDATA[<e><e>]]>", "deep.urdf", model, &error)) << error;
}

// UTF-8 text of every length of character is read.
TEST(UrdfLoaderTest, ReadsUtf8Text)
{
    const std::string xml = "\xef\xbb\xbf<robot name=\"r\xc3\xa9\xe2\x82\xac\xf0\x9f\xa4\x96\"><link name=\"a\">"
                            "<inertial><mass value=\"1\"/><inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" "
                            "iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial></link></robot>";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xml, "r.urdf", model, &error)) << error;
    EXPECT_EQ(model.body->name(), "r\xc3\xa9\xe2\x82\xac\xf0\x9f\xa4\x96");
}

// Numbers in the forms the URDF parser reads, whatever the process's locale: signs,
// exponents, no leading digit.
TEST(UrdfLoaderTest, NumberFormsTheParserReads)
{
    const std::string xml = R"(<robot name="r"><link name="a"><inertial>
      <origin xyz="+1e-3  -.5 5." rpy="0 0 0"/><mass value="+2.5E0"/>
      <inertia ixx="1" ixy="-0" ixz="0" iyy="1" iyz="0" izz="1"/></inertial></link></robot>)";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xml, "r.urdf", model, &error)) << error;
    EXPECT_EQ(model.body->rootLink()->mass, 2.5);
    EXPECT_TRUE(isApprox(model.body->rootLink()->localCm, vlm::Vector3(1e-3, -0.5, 5.0), 0.0));
}

// A copy is what a second parse gives: the same links, joints (a mimic joint among them, an
// axis the builder normalises, a massive link on a fixed joint folded into its carrier) and
// boxes; posed alike, it lands on the very same poses and CM; and it is a body of its own.
TEST(UrdfLoaderTest, ACopyOfAModelIsASecondParseWithABodyOfItsOwn)
{
    const std::string xml = R"(<?xml version="1.0"?>
<robot name="gripper">
  <link name="base">
    <inertial><origin xyz="0 0 0.1"/><mass value="3"/>
      <inertia ixx="0.1" ixy="0" ixz="0" iyy="0.2" iyz="0" izz="0.3"/></inertial>
    <collision><origin xyz="0 0 -0.05"/><geometry><box size="0.2 0.1 0.02"/></geometry></collision>
  </link>
  <link name="finger_a"><inertial><origin xyz="0.05 0 0"/><mass value="0.5"/>
      <inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
  <link name="finger_b"><inertial><origin xyz="0.05 0 0"/><mass value="0.5"/>
      <inertia ixx="0.01" ixy="0" ixz="0" iyy="0.01" iyz="0" izz="0.01"/></inertial></link>
  <link name="tip"><inertial><mass value="0.2"/>
      <inertia ixx="0.001" ixy="0" ixz="0" iyy="0.001" iyz="0" izz="0.001"/></inertial></link>
  <joint name="a" type="revolute">
    <parent link="base"/><child link="finger_a"/>
    <origin xyz="0.1 0.02 0" rpy="0.3 0 0"/><axis xyz="0.3 0.4 1.2"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
  </joint>
  <joint name="b" type="revolute">
    <parent link="base"/><child link="finger_b"/>
    <origin xyz="0.1 -0.02 0"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/>
    <mimic joint="a" multiplier="-0.5" offset="0.1"/>
  </joint>
  <joint name="tip_mount" type="fixed">
    <parent link="finger_a"/><child link="tip"/><origin xyz="0.1 0 0"/>
  </joint>
</robot>)";
    vlm::UrdfModel model, copy;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xml, "gripper.urdf", model, &error)) << error;
    ASSERT_TRUE(vlm::copyUrdfModel(model, copy));
    ASSERT_NE(copy.body, model.body);
    const vlm::Body& a = *model.body;
    vlm::Body& b = *copy.body;
    ASSERT_EQ(b.numLinks(), a.numLinks());
    ASSERT_EQ(b.numJoints(), a.numJoints());
    EXPECT_EQ(b.totalMass(), a.totalMass());
    ASSERT_EQ(b.massCarriers().size(), a.massCarriers().size());
    for (int l = 0; l < a.numLinks(); ++l) {
        EXPECT_EQ(b.link(l)->name, a.link(l)->name);
        EXPECT_EQ(b.link(l)->jointAxis, a.link(l)->jointAxis);
    }
    ASSERT_NE(b.joint("b")->mimicMaster, nullptr);
    EXPECT_EQ(b.joint("b")->mimicMaster, b.joint("a")); // the copy's own joint
    EXPECT_EQ(b.joint("b")->mimicMultiplier, -0.5);
    ASSERT_EQ(copy.boxes.size(), model.boxes.size());
    vlm::Sole soleA, soleB;
    ASSERT_TRUE(model.findSole(0, soleA));
    ASSERT_TRUE(copy.findSole(0, soleB));
    EXPECT_EQ(soleB.center, soleA.center);

    // Posed alike: bit for bit the same arithmetic, so exactly the same results.
    vlm::Body& original = *model.body;
    for (vlm::Body* body : {&original, &b}) {
        body->rootLink()->position = vlm::Vector3(0.1, -0.2, 0.3);
        body->rootLink()->attitude = vlm::rotFromRpy(0.1, 0.2, 0.3);
        body->joint("a")->jointValue = 0.7;
        body->calcForwardKinematics();
    }
    for (int l = 0; l < a.numLinks(); ++l) {
        EXPECT_EQ(b.link(l)->position, a.link(l)->position) << a.link(l)->name;
        EXPECT_EQ(b.link(l)->attitude, a.link(l)->attitude) << a.link(l)->name;
    }
    EXPECT_EQ(b.joint("b")->jointValue, -0.5 * 0.7 + 0.1); // follows its master in the copy
    EXPECT_EQ(b.calcCM(), a.calcCM());
    // A body of its own: posing the copy leaves the original where it was.
    b.joint("a")->jointValue = -0.4;
    b.calcForwardKinematics();
    EXPECT_EQ(original.joint("a")->jointValue, 0.7);
    EXPECT_NE(b.link("tip")->position, a.link("tip")->position);
}

TEST(UrdfLoaderTest, LoadsTalos)
{
    if (!fileExists(talosPath)) GTEST_SKIP() << talosPath << " is absent";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(talosPath, model, &error)) << error;
    vlm::Body& body = *model.body;
    EXPECT_EQ(body.numJoints(), 32);
    EXPECT_EQ(body.numLinks(), 60);
    EXPECT_EQ(body.rootLink()->name, "base_link");
    // "About 90 kg": the published masses add up to 90.3 kg.
    EXPECT_NEAR(body.totalMass(), 90.3, 0.5);
    // The sole link hangs 0.107 m below the ankle, whose joints all sit on one vertical line
    // 0.27105 + 0.38 + 0.325 m below the base at zero joint values.
    body.rootLink()->position.setZero();
    body.rootLink()->attitude.setIdentity();
    for (int i = 0; i < body.numJoints(); ++i) body.joint(i)->jointValue = 0.0;
    body.calcForwardKinematics();
    EXPECT_TRUE(isApprox(body.link("left_sole_link")->position,
                         vlm::Vector3(-0.02, 0.085, -0.27105 - 0.38 - 0.325 - 0.107), kPoseTol));
}

// Every collision shape of every link is kept, in link order and file order per link, with
// its mesh read; the soles come from them.
TEST(UrdfLoaderTest, KeepsEveryCollisionShapeWithItsMesh)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "velmora-collision-shapes";
    fs::create_directories(dir / "meshes");
    // A binary STL: one triangle 0.1 m on a side at z = 0.
    std::ofstream(dir / "meshes/plate.stl", std::ios::binary)
        << vlm::writeBinaryStl({0.f, 0.f, 0.f, 0.1f, 0.f, 0.f, 0.f, 0.1f, 0.f});
    const std::string inertial = "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" izz=\"0.01\" "
                                 "ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";
    std::ofstream(dir / "robot.urdf") << "<robot name=\"shapes\"><link name=\"a\">" + inertial +
        "<collision><origin xyz=\"0 0 -0.1\"/><geometry><cylinder radius=\"0.03\" length=\"0.2\"/></geometry></collision>"
        "<collision><geometry><box size=\"0.1 0.2 0.3\"/></geometry></collision></link>"
        "<link name=\"b\">" + inertial +
        "<collision><origin xyz=\"0.1 0 0\" rpy=\"0 0 1.5707963267948966\"/><geometry><mesh filename=\"meshes/plate.stl\" "
        "scale=\"2 1 1\"/></geometry></collision><collision><geometry><mesh filename=\"missing.stl\"/></geometry></collision>"
        "<collision><origin xyz=\"0 0 0.5\"/><geometry><sphere radius=\"0.04\"/></geometry></collision></link>"
        "<joint name=\"j\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/><origin xyz=\"1 0 0\"/></joint></robot>";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf((dir / "robot.urdf").string(), model, &error)) << error;
    using T = vlm::ShapeType;
    const std::vector<std::pair<T, int>> expected = {{T::Cylinder, 0}, {T::Box, 0}, {T::Mesh, 1}, {T::Mesh, 1}, {T::Sphere, 1}};
    ASSERT_EQ(model.shapes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(model.shapes[i].type, expected[i].first) << i;
        EXPECT_EQ(model.shapes[i].linkIndex, expected[i].second) << i;
    }
    EXPECT_EQ(model.shapes[0].size, vlm::Vector3(0.03, 0.03, 0.2));
    EXPECT_EQ(model.shapes[4].size, vlm::Vector3::Constant(0.04));
    ASSERT_EQ(model.boxes.size(), 1u);
    EXPECT_EQ(model.boxes[0].size, vlm::Vector3(0.1, 0.2, 0.3));
    ASSERT_NE(model.shapes[2].mesh, nullptr);
    EXPECT_EQ(model.shapes[2].mesh->triangles.size(), 1u);
    EXPECT_EQ(model.shapes[2].meshScale, vlm::Vector3(2, 1, 1));
    EXPECT_EQ(model.shapes[3].mesh, nullptr);
    EXPECT_EQ(model.shapes[3].meshProblem.rfind("not found", 0), 0u) << model.shapes[3].meshProblem;

    // Link a stands on the cylinder's bottom disc 0.2 m down, not on the box (0.15 m down).
    ASSERT_EQ(model.soles().size(), 2u);
    vlm::Sole sole;
    ASSERT_TRUE(model.findSole(0, sole));
    EXPECT_NEAR(sole.center.z(), -0.2, 1e-12);
    // An outline of 16 corners inside the disc, cut one corner at a time: its width across
    // loses no more than an octagon's would.
    EXPECT_NEAR(sole.length, 0.06, 0.06 * (1.0 - std::cos(M_PI / 8)));
    // Link b on the mesh's triangle, stretched to 0.2 m along the mesh's x, turned onto the
    // link's y by the quarter turn and moved 0.1 m ahead: corners (0.1, 0), (0.1, 0.2), (0, 0).
    ASSERT_TRUE(model.findSole(1, sole));
    EXPECT_NEAR(sole.center.z(), 0.0, 1e-12);
    ASSERT_EQ(sole.numCorners(), 3);
    // Floats of the file, turned by a rotation matrix of a few ulp.
    constexpr double kMeshTol = 1e-8;
    EXPECT_TRUE(isApprox(sole.corner(0), vlm::Vector3(0.0, 0.0, 0.0), kMeshTol));
    EXPECT_TRUE(isApprox(sole.corner(1), vlm::Vector3(0.1, 0.0, 0.0), kMeshTol));
    EXPECT_TRUE(isApprox(sole.corner(2), vlm::Vector3(0.1, 0.2, 0.0), kMeshTol));

    // A copy shares the shapes and keeps the soles.
    vlm::UrdfModel copy;
    ASSERT_TRUE(vlm::copyUrdfModel(model, copy));
    ASSERT_EQ(copy.shapes.size(), model.shapes.size());
    EXPECT_EQ(copy.shapes[2].mesh, model.shapes[2].mesh);
    ASSERT_EQ(copy.soles().size(), 2u);
    EXPECT_EQ(copy.soles()[1].corner(2), model.soles()[1].corner(2));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The hostile model: its foot stands on the one mesh the rule lets in, a cube of 0.1 m on
// z = 0; no other mesh is read, each with its reason.
TEST(UrdfLoaderTest, CollisionMeshesFollowTheMeshRule)
{
    const vlm::test::HostileMeshTree tree;
    ASSERT_TRUE(tree.made());
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(tree.urdfPath, model, &error)) << error;
    ASSERT_EQ(model.shapes.size(), 1 + tree.refused.size());
    ASSERT_NE(model.shapes[0].mesh, nullptr);
    EXPECT_EQ(model.shapes[0].mesh->triangles.size(), 12u);
    for (std::size_t i = 0; i < tree.refused.size(); ++i) {
        const vlm::LinkShape& s = model.shapes[i + 1];
        EXPECT_EQ(s.mesh, nullptr) << tree.refused[i].uri;
        EXPECT_NE(s.meshProblem.find(tree.refused[i].reason), std::string::npos) << tree.refused[i].uri << ": " << s.meshProblem;
    }
    ASSERT_EQ(model.soles().size(), 1u);
    const vlm::Sole& sole = model.soles()[0];
    EXPECT_EQ(sole.linkIndex, 0);
    EXPECT_EQ(sole.center.z(), 0.0);
    // 0.1 m by 0.1 m in the file's floats.
    EXPECT_NEAR(sole.length, 0.1, 1e-8);
    EXPECT_NEAR(sole.width, 0.1, 1e-8);
    EXPECT_EQ(sole.numCorners(), 4);
}

// The published humanoid with its meshes: its feet, found as the lowest links with a sole, are
// the ankles' last links, standing on soles of 0.20 m by 0.12 m (the size the motions written for
// it give) at the height of the sole frames its makers put under them.
TEST(UrdfLoaderTest, TheMeshedTalosStandsOnItsFeetsMeshes)
{
    if (!fileExists(meshedTalosPath)) GTEST_SKIP() << meshedTalosPath << " is absent";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(meshedTalosPath, model, &error)) << error;
    for (const vlm::LinkShape& s : model.shapes) {
        if (s.type == vlm::ShapeType::Mesh) {
            EXPECT_NE(s.mesh, nullptr) << s.meshUri << ": " << s.meshProblem;
        }
    }
    const std::vector<vlm::Sole> feet = vlm::lowestSoles(*model.body, model.soles());
    ASSERT_EQ(feet.size(), 2u);
    vlm::Body& body = *model.body;
    body.rootLink()->position.setZero();
    body.rootLink()->attitude.setIdentity();
    for (int i = 0; i < body.numJoints(); ++i) body.joint(i)->jointValue = 0.0;
    body.calcForwardKinematics();
    const char* names[2][2] = {{"leg_left_6_link", "left_sole_link"}, {"leg_right_6_link", "right_sole_link"}};
    for (int k = 0; k < 2; ++k) {
        const vlm::Link& foot = *body.link(feet[static_cast<std::size_t>(k)].linkIndex);
        EXPECT_EQ(foot.name, names[k][0]);
        const vlm::Sole& sole = feet[static_cast<std::size_t>(k)];
        // A mesh modelled by hand: within 2 mm of the published size and 1 mm of the sole frame.
        EXPECT_NEAR(sole.length, 0.20, 2e-3) << foot.name;
        EXPECT_NEAR(sole.width, 0.12, 2e-3) << foot.name;
        const double height = (foot.position + foot.attitude * sole.center).z();
        EXPECT_NEAR(height, body.link(names[k][1])->position.z(), 1e-3) << foot.name;
    }
}

}  // namespace
