// Feet of any shape, run as every front door runs a motion: the sample humanoid with each foot's
// box replaced by four small balls at the box's bottom corners balances the dense walk on the
// soles found from its balls, and the same robot given the box's face by hand is the box-footed
// robot to the last bit.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

const std::string kData = VLM_DATA_DIR;
const std::string kDenseWalk = kData + "/motions/walk-dense.csv";
constexpr double kBall = 0.01; // radius of the balls [m]

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The sample humanoid with `feet` in place of each foot's collision box (0.22 x 0.12 x 0.03 m,
// its bottom face 0.07 m below the ankle, 0.02 m ahead).
std::string humanoidWithFeet(const std::string& feet)
{
    std::string urdf = readText(kData + "/humanoid.urdf");
    const std::string box = "    <collision>\n      <origin xyz=\"0.02 0 -0.055\" rpy=\"0 0 0\"/>\n"
                            "      <geometry><box size=\"0.22 0.12 0.03\"/></geometry>\n    </collision>\n";
    int replaced = 0;
    for (std::size_t at = urdf.find(box); at != std::string::npos; at = urdf.find(box, at + feet.size())) {
        urdf.replace(at, box.size(), feet);
        ++replaced;
    }
    EXPECT_EQ(replaced, 2);
    return urdf;
}

// Balls of radius kBall touching the floor at the corners of a 0.2 m x 0.1 m rectangle under
// the box's centre.
std::string fourBalls()
{
    std::string out;
    for (const char* x : {"-0.08", "0.12"}) {
        for (const char* y : {"-0.05", "0.05"}) {
            out += std::string("    <collision><origin xyz=\"") + x + " " + y +
                   " -0.06\"/><geometry><sphere radius=\"0.01\"/></geometry></collision>\n";
        }
    }
    return out;
}

struct BalancedRun {
    MotionJob job;
    RunResult result;
};

void balance(const std::string& urdf, const MotionReadOptions& options, BalancedRun& out)
{
    std::string error;
    const ClipRobotPtr robot = loadClipRobotFromString(urdf, kData + "/feet.urdf", &error);
    ASSERT_TRUE(robot) << error;
    ASSERT_TRUE(loadClip(robot, kDenseWalk, out.job, &error, options)) << error;
    WaistBalancer balancer;
    BalancerGeneration generation(balancer);
    RunFailure why = RunFailure::None;
    ASSERT_TRUE(runMotion(out.job, generation, RunRequest(), out.result, &error, &why)) << error;
}

TEST(FootShapesTest, BallFootedRobotBalancesTheDenseWalkOnTheSolesOfItsBalls)
{
    BalancedRun boxes, balls;
    balance(readText(kData + "/humanoid.urdf"), MotionReadOptions(), boxes);
    balance(humanoidWithFeet(fourBalls()), MotionReadOptions(), balls);
    if (HasFatalFailure()) return;

    // The feet found without being named: the lowest links with a sole, each standing on the
    // hull of its balls' discs in the contact band, 7 cm below the ankle.
    MotionJob& job = balls.job;
    ASSERT_EQ(job.numContactLinks(), 2);
    const double rho = std::sqrt(kSoleContactBand * (2.0 * kBall - kSoleContactBand));
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(job.body()->link(job.contactLink(slot))->name, slot == 0 ? "l_foot" : "r_foot");
        const Sole* sole = job.sole(slot);
        ASSERT_NE(sole, nullptr);
        EXPECT_NEAR(sole->center.z(), -0.07, 1e-15);
        // The discs' extremes along x and y are corners of the outline: exact up to rounding.
        EXPECT_NEAR(sole->length, 0.2 + 2.0 * rho, 1e-12);
        EXPECT_NEAR(sole->width, 0.1 + 2.0 * rho, 1e-12);
    }

    // Balanced as the box-footed robot is: the soles' centres are the same but for rounding,
    // so the desired ZMP and the motions agree to far below a micrometre.
    const RunSummary& b = boxes.result.summary;
    const RunSummary& s = balls.result.summary;
    EXPECT_NEAR(s.balanced.maxHorizontal, b.balanced.maxHorizontal, 1e-9);
    EXPECT_LT(10.0 * s.balanced.maxHorizontal, s.unbalanced.maxHorizontal);
    // The balls' soles are narrower than the box's face by 1 cm less the discs' radius on each
    // side; the walk's closest approach is to a sole's long side (the ZMP passes from foot to
    // foot), so the margin is the box's less that.
    ASSERT_TRUE(s.margin.known);
    EXPECT_GT(s.margin.min, 0.0);
    EXPECT_NEAR(s.margin.min, b.margin.min - (0.01 - rho), 1e-9);
    // Penetration is measured at the balls as at the box. The balls lie inside the box and
    // their bottoms in its bottom face: as recorded (the feet tilting) they reach no deeper than
    // the box, but they do reach below the floor; balanced, a sole on the floor is level, so both
    // reach as deep.
    EXPECT_GT(s.metrics.before.penetrationMax, 0.0);
    EXPECT_LE(s.metrics.before.penetrationMax, b.metrics.before.penetrationMax);
    EXPECT_NEAR(s.metrics.after.penetrationMax, b.metrics.after.penetrationMax, 1e-12);
}

