// Humanoids whose legs cannot hold every pose of their feet, balanced end to end as the command
// balances a motion (runMotion): five-joint legs on the sample walk, sway and squat; hips coupled
// across the pelvis on the sample walk and sway, and with a foot turned out under the free
// waist. Truths: the ZMP by the exact evaluator (the run's analysis, host/ZmpAnalysis), the
// feet's poses by forward kinematics written in the test (tests/support/LegShapes.h) from the
// written motion. A failure while balancing names its frame, time, limb and cause.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"
#include "tests/support/LegShapes.h"

namespace vlm::apps {
namespace {

using test::LegShape;

const std::string kData = VLM_DATA_DIR;

struct Balanced {
    MotionJob job;
    RunResult run;
};

// `robot`'s motion `motion` (a file of data/motions, or key poses given as text), balanced with
// the default settings.
void balanceRobot(const ClipRobotPtr& robot, const std::string& motion, Balanced& out,
                  WaistOrientation waist = WaistOrientation::Motion)
{
    std::string error;
    MotionReadOptions options;
    options.keyPoses.waistOrientation = waist;
    if (motion.find('\n') == std::string::npos) {
        ASSERT_TRUE(loadClip(robot, kData + "/motions/" + motion, out.job, &error, options)) << error;
    } else {
        ASSERT_TRUE(loadClipText(robot, motion, "motion.yaml", MotionFileKind::KeyPoses, out.job, &error, options))
            << error;
    }
    WaistBalancer balancer;
    BalancerGeneration generation(balancer);
    RunFailure why = RunFailure::None;
    ASSERT_TRUE(runMotion(out.job, generation, RunRequest(), out.run, &error, &why)) << error;
}

// The sample humanoid with legs of `shape`, balancing `motion` as above.
void balanceShape(LegShape shape, const std::string& motion, Balanced& out,
                  WaistOrientation waist = WaistOrientation::Motion)
{
    std::string error;
    const std::string urdf = test::legShapeUrdf(test::readTextFile(kData + "/humanoid.urdf"), shape);
    ASSERT_FALSE(urdf.empty());
    const ClipRobotPtr robot = loadClipRobotFromString(urdf, "legs.urdf", &error);
    ASSERT_TRUE(robot) << error;
    balanceRobot(robot, motion, out, waist);
}

// Over the written frames, by the test's own kinematics: how far each link in contact moves
// from where it touched down [m], and its sole's largest tilt [rad] (with the link and time).
struct Feet {
    double maxDrift = 0.0;
    double maxTilt = 0.0;
    std::string tiltLink;
    double tiltTime = 0.0;
};

Feet feetOf(const Balanced& b)
{
    Feet out;
    const BodyMotion& m = *b.run.balanced;
    const Body& body = *b.job.body();
    const FrameWindows& w = b.run.summary.windows;
    const int n = b.job.numContactLinks();
    std::vector<Vector3> down(static_cast<std::size_t>(n));
    std::vector<char> was(static_cast<std::size_t>(n), 0);
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        std::vector<double> q(static_cast<std::size_t>(body.numJoints()));
        for (int j = 0; j < body.numJoints(); ++j) q[static_cast<std::size_t>(j)] = m.jointValueSeq().at(f, j);
        const Affine3& root = m.linkPositionSeq().at(f, 0);
        for (int slot = 0; slot < n; ++slot) {
            const std::size_t s = static_cast<std::size_t>(slot);
            if (!b.job.isContact(slot, w.seekTime(f))) {
                was[s] = 0;
                continue;
            }
            const int link = b.job.contactLink(slot);
            const Eigen::Isometry3d T = test::linkPoseByHand(body, root.translation(), root.linear(), q, link);
            if (!was[s]) down[s] = T.translation();
            was[s] = 1;
            out.maxDrift = std::max(out.maxDrift, (T.translation() - down[s]).norm());
            const double tilt = test::soleTiltOf(T.linear());
            if (tilt > out.maxTilt) {
                out.maxTilt = tilt;
                out.tiltLink = body.link(link)->name;
                out.tiltTime = f / w.frameRate;
            }
        }
    }
    return out;
}

bool hasWarning(const RunSummary& s, const std::string& part)
{
    for (const std::string& w : s.warnings) {
        if (w.find(part) != std::string::npos) return true;
    }
    return false;
}

// Where a sole's tilt is a measurement (the leg cannot hold it): the summary's figure is the
// test's own to rounding; where the legs hold the feet flat, both are rounding.
constexpr double kTiltAgreement = 1e-9; // [rad]
// Feet held on the floor: the project's --strict limit is 0.1 mm; a solve that reaches is exact
// to 1e-10 m.
constexpr double kHeldFoot = 1e-4; // [m]

struct ShapeCase {
    const char* name;
    LegShape shape;
    const char* motion;
    bool tilts;              // the legs cannot keep the soles flat in this motion
    double balancedMm;       // the largest horizontal ZMP error after balancing may be
};

class LegShapeBalance : public ::testing::TestWithParam<ShapeCase> {};

// The motion balances (the ZMP error after balancing small and ten times below the one before),
// every foot in contact stays where it touched down, and the summary's sole tilt is the one the
// test measures, warned about where it passes the tolerance.
TEST_P(LegShapeBalance, BalancesWithTheFeetHeldAndTheTiltReported)
{
    const ShapeCase& c = GetParam();
    Balanced b;
    balanceShape(c.shape, c.motion, b);
    if (HasFatalFailure()) return;
    const RunSummary& s = b.run.summary;
    RecordProperty("unbalanced_mm", std::to_string(1e3 * s.unbalanced.maxHorizontal));
    RecordProperty("balanced_mm", std::to_string(1e3 * s.balanced.maxHorizontal));
    RecordProperty("tilt_deg", std::to_string(s.soleTilt.max * 180.0 / M_PI));
    EXPECT_LT(s.balanced.maxHorizontal, 1e-3 * c.balancedMm);
    EXPECT_LT(10.0 * s.balanced.maxHorizontal, s.unbalanced.maxHorizontal);

    const Feet feet = feetOf(b);
    EXPECT_LT(feet.maxDrift, kHeldFoot);
    ASSERT_TRUE(s.soleTilt.known);
    EXPECT_NEAR(s.soleTilt.max, feet.maxTilt, kTiltAgreement);
    const bool warned = hasWarning(s, "tilts");
    if (c.tilts) {
        EXPECT_GT(feet.maxTilt, 0.5 * M_PI / 180.0);
        EXPECT_EQ(s.soleTilt.link, feet.tiltLink);
        EXPECT_EQ(s.soleTilt.time, feet.tiltTime);
        EXPECT_TRUE(warned);
        EXPECT_TRUE(hasWarning(s, "the sole of \"" + feet.tiltLink + "\" tilts"));
    } else {
        EXPECT_LT(feet.maxTilt, 1e-8);
        EXPECT_FALSE(warned);
    }
    EXPECT_FALSE(hasWarning(s, "moves")) << "no held link moves on the floor";
}

const ShapeCase kShapeCases[] = {
    // The sway and the walk move the waist sideways over flat feet in double support: the
    // soles roll. The squat moves it straight down.
    {"FiveJointsWalk", LegShape::FiveJoints, "walk.yaml", true, 1.5},
    {"FiveJointsSway", LegShape::FiveJoints, "sway.yaml", true, 1.0},
    {"FiveJointsSquat", LegShape::FiveJoints, "squat.yaml", false, 1.0},
    // Parallel feet: the coupled joints at 0, both feet flat.
    {"CoupledHipsWalk", LegShape::CoupledHips, "walk.yaml", false, 1.0},
    {"CoupledHipsSway", LegShape::CoupledHips, "sway.yaml", false, 1.0},
};

INSTANTIATE_TEST_SUITE_P(LegShapes, LegShapeBalance, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

// The shared five-joint humanoid (its MJCF, skipped when absent): a sway and a squat in double
// support balance with the feet held and the tilt reported. Its feet have no box: the file gives
// their soles (the bottom of the ankle link's mesh: 30 cm by 3 cm, 7 cm below the ankle); the
// waist stands 6.4 cm ahead of the feet's origin, so that the CM is over the soles' centre.
TEST(LegShapes, TheSharedFiveJointHumanoidBalancesASwayAndASquat)
{
    const std::string h1 = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";
    if (!std::ifstream(h1).good()) GTEST_SKIP() << h1 << " is absent";
    std::string error;
    const ClipRobotPtr robot = loadClipRobot(h1, &error);
    ASSERT_TRUE(robot) << error;
    const std::string start = R"(angleUnit: degree
soles:
  left_ankle_link: {size: [0.30, 0.03], center: [0.05, 0, -0.07]}
  right_ankle_link: {size: [0.30, 0.03], center: [0.05, 0, -0.07]}
keyPoses:
  - time: 0.0
    waist: {position: [0.0637, 0, 0.98]}
    joints: {left_elbow_joint: 60, right_elbow_joint: 60}
    links:
      left_ankle_link: {position: [0.039468, 0.20286, 0.07]}
      right_ankle_link: {position: [0.039468, -0.20286, 0.07]}
    base: right_ankle_link
  - time: 0.6
)";
    const std::string ends = "  - time: 3.3\n    waist: {position: [0.0637, 0, 0.98]}\n  - time: 3.9\n";
    const struct {
        const char* name;
        std::string keys; // the key poses from 1.5 s to 2.5 s
    } motions[] = {
        {"sway", "  - time: 1.5\n    waist: {position: [0.0637, 0.04, 0.98]}\n"
                 "  - time: 2.5\n    waist: {position: [0.0637, -0.04, 0.98]}\n"},
        {"squat", "  - time: 1.5\n    waist: {position: [0.0637, 0, 0.86]}\n"
                  "  - time: 2.5\n    waist: {position: [0.0637, 0, 0.92]}\n"},
    };
    for (const auto& m : motions) {
        SCOPED_TRACE(m.name);
        Balanced b;
        balanceRobot(robot, start + m.keys + ends, b);
        if (HasFatalFailure()) return;
        const RunSummary& s = b.run.summary;
        EXPECT_TRUE(b.job.keyPoses && !b.job.keyPoses->limb(0).holdsFullPose());
        EXPECT_LT(s.balanced.maxHorizontal, 1e-3);
        EXPECT_LT(10.0 * s.balanced.maxHorizontal, s.unbalanced.maxHorizontal);
        const Feet feet = feetOf(b);
        EXPECT_LT(feet.maxDrift, kHeldFoot);
        ASSERT_TRUE(s.soleTilt.known);
        EXPECT_NEAR(s.soleTilt.max, feet.maxTilt, kTiltAgreement);
        EXPECT_FALSE(hasWarning(s, "moves"));
    }
}

// One foot turned out 10 deg on the coupled hips: with the waist free it balances with both
// soles flat and held; with the waist as the motion gives it the turned foot's partner cannot
// hold its orientation, and the summary says so.
TEST(LegShapes, ATurnedOutFootOnCoupledHipsBalancesWithTheWaistFree)
{
    const std::string yaml = test::standingStart(-0.00015) + R"(  - time: 0.6
  - time: 1.2
    waist: {position: [-0.00015, -0.07, 0.78]}
    zmp: [0.02, -0.08, 0]
  - time: 1.6
    links:
      l_foot: {position: [0, 0.1, 0.1], rpy: [0, 0, 5], contact: false}
    zmp: [0.02, -0.08, 0]
  - time: 2.0
    links:
      l_foot: {position: [0, 0.12, 0.07], rpy: [0, 0, 10], contact: true}
    zmp: [0.02, -0.08, 0]
  - time: 2.8
    waist: {position: [-0.00015, 0.02, 0.78]}
  - time: 3.5
)";
    Balanced free, given;
    balanceShape(LegShape::CoupledHips, yaml, free, WaistOrientation::Free);
    balanceShape(LegShape::CoupledHips, yaml, given, WaistOrientation::Motion);
    if (HasFatalFailure()) return;
    const RunSummary& s = free.run.summary;
    RecordProperty("balanced_mm", std::to_string(1e3 * s.balanced.maxHorizontal));
    EXPECT_LT(s.balanced.maxHorizontal, 1e-3);
    EXPECT_LT(10.0 * s.balanced.maxHorizontal, s.unbalanced.maxHorizontal);
    const Feet feet = feetOf(free);
    EXPECT_LT(feet.maxDrift, kHeldFoot);
    EXPECT_LT(feet.maxTilt, 1e-8); // the turn that holds them is found to 1e-8 rad
    EXPECT_NEAR(s.soleTilt.max, feet.maxTilt, kTiltAgreement);
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();

