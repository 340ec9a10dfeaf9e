// One entry point for a robot file: the format told by the content, a xacro file refused with
// the way out, the same model and shapes as each format's own reader gives.
#include "host/io/RobotModel.h"
#include <filesystem>
#include <gtest/gtest.h>
#include "host/io/MjcfLoader.h"
#include "tests/support/MjcfText.h"

namespace fs = std::filesystem;

namespace {

const std::string humanoidPath = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string h1Path = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";

struct FormatCase {
    const char* name;
    const char* sourceName;
    std::string text;
    bool known;
    vlm::RobotFormat format; // when known
    const char* message;     // otherwise: what the line holds after "sourceName: "
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RobotFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RobotFormatTest, IsToldByTheContent)
{
    const FormatCase& c = GetParam();
    vlm::RobotFormat format = vlm::RobotFormat::Urdf;
    std::string error;
    ASSERT_EQ(vlm::robotFormatOf(c.text, c.sourceName, format, &error), c.known) << error;
    if (c.known) {
        EXPECT_EQ(format, c.format);
    } else {
        EXPECT_EQ(error.rfind(std::string(c.sourceName) + ": " + c.message, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

const char* const kXacroNamespace = "xmlns:xacro=\"http://www.ros.org/wiki/xacro\"";

INSTANTIATE_TEST_SUITE_P(
    Texts, RobotFormatTest,
    ::testing::Values(
        FormatCase{"urdf", "r.xml", "<?xml version=\"1.0\"?>\n<!-- a <mujoco> comment -->\n<robot name=\"r\"/>", true,
                   vlm::RobotFormat::Urdf, ""},
        FormatCase{"mjcf", "r.urdf", "\xEF\xBB\xBF<!DOCTYPE x>\n<mujoco model=\"m\">", true, vlm::RobotFormat::Mjcf, ""},
        // An expanded file keeps the namespace and xacro elements in comments.
        FormatCase{"expanded_xacro", "r.urdf",
                   std::string("<robot name=\"r\" ") + kXacroNamespace + "><!-- <xacro:leg/> ${x} --><link name=\"a\"/></robot>",
                   true, vlm::RobotFormat::Urdf, ""},
        // Not XML: the URDF reader says where.
        FormatCase{"garbage", "r.urdf", "hello", true, vlm::RobotFormat::Urdf, ""},
        FormatCase{"xacro_elements", "r.urdf",
                   std::string("<robot name=\"r\" ") + kXacroNamespace + "><xacro:property name=\"m\" value=\"2\"/></robot>",
                   false, vlm::RobotFormat::Urdf, "a xacro file: expand it first"},
        FormatCase{"xacro_expression", "r.urdf",
                   std::string("<robot name=\"r\" ") + kXacroNamespace + "><link name=\"${prefix}base\"/></robot>", false,
                   vlm::RobotFormat::Urdf, "a xacro file: expand it first"},
        FormatCase{"xacro_name", "robot.urdf.XACRO", "<robot name=\"r\"/>", false, vlm::RobotFormat::Urdf,
                   "a xacro file: expand it first"},
        FormatCase{"other", "r.xml", "<sdf version=\"1.6\"/>", false, vlm::RobotFormat::Urdf,
                   "no <robot> element (URDF) nor <mujoco> element (MJCF): the file's root element is <sdf>"}));

// Today a xacro file would load as a robot without joints; the entry point refuses it.
TEST(RobotModelTest, RefusesAXacroFileThatTheUrdfReaderWouldRead)
{
    const std::string xacro = std::string("<robot name=\"r\" ") + kXacroNamespace +
                              "><xacro:macro name=\"leg\"/><link name=\"a\"><inertial><mass value=\"1\"/>"
                              "<inertia ixx=\"1\" ixy=\"0\" ixz=\"0\" iyy=\"1\" iyz=\"0\" izz=\"1\"/></inertial></link></robot>";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(xacro, "r.urdf", model, &error)) << error;
    EXPECT_FALSE(vlm::loadRobotModelFromString(xacro, "r.urdf", model, &error));
    EXPECT_FALSE(model.body);
    EXPECT_EQ(error, "r.urdf: a xacro file: expand it first (xacro robot.urdf.xacro > robot.urdf)");
}

// Each format through the entry point is its reader's model, and its joint columns.
TEST(RobotModelTest, GivesEachReadersModel)
{
    vlm::UrdfModel urdf, viaEntry;
    vlm::RobotFileInfo info;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(humanoidPath, urdf, &error)) << error;
    ASSERT_TRUE(vlm::loadRobotModel(humanoidPath, viaEntry, &error, &info)) << error;
    EXPECT_EQ(info.format, vlm::RobotFormat::Urdf);
    EXPECT_TRUE(info.jointColumns.empty());
    EXPECT_EQ(viaEntry.body->numLinks(), urdf.body->numLinks());
    EXPECT_EQ(viaEntry.boxes.size(), urdf.boxes.size());

    const std::string mjcf = vlm::test::mjcfOf(*urdf.body, urdf.boxes);
    vlm::MjcfModel direct;
    ASSERT_TRUE(vlm::loadMjcfFromString(mjcf, "humanoid.xml", direct, &error)) << error;
    ASSERT_TRUE(vlm::loadRobotModelFromString(mjcf, "humanoid.xml", viaEntry, &error, &info)) << error;
    EXPECT_EQ(info.format, vlm::RobotFormat::Mjcf);
    EXPECT_EQ(info.jointColumns, direct.jointColumns);
    EXPECT_EQ(viaEntry.body->numLinks(), direct.model.body->numLinks());
    EXPECT_EQ(viaEntry.boxes.size(), direct.model.boxes.size());
    // A malformed file gets its reader's line.
    EXPECT_FALSE(vlm::loadRobotModelFromString("<mujoco>\n<worldbody>\n</mujoco>", "m.xml", viaEntry, &error));
    EXPECT_EQ(error.rfind("m.xml:2: XML error", 0), 0u) << error;
    EXPECT_FALSE(vlm::loadRobotModel("/no/such/robot.xml", viaEntry, &error));
    EXPECT_EQ(error, "/no/such/robot.xml: no such file");
}

TEST(RobotModelTest, GivesTheSharedH1sShapes)
{
    if (!fs::exists(h1Path)) GTEST_SKIP() << h1Path << " is absent";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadRobotModel(h1Path, model, &error)) << error;
    vlm::VisualGeometry visuals;
    ASSERT_TRUE(vlm::loadRobotVisualGeometry(h1Path, *model.body, visuals, {}, &error)) << error;
    vlm::MjcfModel direct;
    ASSERT_TRUE(vlm::loadMjcf(h1Path, direct, &error)) << error;
    ASSERT_EQ(visuals.shapes.size(), direct.visuals.shapes.size());
    for (std::size_t i = 0; i < visuals.shapes.size(); ++i) {
        EXPECT_EQ(visuals.shapes[i].linkIndex, direct.visuals.shapes[i].linkIndex);
        EXPECT_EQ(visuals.shapes[i].meshPath, direct.visuals.shapes[i].meshPath);
    }
    EXPECT_EQ(visuals.collisions.size(), direct.visuals.collisions.size());
}

}  // namespace
