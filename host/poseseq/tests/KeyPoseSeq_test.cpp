#include "host/poseseq/KeyPoseSeq.h"
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"

using vlm::Vector3;
using vlm::test::isApprox;

namespace {

constexpr double kDeg = M_PI / 180.0;
// Values read from text and scaled by π/180 once: a few ulp.
constexpr double kTol = 1e-15;

class KeyPoseSeqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        body = vlm::loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
        ASSERT_TRUE(body) << error;
    }
    static void TearDownTestSuite() { body.reset(); }
    int joint(const char* name) const { return body->joint(name)->jointId; }
    int link(const char* name) const { return body->link(name)->index; }
    static vlm::BodyPtr body;
};
vlm::BodyPtr KeyPoseSeqTest::body;

TEST_F(KeyPoseSeqTest, ReadsAndCarriesOverKeyPoses)
{
    const std::string yaml = R"(# a comment
angleUnit: degree
soles:
  l_foot: {size: [0.2, 0.1], center: [0.01, 0, -0.07]}
keyPoses:
  - time: 0.5
    waist: {position: [0.01, 0, 0.78], rpy: [0, 0, 10]}
    joints: {l_elbow: -20, torso_yaw: 15}
    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07], rpy: [0, 0, -5]}
    base: r_foot
  - time: 1.5
    joints: {l_elbow: -40}
    links:
      r_foot: {position: [0.1, -0.08, 0.1], contact: false}
    base: l_foot
    zmp: [0.02, 0.08]
  - time: 2.0
    waist: {position: [0.05, 0.01, 0.75]}
    zmp: [0.1, 0.2, 0.3]
)";
    vlm::KeyPoseSeq seq;
    std::string error;
    ASSERT_TRUE(vlm::parseKeyPoseSeq(yaml, "m.yaml", *body, seq, &error)) << error;
    EXPECT_EQ(seq.sourceName, "m.yaml");
    ASSERT_EQ(seq.keyPoses.size(), 3u);
    EXPECT_DOUBLE_EQ(seq.beginTime(), 0.5);
    EXPECT_DOUBLE_EQ(seq.endTime(), 2.0);
    ASSERT_EQ(seq.heldLinks, (std::vector<int>{link("l_foot"), link("r_foot")}));

    const vlm::KeyPose& k0 = seq.keyPoses[0];
    const vlm::KeyPose& k1 = seq.keyPoses[1];
    const vlm::KeyPose& k2 = seq.keyPoses[2];
    EXPECT_EQ(k0.line, 6);
    EXPECT_EQ(k1.line, 13);
    EXPECT_EQ(k2.line, 19);
    ASSERT_EQ(k0.jointValues.size(), static_cast<std::size_t>(body->numJoints()));
    // Degrees into radians; joints never named are 0; named ones carry over.
    EXPECT_NEAR(k0.jointValues[joint("l_elbow")], -20 * kDeg, kTol);
    EXPECT_NEAR(k0.jointValues[joint("torso_yaw")], 15 * kDeg, kTol);
    EXPECT_EQ(k0.jointValues[joint("l_knee")], 0.0);
    EXPECT_NEAR(k1.jointValues[joint("l_elbow")], -40 * kDeg, kTol);
    EXPECT_NEAR(k1.jointValues[joint("torso_yaw")], 15 * kDeg, kTol);
    EXPECT_NEAR(k2.jointValues[joint("l_elbow")], -40 * kDeg, kTol);
    // Waist pose carried over until given again.
    EXPECT_TRUE(isApprox(k0.waistPosition, Vector3(0.01, 0, 0.78), 0.0));
    EXPECT_TRUE(isApprox(k0.waistRpy, Vector3(0, 0, 10 * kDeg), kTol));
    EXPECT_TRUE(isApprox(k1.waistPosition, k0.waistPosition, 0.0));
    EXPECT_TRUE(isApprox(k2.waistPosition, Vector3(0.05, 0.01, 0.75), 0.0));
    EXPECT_TRUE(isApprox(k2.waistRpy, k0.waistRpy, 0.0));
    // Held links: poses and contact carried over; a lifted foot stays lifted until put down.
    ASSERT_EQ(k1.links.size(), 2u);
    EXPECT_TRUE(isApprox(k1.links[0].position, Vector3(0, 0.08, 0.07), 0.0));
    EXPECT_TRUE(k1.links[0].isContact);
    EXPECT_TRUE(isApprox(k0.links[1].rpy, Vector3(0, 0, -5 * kDeg), kTol));
    EXPECT_TRUE(isApprox(k1.links[1].position, Vector3(0.1, -0.08, 0.1), 0.0));
    EXPECT_TRUE(isApprox(k1.links[1].rpy, k0.links[1].rpy, 0.0));
    EXPECT_TRUE(k0.links[1].isContact);
    EXPECT_FALSE(k1.links[1].isContact);
    EXPECT_FALSE(k2.links[1].isContact);
    // The support foot carries over; the desired ZMP belongs to its key pose alone.
    EXPECT_EQ(k0.baseLinkIndex, link("r_foot"));
    EXPECT_EQ(k1.baseLinkIndex, link("l_foot"));
    EXPECT_EQ(k2.baseLinkIndex, link("l_foot"));
    EXPECT_FALSE(k0.zmp);
    ASSERT_TRUE(k1.zmp);
    EXPECT_TRUE(isApprox(*k1.zmp, Vector3(0.02, 0.08, 0.0), 0.0)); // a pair lies on z = 0
    ASSERT_TRUE(k2.zmp);
    EXPECT_TRUE(isApprox(*k2.zmp, Vector3(0.1, 0.2, 0.3), 0.0));
    // Soles from the file.
    ASSERT_EQ(seq.soles.size(), 1u);
    EXPECT_EQ(seq.soles[0].linkIndex, link("l_foot"));
    ASSERT_TRUE(seq.soles[0].center && seq.soles[0].size);
    EXPECT_TRUE(isApprox(*seq.soles[0].center, Vector3(0.01, 0, -0.07), 0.0));
    EXPECT_DOUBLE_EQ(seq.soles[0].size->x(), 0.2);
}