    const Feet tilted = feetOf(given);
    EXPECT_GT(tilted.maxTilt, 0.5 * M_PI / 180.0);
    EXPECT_NEAR(given.run.summary.soleTilt.max, tilted.maxTilt, kTiltAgreement);
    EXPECT_TRUE(hasWarning(given.run.summary, "the sole of \"r_foot\" tilts"));
}

// Balancing that takes a leg past its reach fails naming the first frame and its time, how
// many frames failed, the limb and by how much, and what became of the motion.
TEST(LegShapes, AFailureWhileBalancingNamesFrameTimeLimbAndCause)
{
    // Standing with the legs half a millimetre short of straight, the desired ZMP swung far
    // ahead and behind: the waist's shift takes the feet out of reach.
    const std::string yaml = test::standingStart(0.0, 0.8295) + R"(  - time: 0.5
  - time: 0.8
    zmp: [0.10, 0, 0]
  - time: 1.1
    zmp: [-0.08, 0, 0]
  - time: 1.4
    zmp: [0.02, 0, 0]
  - time: 2.0
)";
    std::string error;
    const ClipRobotPtr robot = loadClipRobotFromString(
        test::legShapeUrdf(test::readTextFile(kData + "/humanoid.urdf"), LegShape::FiveJoints), "legs.urdf", &error);
    ASSERT_TRUE(robot) << error;
    MotionJob job;
    ASSERT_TRUE(loadClipText(robot, yaml, "tall.yaml", MotionFileKind::KeyPoses, job, &error)) << error;
    WaistBalancer balancer;
    BalancerGeneration generation(balancer);
    RunResult run;
    RunFailure why = RunFailure::None;
    EXPECT_FALSE(runMotion(job, generation, RunRequest(), run, &error, &why));
    EXPECT_EQ(why, RunFailure::Failed);
    EXPECT_EQ(balancer.lastStatus(), WaistBalancer::RunStatus::SeekFailed);
    const PoseFailures& f = balancer.lastPoseFailures();
    ASSERT_GE(f.firstFrame, 0);
    EXPECT_GT(f.numFrames, 1);
    EXPECT_GE(f.lastFrame, f.firstFrame + f.numFrames - 1);
    EXPECT_DOUBLE_EQ(f.first.time, f.firstFrame / 100.0);
    EXPECT_NE(f.first.limb.find("\"waist\" to \""), std::string::npos) << f.first.limb;
    EXPECT_NE(f.first.cause.find("beyond the limb's reach"), std::string::npos) << f.first.cause;
    char frame[64];
    std::snprintf(frame, sizeof frame, "could not pose frame %d (%.3g s)", f.firstFrame, f.first.time);
    EXPECT_NE(error.find(frame), std::string::npos) << error;
    EXPECT_NE(error.find("limb " + f.first.limb + ": the target lies"), std::string::npos) << error;
    // What became of the result: a failed run writes nothing, whatever the balancer kept.
    const std::string written = "; nothing was written";
    EXPECT_TRUE(error.size() > written.size() && error.compare(error.size() - written.size(), written.size(), written) == 0)
        << error;
    EXPECT_EQ(error.find("written all the same"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
}  // namespace vlm::apps