// The ball-footed robot given the box's face by hand (--sole) is the box-footed robot: the same
// soles to the last bit, so the same run.
TEST(FootShapesTest, SolesGivenByHandReplaceTheGeometrys)
{
    BalancedRun boxes, balls;
    balance(readText(kData + "/humanoid.urdf"), MotionReadOptions(), boxes);
    MotionReadOptions byHand;
    for (const char* foot : {"l_foot", "r_foot"}) {
        SoleOption o;
        ASSERT_TRUE(parseSoleOption(std::string(foot) + "=0.22,0.12,0.02,0,-0.07", o));
        byHand.soles.push_back(o);
    }
    balance(humanoidWithFeet(fourBalls()), byHand, balls);
    if (HasFatalFailure()) return;
    const RunSummary& b = boxes.result.summary;
    const RunSummary& s = balls.result.summary;
    EXPECT_EQ(s.balanced.maxHorizontal, b.balanced.maxHorizontal);
    EXPECT_EQ(s.unbalanced.maxHorizontal, b.unbalanced.maxHorizontal);
    EXPECT_EQ(s.margin.min, b.margin.min);
    EXPECT_EQ(s.margin.time, b.margin.time);
    EXPECT_EQ(s.waistShift.max, b.waistShift.max);

    // A sole for a link the robot lacks is refused before anything runs.
    MotionReadOptions wrong;
    wrong.soles.resize(1);
    ASSERT_TRUE(parseSoleOption("l_fut=0.2,0.1", wrong.soles[0]));
    std::string error;
    const ClipRobotPtr robot = loadClipRobotFromString(readText(kData + "/humanoid.urdf"), "humanoid.urdf", &error);
    ASSERT_TRUE(robot) << error;
    MotionJob job;
    EXPECT_FALSE(loadClip(robot, kDenseWalk, job, &error, wrong));
    EXPECT_EQ(error.find("a sole is given for link \"l_fut\", which the robot does not have"), 0u) << error;
}

// Feet without any collision shape: the line says how to name them and give their soles.
TEST(FootShapesTest, FeetWithoutShapesAreNamedByTheOptions)
{
    std::string error;
    const ClipRobotPtr robot = loadClipRobotFromString(humanoidWithFeet(""), "bare.urdf", &error);
    ASSERT_TRUE(robot) << error;
    MotionJob job;
    EXPECT_FALSE(loadClip(robot, kDenseWalk, job, &error));
    EXPECT_NE(error.find("the model has no foot"), std::string::npos) << error;
    EXPECT_NE(error.find("--feet A,B"), std::string::npos) << error;
    EXPECT_NE(error.find("--sole LINK=LENGTH,WIDTH"), std::string::npos) << error;
}

}  // namespace