TEST_F(KeyPoseSeqTest, RadiansAndPrismaticJointsAndNoHeldLinks)
{
    const std::string yaml = "angleUnit: radian\nkeyPoses:\n"
                             "  - time: 0\n    waist: {position: [0, 0, 1], rpy: [0.1, 0.2, 0.3]}\n"
                             "    joints: {neck_yaw: 0.5}\n";
    vlm::KeyPoseSeq seq;
    std::string error;
    ASSERT_TRUE(vlm::parseKeyPoseSeq(yaml, "r.yaml", *body, seq, &error)) << error;
    ASSERT_EQ(seq.keyPoses.size(), 1u);
    EXPECT_DOUBLE_EQ(seq.keyPoses[0].jointValues[joint("neck_yaw")], 0.5);
    EXPECT_TRUE(isApprox(seq.keyPoses[0].waistRpy, Vector3(0.1, 0.2, 0.3), 0.0));
    EXPECT_TRUE(seq.heldLinks.empty());
    EXPECT_EQ(seq.keyPoses[0].baseLinkIndex, -1);

    // A prismatic joint's value is in metres whatever the angle unit.
    vlm::BodyBuilder b;
    b.addLink("base", "", vlm::JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    vlm::BodyBuilder::LinkDescription slider;
    slider.name = "slider";
    slider.parentName = "base";
    slider.jointName = "slide";
    slider.jointType = vlm::JointType::Prismatic;
    slider.jointLowerLimit = 0.0;
    slider.jointUpperLimit = 0.5;
    b.addLink(slider);
    vlm::BodyPtr sliderBody = b.build();
    ASSERT_TRUE(sliderBody);
    ASSERT_TRUE(vlm::parseKeyPoseSeq("keyPoses:\n  - {time: 0, waist: {position: [0, 0, 0]}, joints: {slide: 0.25}}\n",
                                     "s.yaml", *sliderBody, seq, &error)) << error;
    EXPECT_DOUBLE_EQ(seq.keyPoses[0].jointValues[0], 0.25);
    EXPECT_FALSE(vlm::parseKeyPoseSeq("keyPoses:\n  - {time: 0, waist: {position: [0, 0, 0]}, joints: {slide: 0.75}}\n",
                                      "s.yaml", *sliderBody, seq, &error));
    EXPECT_EQ(error, "s.yaml:2: joint \"slide\" value 0.75 m is outside its limits [0, 0.5] m");
}

// Bad files, written to a temporary directory and loaded from there: each is refused with
// one line naming the file and the line of the fault.
struct BadMotion {
    const char* label;
    const char* yaml;     // null: the file does not exist
    const char* expected; // the message after "<path>"
    bool exact;           // whole message, or a part of it
};

void PrintTo(const BadMotion& c, std::ostream* os) { *os << c.label; }

// A valid first key pose to build bad files on (lines 1-7).
#define FIRST_KEY                                                    \
    "keyPoses:\n"                                                    \
    "  - time: 1.4\n"                                                \
    "    waist: {position: [0, 0, 0.78]}\n"                          \
    "    links:\n"                                                   \
    "      l_foot: {position: [0, 0.08, 0.07]}\n"                    \
    "      r_foot: {position: [0, -0.08, 0.07]}\n"                   \
    "    base: r_foot\n"

const BadMotion badMotions[] = {
    {"missing", nullptr, ": no such file", true},
    {"time_order", FIRST_KEY "  - time: 1.2\n", ":8: key pose time 1.2 is not after 1.4", true},
    {"time_equal", FIRST_KEY "  - time: 1.4\n", ":8: key pose time 1.4 is not after 1.4", true},
    {"negative_time", "keyPoses:\n  - time: -1\n    waist: {position: [0, 0, 1]}\n",
     ":2: key pose time -1 is negative", true},
    {"time_not_number", FIRST_KEY "  - time: soon\n", ":8: time is not a number: \"soon\"", true},
    {"no_time", FIRST_KEY "  - joints: {l_elbow: -10}\n", ":8: a key pose has no time", true},
    {"unknown_joint", FIRST_KEY "  - time: 2\n    joints: {l_elbw: -10}\n",
     ":9: unknown joint \"l_elbw\" (did you mean \"l_elbow\", \"r_elbow\"?)", true},
    {"unknown_link", FIRST_KEY "  - time: 2\n    links:\n      l_fot: {position: [0, 0, 0]}\n",
     ":10: unknown link \"l_fot\" (did you mean \"l_foot\", \"r_foot\"?)", true},
    {"short_position", FIRST_KEY "  - time: 2\n    waist: {position: [0, 0]}\n",
     ":9: waist position must be a list of 3 numbers", true},
    {"bad_number", FIRST_KEY "  - time: 2\n    waist: {position: [0, x, 1]}\n",
     ":9: waist position is not a number: \"x\"", true},
    {"infinite", FIRST_KEY "  - time: 2\n    joints: {l_elbow: .inf}\n",
     ":9: joint \"l_elbow\" value is not a number: \".inf\"", true},
    {"outside_limits", FIRST_KEY "  - time: 2\n    joints: {l_knee: -5}\n",
     ":9: joint \"l_knee\" value -5 deg is outside its limits [0, 150] deg", true},
    {"unknown_entry", FIRST_KEY "    zpm: [0, 0, 0]\n", ":8: unknown entry \"zpm\" in a key pose", true},
    {"unknown_top", "keyposes: []\n", ":1: unknown entry \"keyposes\" in the motion", true},
    {"no_key_poses", "angleUnit: degree\n", ":1: no \"keyPoses\" list", true},
    {"empty_key_poses", "keyPoses: []\n", ":1: \"keyPoses\" must be a non-empty list", true},
    {"bad_unit", "angleUnit: grad\nkeyPoses: []\n", ":1: angleUnit must be \"degree\" or \"radian\"", true},
    {"syntax", FIRST_KEY "  - time: [2\n", ":9: YAML error", false},
    {"not_a_map", "- 1\n- 2\n", ":1: the file must be a map with an entry \"keyPoses\"", true},
    {"no_waist", "keyPoses:\n  - time: 0\n", ":2: the first key pose gives no waist pose", true},
    {"no_base",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n    links:\n"
     "      l_foot: {position: [0, 0.08, 0.07]}\n",
     ":2: the first key pose names no base link (the support foot)", true},
    {"base_not_held", FIRST_KEY "  - time: 2\n    base: l_hand\n",
     ":9: base link \"l_hand\" is not one of the held links", true},
    {"held_late", FIRST_KEY "  - time: 2\n    links:\n      l_hand: {position: [0, 0, 1]}\n",
     ":10: link \"l_hand\" is not held in the first key pose; every held link must be given there", true},
    {"held_root",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n    links:\n"
     "      waist: {position: [0, 0, 1]}\n    base: waist\n",
     ":5: link \"waist\" cannot be held: it is the waist (the root link)", true},
    {"shared_joints",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n    links:\n"
     "      l_foot: {position: [0, 0.08, 0.07]}\n      l_shank: {position: [0, 0.08, 0.4]}\n"
     "    base: l_foot\n",
     ":6: links \"l_shank\" and \"l_foot\" cannot both be held: they share the joint \"l_knee\"", true},
    {"link_no_position",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n    links:\n"
     "      l_foot: {rpy: [0, 0, 0]}\n    base: l_foot\n",
     ":5: link \"l_foot\" has no position", true},
    {"contact_not_bool", FIRST_KEY "  - time: 2\n    links:\n      l_foot: {contact: maybe}\n",
     ":10: contact must be true or false", true},
    {"zmp_four", FIRST_KEY "  - time: 2\n    zmp: [0, 0, 0, 0]\n",
     ":9: zmp must be a list of 2 or 3 numbers", true},
    {"sole_size", "soles:\n  l_foot: {size: [0.2, -0.1]}\n" FIRST_KEY,
     ":2: sole size must be positive", true},
    {"sole_unknown_link", "soles:\n  l_fut: {size: [0.2, 0.1]}\n" FIRST_KEY,
     ":2: unknown link \"l_fut\" (did you mean \"l_foot\"?)", true},
    {"repeated_entry", FIRST_KEY "  - time: 2\n    joints: {l_elbow: -10}\n    joints: {l_elbw: -20}\n",
     ":10: entry \"joints\" is given twice in a key pose", true},
    {"repeated_joint", FIRST_KEY "  - time: 2\n    joints: {l_elbow: -10, l_elbow: -20}\n",
     ":9: entry \"l_elbow\" is given twice in joints", true},
    // A name over two lines is shown on one.
    {"name_over_lines", FIRST_KEY "  - time: 2\n    joints: {\"l_el\\nbow\": -10}\n",
     ":9: unknown joint \"l_el bow\" (did you mean \"l_elbow\", \"r_elbow\"?)", true},
    // Values far beyond any robot's range (10 km, some 116 days).
    {"zmp_far", FIRST_KEY "  - time: 2\n    zmp: [1e308, 0.02, 0]\n",
     ":9: zmp 1e+308 m is beyond 10000 m, outside any robot's range", true},
    {"time_far", FIRST_KEY "  - time: 1e300\n",
     ":8: key pose time 1e+300 s is beyond 1e+07 s, longer than any motion", true},
    {"first_time_far", "keyPoses:\n  - time: 2e7\n    waist: {position: [0, 0, 1]}\n",
     ":2: key pose time 2e+07 s is beyond 1e+07 s, longer than any motion", true},
    {"waist_far", FIRST_KEY "  - time: 2\n    waist: {position: [0, -20000, 0.78]}\n",
     ":9: waist position -20000 m is beyond 10000 m, outside any robot's range", true},
    {"link_far", FIRST_KEY "  - time: 2\n    links:\n      l_foot: {position: [0, 0, -1e5]}\n",
     ":10: link position -100000 m is beyond 10000 m, outside any robot's range", true},
    {"sole_far", "soles:\n  l_foot: {center: [0, 0, 1e9]}\n" FIRST_KEY,
     ":2: sole center 1e+09 m is beyond 10000 m, outside any robot's range", true},
    {"sole_size_far", "soles:\n  l_foot: {size: [0.2, 1e6]}\n" FIRST_KEY,
     ":2: sole width 1e+06 m is beyond 10000 m, outside any robot's range", true},
};

// The limits themselves are accepted: a motion 10 km away and at 1e7 s is odd but possible.
TEST_F(KeyPoseSeqTest, ValuesAtTheLimitsAreRead)
{
    const std::string yaml = "keyPoses:\n  - time: 9999999\n"
                             "    waist: {position: [-10000, 10000, 0.78]}\n"
                             "    zmp: [10000, -10000]\n"
                             "  - time: 1e7\n";
    vlm::KeyPoseSeq seq;
    std::string error;
    ASSERT_TRUE(vlm::parseKeyPoseSeq(yaml, "m.yaml", *body, seq, &error)) << error;
    EXPECT_EQ(seq.endTime(), vlm::kMaxMotionTime);
    EXPECT_EQ(seq.keyPoses[0].waistPosition.x(), -vlm::kMaxMotionLength);
}

// A map of many entries is checked for repeats in one pass: the repeat that closes 40 000
// entries is found, with its line.
TEST_F(KeyPoseSeqTest, RepeatAmongManyEntriesIsFound)
{
    std::string yaml = "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1]}\n    joints:\n";
    for (int i = 0; i < 40000; ++i) yaml += "      j" + std::to_string(i) + ": 0\n";
    yaml += "      j17: 1\n";
    vlm::KeyPoseSeq seq;
    std::string error;
    EXPECT_FALSE(vlm::parseKeyPoseSeq(yaml, "m.yaml", *body, seq, &error));
    EXPECT_EQ(error, "m.yaml:40005: entry \"j17\" is given twice in joints");
}

class KeyPoseSeqErrorTest : public KeyPoseSeqTest, public ::testing::WithParamInterface<BadMotion> {};

TEST_P(KeyPoseSeqErrorTest, NamesTheFileAndTheLine)
{
    const BadMotion& c = GetParam();
    const std::string path = ::testing::TempDir() + "motion_" + c.label + ".yaml";
    std::remove(path.c_str());
    if (c.yaml) std::ofstream(path) << c.yaml;
    vlm::KeyPoseSeq seq;
    std::string error;
    EXPECT_FALSE(vlm::loadKeyPoseSeq(path, *body, seq, &error));
    EXPECT_TRUE(seq.keyPoses.empty());
    EXPECT_TRUE(seq.heldLinks.empty());
    ASSERT_EQ(error.rfind(path, 0), 0u) << error;
    const std::string rest = error.substr(path.size());
    if (c.exact) {
        EXPECT_EQ(rest, c.expected);
    } else {
        EXPECT_EQ(rest.rfind(c.expected, 0), 0u) << error;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(BadFiles, KeyPoseSeqErrorTest, ::testing::ValuesIn(badMotions),
                         [](const ::testing::TestParamInfo<BadMotion>& param) {
                             return std::string(param.param.label);
                         });

}  // namespace
