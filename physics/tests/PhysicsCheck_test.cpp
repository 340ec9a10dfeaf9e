// The physics check: the engine's inverse dynamics against closed forms and against the host's
// ZMP evaluator on every sample, balanced and not, and the forward simulation's verdict on a
// dynamic sample that falls unless balanced.
#include <cmath>
#include <fstream>
#include <iostream>
#include <thread>
#include <string>
#include <gtest/gtest.h>
#include "host/ZmpAnalysis.h"
#include "host/io/MeshFile.h"
#include "host/io/RobotModel.h"
#include "physics/EngineConsole.h"
#include "physics/tests/PhysicsSamples.h"
#include "host/EigenUtil.h"
#include "tests/support/CommandRun.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/HostileMeshes.h"
#include "tests/support/TestRobot.h"

namespace vlm::physics {
namespace {

using test::dataPath;
using test::generateMotion;
using test::loadSample;
using test::Sample;

const std::string kHumanoid = dataPath("humanoid.urdf");

// A motion of `n` frames that holds the body's current joint values and root pose.
BodyMotion standingMotion(const Body& body, int n, double rate)
{
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, body.numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        for (int j = 0; j < body.numJoints(); ++j) motion.jointValueSeq().at(f, j) = body.joint(j)->jointValue;
        motion.linkPositionSeq().at(f, 0).linear() = body.rootLink()->attitude;
        motion.linkPositionSeq().at(f, 0).translation() = body.rootLink()->position;
    }
    return motion;
}

// Standing still the floor carries the weight under the CM, whatever the pose: the engine's
// mass and its root wrench read back in world coordinates.
TEST(PhysicsCheckTest, StandingStillNeedsTheWeightUnderTheCm)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/squat.yaml"), s, &error)) << error;
    Body& body = *s.model.body;
    s.provider->seek(2.0); // squatting: torso bent, arms raised
    body.rootLink()->position = s.provider->waistPosition();
    body.rootLink()->attitude = s.provider->waistAttitude();
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = s.provider->jointValues()[j];
    body.calcForwardKinematics();
    const Vector3 cm = body.calcCM();
    EXPECT_NEAR(s.physics.totalMass(), body.totalMass(), 1e-9);

    const BodyMotion motion = standingMotion(body, 5, 100.0);
    const ContactPlan plan = contactPlanFromKeyPoses(body, s.seq, *s.provider, motion);
    const InverseDynamicsReport id = inverseDynamics(s.physics, motion, plan);
    ASSERT_TRUE(id.valid) << id.error;
    ASSERT_EQ(id.frames.size(), 5u);
    const double mg = body.totalMass() * 9.8;
    for (const FrameWrench& w : id.frames) {
        // Sums of a few dozen products of unit-sized numbers: 1e-9 is rounding with room.
        EXPECT_TRUE(vlm::test::isApprox(w.force, Vector3(0.0, 0.0, mg), 1e-9));
        EXPECT_TRUE(vlm::test::isApprox(w.cop.head<2>(), cm.head<2>(), 1e-9));
        EXPECT_TRUE(w.hasSupport);
        EXPECT_GT(w.margin, 0.05); // the CM over the middle of two 0.22 m × 0.12 m soles
    }
    EXPECT_EQ(id.framesOutside, 0);
    EXPECT_NEAR(id.maxFrictionRatio, 0.0, 1e-9);
    EXPECT_FALSE(id.flight);
    EXPECT_FALSE(id.nearLiftOff);
    EXPECT_TRUE(id.feasible());
}

// Held still in any attitude and under any gravity, the floor carries the weight straight under
// the CM. Gravity reaches the engine's bodies through the root's coordinates (an upward
// acceleration of the root in its own frame): a root tilted far from upright and values of g
// other than the default show a wrong frame or a dropped factor.
TEST(PhysicsCheckTest, HeldStillTiltedTheWeightActsUnderTheCmUnderAnyGravity)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/squat.yaml"), s, &error)) << error;
    Body& body = *s.model.body;
    s.provider->seek(2.0);
    body.rootLink()->position = s.provider->waistPosition();
    body.rootLink()->attitude = rotFromAxisAngle(Vector3(1.0, 2.0, 0.5).normalized(), 1.2) * s.provider->waistAttitude();
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = s.provider->jointValues()[j];
    body.calcForwardKinematics();
    const Vector3 cm = body.calcCM();
    const BodyMotion motion = standingMotion(body, 3, 100.0);
    for (const double g : {9.8, 1.62, 24.8}) {
        InverseDynamicsOptions options;
        options.gravity = g;
        const InverseDynamicsReport id = inverseDynamics(s.physics, motion, {}, options);
        ASSERT_TRUE(id.valid) << id.error;
        const Vector3 weight(0.0, 0.0, body.totalMass() * g);
        EXPECT_NEAR(id.weight, weight.z(), 1e-9);
        for (const FrameWrench& w : id.frames) {
            // Sums of a few dozen products of numbers up to ~10³ N: 1e-9 is rounding with room.
            EXPECT_TRUE(vlm::test::isApprox(w.force, weight, 1e-9)) << "g = " << g;
            EXPECT_TRUE(vlm::test::isApprox(w.moment, cm.cross(weight), 1e-9)) << "g = " << g;
            EXPECT_TRUE(vlm::test::isApprox(w.cop.head<2>(), cm.head<2>(), 1e-9)) << "g = " << g;
        }
    }
}

// A rigid box in known accelerated motion, through the engine alone: its CM moves with a constant
// acceleration a while it turns at a constant rate w about the world z axis, its principal axes
// tilted by θ about x (the URDF's inertial rpy). The spin needs the gyroscopic moment
// ω × I·ω = K·(−cos wt, −sin wt, 0), K = w²·(Iy − Iz)·sin θ·cos θ, so at height 0
//   cop.x = cx − cz·ax/(g + az) + K·sin(wt)/(M·(g + az)),
//   cop.y = cy − cz·ay/(g + az) − K·cos(wt)/(M·(g + az)).
// This checks the free root's coordinates handed to the engine (pose, body-frame velocity and
// its derivative) and the wrench read back, independently of the host's dynamics. A massless
// marker link (no <inertial>) rides along: it must weigh nothing in the engine either.
TEST(PhysicsCheckTest, SpinningAcceleratingBoxMatchesTheClosedForm)
{
    const double M = 10.0, Iy = 0.8, Iz = 0.3, theta = M_PI / 4.0, w = 10.0, g = 9.8;
    const Vector3 p0(0.1, -0.05, 0.8), v0(0.4, -0.2, 0.1), a(1.5, -0.8, 0.6);
    const vlm::test::ScratchDir dir("physics-box");
    ASSERT_FALSE(dir.path().empty());
    const std::string urdf = dir.path() + "/box.urdf";
    std::ofstream(urdf) << "<robot name=\"box\"><link name=\"box\"><inertial>"
                           "<origin xyz=\"0 0 0\" rpy=\"0.7853981633974483 0 0\"/><mass value=\"10\"/>"
                           "<inertia ixx=\"0.3\" iyy=\"0.8\" izz=\"0.3\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/>"
                           "</inertial></link><link name=\"marker\"/><joint name=\"mark\" type=\"fixed\">"
                           "<parent link=\"box\"/><child link=\"marker\"/><origin xyz=\"0.3 0 0\"/></joint></robot>\n";
    UrdfModel box;
    std::string error;
    ASSERT_TRUE(loadUrdf(urdf, box, &error)) << error;
    PhysicsModel model;
    ASSERT_TRUE(model.load(urdf, box.body, {}, &error)) << error;

    const double rate = 100.0;
    const int n = 60;
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, 0, 1);
    for (int f = 0; f < n; ++f) {
        const double t = f / rate;
        motion.linkPositionSeq().at(f, 0).linear() = rotFromAxisAngle(Vector3::UnitZ(), w * t);
        motion.linkPositionSeq().at(f, 0).translation() = p0 + v0 * t + 0.5 * a * t * t;
    }
    const InverseDynamicsReport id = inverseDynamics(model, motion, {});
    ASSERT_TRUE(id.valid) << id.error;
    const double K = w * w * (Iy - Iz) * std::sin(theta) * std::cos(theta);
    const double fz = M * (g + a.z());
    for (int f = 0; f < n; ++f) {
        const double t = f / rate;
        const Vector3 c = p0 + v0 * t + 0.5 * a * t * t;
        const Vector3 expected(c.x() - c.z() * a.x() / (g + a.z()) + K * std::sin(w * t) / fz,
                               c.y() - c.z() * a.y() / (g + a.z()) - K * std::cos(w * t) / fz, 0.0);
        // Positions near 1 m differenced twice over 0.01 s: rounding ~1e-12 m/s², far below
        // this 1e-9 m.
        EXPECT_TRUE(vlm::test::isApprox(id.frames[f].cop, expected, 1e-9)) << "frame " << f;
        EXPECT_TRUE(vlm::test::isApprox(id.frames[f].force, M * (a + Vector3(0.0, 0.0, g)), 1e-8)) << "frame " << f;
        EXPECT_FALSE(id.frames[f].hasSupport); // no contact plan: no support polygon
    }
    EXPECT_EQ(id.framesWithSupport, 0);
}

// A swinging arm carrying a tool on a tilted mount, the tool carrying a tip, the base a massless
// marker: fixed joints the engine's copy for inverse dynamics lumps into their parents (tip into
// tool into arm, marker into base). Every mount, inertial frame and joint is turned about
// several axes, so a moment of inertia carried over in the wrong frame shows. The ground wrench
// against the host's Newton–Euler over its links (calcMomentumDerivative) of the same frames.
TEST(PhysicsCheckTest, WeldedLinksLumpedTheWrenchMatchesTheHostsNewtonEuler)
{
    const vlm::test::ScratchDir dir("physics-tool");
    ASSERT_FALSE(dir.path().empty());
    const std::string urdf = dir.path() + "/tool.urdf";
    std::ofstream(urdf) << R"(<robot name="tool">
  <link name="base"><inertial><origin xyz="0.02 0 0.01" rpy="0.1 0 0.2"/><mass value="6"/>
    <inertia ixx="0.2" iyy="0.3" izz="0.4" ixy="0.01" ixz="0" iyz="0.02"/></inertial></link>
  <joint name="swing" type="revolute"><parent link="base"/><child link="arm"/>
    <origin xyz="0.1 0 -0.2" rpy="0.3 0 0"/><axis xyz="0 1 0"/><limit lower="-2" upper="2" effort="100" velocity="10"/></joint>
  <link name="arm"><inertial><origin xyz="0 0 -0.15" rpy="0 0 0"/><mass value="2"/>
    <inertia ixx="0.02" iyy="0.02" izz="0.004" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <joint name="tool_mount" type="fixed"><parent link="arm"/><child link="tool"/><origin xyz="0.05 0.02 -0.3" rpy="0.4 -0.6 0.9"/></joint>
  <link name="tool"><inertial><origin xyz="0.03 -0.02 0.04" rpy="0.2 0.5 -0.3"/><mass value="1.5"/>
    <inertia ixx="0.02" iyy="0.005" izz="0.012" ixy="0.001" ixz="0" iyz="0"/></inertial></link>
  <joint name="tip_mount" type="fixed"><parent link="tool"/><child link="tip"/><origin xyz="0 0.1 0" rpy="0 0.7 0"/></joint>
  <link name="tip"><inertial><origin xyz="0.01 0 0.02" rpy="0 0 0"/><mass value="0.4"/>
    <inertia ixx="0.001" iyy="0.002" izz="0.0015" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <joint name="mark" type="fixed"><parent link="base"/><child link="marker"/><origin xyz="0 0.2 0"/></joint>
  <link name="marker"/>
</robot>
)";
    UrdfModel tool;
    std::string error;
    ASSERT_TRUE(loadUrdf(urdf, tool, &error)) << error;
    ASSERT_EQ(tool.body->numJoints(), 1);
    PhysicsModel model;
    ASSERT_TRUE(model.load(urdf, tool.body, {}, &error)) << error;
    EXPECT_NEAR(model.totalMass(), 9.9, 1e-12);

    const double rate = 100.0, g = 9.8;
    const int n = 80;
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, 1, 1);
    for (int f = 0; f < n; ++f) {
        const double t = f / rate;
        motion.jointValueSeq().at(f, 0) = 0.8 * std::sin(3.0 * t);
        motion.linkPositionSeq().at(f, 0).linear() = rotFromAxisAngle(Vector3(0.3, -0.5, 1.0).normalized(), 2.0 * t + t * t);
        motion.linkPositionSeq().at(f, 0).translation() = Vector3(0.1 * t, 0.2 * std::sin(t), 1.0 + 0.3 * t * t);
    }
    const InverseDynamicsReport id = inverseDynamics(model, motion, {});
    ASSERT_TRUE(id.valid) << id.error;
    Body& body = *tool.body;
    const Vector3 weight(0.0, 0.0, body.totalMass() * g);
    for (int f = 0; f < n; ++f) {
        setMotionFrameState(body, motion, f);
        Vector3 dP, dL;
        calcMomentumDerivative(body, dP, dL);
        const FrameWrench& w = id.frames[static_cast<std::size_t>(f)];
        // The same state through two algorithms: rounding of sums of terms up to ~10² N, N·m.
        EXPECT_TRUE(vlm::test::isApprox(w.force, dP + weight, 1e-9)) << "frame " << f;
        EXPECT_TRUE(vlm::test::isApprox(w.moment, dL + body.calcCM().cross(weight), 1e-9)) << "frame " << f;
    }
}

// The host's evaluator (three-frame stencil, Newton–Euler over the host's links) against the
// engine's inverse dynamics of the same frames, on every sample unbalanced and balanced, at
// 100 frames/s. Both take the same velocities and accelerations; they differ in their
// dynamics and in how each reads the URDF's mass properties.
struct SampleCase {
    const char* motion;
    int iterations;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.motion << " " << c.iterations; }

class EvaluatorAgreementTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(EvaluatorAgreementTest, ZmpMatchesTheInverseDynamicsCentreOfPressure)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath(std::string("motions/") + GetParam().motion), s, &error)) << error;
    const BodyMotion motion = generateMotion(s, GetParam().iterations);
    ASSERT_GT(motion.numFrames(), 100);
    const ContactPlan plan = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, motion);
    const InverseDynamicsReport id = inverseDynamics(s.physics, motion, plan);
    ASSERT_TRUE(id.valid) << id.error;
    const MotionZmp z = calcMotionZmp(*s.model.body, motion, 0, motion.numFrames() - 1, 9.8, 0.0);
    ASSERT_EQ(z.zmp.size(), id.frames.size());
    double worst = 0.0;
    for (std::size_t f = 0; f < z.zmp.size(); ++f) {
        worst = std::max(worst, (z.zmp[f] - id.frames[f].cop).head<2>().norm());
        ASSERT_NEAR(z.force[f], id.frames[f].force.z(), 1e-6) << "frame " << f;
    }
    // Required: well under 0.1 mm per frame. Two exact computations of one state agree to
    // rounding (measured below 1e-15 m); 1e-7 m leaves room for other compilers and libraries.
    EXPECT_LT(worst, 1e-7);
}

const SampleCase kSamples[] = {
    {"walk.yaml", 0},       {"walk.yaml", 2},       {"brisk-walk.yaml", 0}, {"brisk-walk.yaml", 2},
    {"fast-sway.yaml", 0},  {"fast-sway.yaml", 2},  {"sway.yaml", 2},       {"squat.yaml", 2},
    {"weight-shift.yaml", 2},
};

INSTANTIATE_TEST_SUITE_P(Samples, EvaluatorAgreementTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& i) {
                             std::string name = i.param.motion;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name) if (ch == '-') ch = '_';
                             return name + "_" + std::to_string(i.param.iterations);
                         });

// The same agreement on a robot nobody here designed (32 joints, about 90 kg, no collision
// shapes: soles from the motion file). Skipped when the public model is absent.
TEST(PhysicsCheckTest, EvaluatorMatchesInverseDynamicsOnTalos)
{
    const std::string talos = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";
    if (!std::ifstream(talos).good()) GTEST_SKIP() << talos << " is absent";
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(talos, std::string(VLM_PHYSICS_DATA_DIR) + "/../tests/talos/sway.yaml", s, &error)) << error;
    const BodyMotion motion = generateMotion(s, 2, 50.0);
    ASSERT_GT(motion.numFrames(), 100);
    const ContactPlan plan = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, motion);
    const InverseDynamicsReport id = inverseDynamics(s.physics, motion, plan);
    ASSERT_TRUE(id.valid) << id.error;
    const MotionZmp z = calcMotionZmp(*s.model.body, motion, 0, motion.numFrames() - 1, 9.8, 0.0);
    double worst = 0.0;
    for (std::size_t f = 0; f < z.zmp.size(); ++f) worst = std::max(worst, (z.zmp[f] - id.frames[f].cop).head<2>().norm());
    EXPECT_LT(worst, 1e-7); // as above
    EXPECT_TRUE(id.feasible());
}

// A generation over part of the time range writes from a later frame: the checks start there
// and never read the frames before (garbage here).
TEST(PhysicsCheckTest, ChecksStartAtTheFirstFrameWritten)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/fast-sway.yaml"), s, &error)) << error;
    const BodyMotion whole = generateMotion(s, 2);
    const ContactPlan plan = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, whole);
    BodyMotion part = whole;
    const int first = 100;
    for (int f = 0; f < first; ++f) {
        part.linkPositionSeq().at(f, 0).translation() = Vector3(5.0, 5.0, -5.0);
        for (int j = 0; j < part.numJoints(); ++j) part.jointValueSeq().at(f, j) = 1.0;
    }
    InverseDynamicsOptions from;
    from.firstFrame = first;
    const InverseDynamicsReport a = inverseDynamics(s.physics, whole, plan);
    const InverseDynamicsReport b = inverseDynamics(s.physics, part, plan, from);
    ASSERT_TRUE(a.valid && b.valid) << a.error << b.error;
    for (int f = 0; f < first; ++f) {
        EXPECT_FALSE(b.frames[static_cast<std::size_t>(f)].hasSupport);
        EXPECT_EQ(b.frames[static_cast<std::size_t>(f)].force, Vector3::Zero());
    }
    // Past the first frame the same three frames are read: the same wrench to rounding.
    for (std::size_t f = first + 1; f < a.frames.size(); ++f) {
        EXPECT_TRUE(vlm::test::isApprox(b.frames[f].force, a.frames[f].force, 1e-9)) << "frame " << f;
        EXPECT_TRUE(vlm::test::isApprox(b.frames[f].cop, a.frames[f].cop, 1e-12)) << "frame " << f;
    }
    EXPECT_EQ(b.framesWithSupport, static_cast<int>(a.frames.size()) - first);

    SimulationOptions simFrom;
    simFrom.firstFrame = 400; // the last 0.6 s: standing still at the end
    const SimulationReport sim = simulate(s.physics, part, plan, simFrom);
    ASSERT_TRUE(sim.valid) << sim.error;
    EXPECT_TRUE(sim.upright);
    EXPECT_NEAR(sim.simulatedTime, (part.numFrames() - 1 - 400) / part.frameRate(), 1e-9);
    EXPECT_TRUE(vlm::test::isApprox(sim.trajectory.linkPositionSeq().at(0, 0).translation(),
                                    part.linkPositionSeq().at(400, 0).translation(), 0.0));
    simFrom.firstFrame = part.numFrames() - 1;
    EXPECT_FALSE(simulate(s.physics, part, plan, simFrom).valid);
}

// The point of the dynamic samples: at the brisk walk's pace the key poses played as they are
// need a centre of pressure outside the feet and the robot falls; balanced it walks upright.
TEST(PhysicsCheckTest, BriskWalkFallsUnbalancedAndWalksBalanced)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/brisk-walk.yaml"), s, &error)) << error;

    const BodyMotion unbalanced = generateMotion(s, 0);
    const ContactPlan planU = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, unbalanced);
    const InverseDynamicsReport idU = inverseDynamics(s.physics, unbalanced, planU);
    const SimulationReport simU = simulate(s.physics, unbalanced, planU);
    ASSERT_TRUE(idU.valid && simU.valid) << idU.error << simU.error;
    EXPECT_LT(idU.minMargin, -0.05); // measured −76 mm
    EXPECT_GT(idU.framesOutside, 0);
    EXPECT_FALSE(simU.upright);
    // The first steps go wrong: measured 3.67 s, in the third step.
    EXPECT_GT(simU.fallTime, 1.0);
    EXPECT_LT(simU.fallTime, 5.0);
    EXPECT_GE(simU.firstLiftTime, 0.0);
    EXPECT_LT(simU.firstLiftTime, simU.fallTime);

    const BodyMotion balanced = generateMotion(s, 2);
    const ContactPlan planB = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, balanced);
    const InverseDynamicsReport idB = inverseDynamics(s.physics, balanced, planB);
    const SimulationReport simB = simulate(s.physics, balanced, planB);
    ASSERT_TRUE(idB.valid && simB.valid) << idB.error << simB.error;
    EXPECT_TRUE(idB.feasible());
    EXPECT_GT(idB.minMargin, 0.04); // measured 59.2 mm
    EXPECT_TRUE(simB.upright);
    EXPECT_LT(simB.maxTilt, 0.02);        // [rad] measured below 0.001
    EXPECT_LT(simB.maxRootDrift, 0.01);   // [m] measured 0.5 mm
    EXPECT_LT(simB.firstLiftTime, 0.0);
    EXPECT_NEAR(simB.simulatedTime, (balanced.numFrames() - 1) / balanced.frameRate(), 1e-9);

    // Friction well below the largest ratio the inverse dynamics asks for (measured 0.078) lets
    // the feet slide: the root drifts off the plan (measured 75 mm at 0.02, 0.5 mm at 1.0).
    EXPECT_GT(idB.maxFrictionRatio, 0.05);
    SimulationOptions slippery;
    slippery.controller.friction = 0.02;
    const SimulationReport simSlip = simulate(s.physics, balanced, planB, slippery);
    ASSERT_TRUE(simSlip.valid) << simSlip.error;
    EXPECT_GT(simSlip.maxRootDrift, 0.02);

    // The trajectory covers the motion; it starts where the plan does and walks along it.
    ASSERT_EQ(simB.trajectory.numFrames(), balanced.numFrames());
    ASSERT_EQ(simB.trajectory.numJoints(), s.model.body->numJoints());
    const int last = balanced.numFrames() - 1;
    EXPECT_LT((simB.trajectory.linkPositionSeq().at(last, 0).translation() -
               balanced.linkPositionSeq().at(last, 0).translation()).norm(), 0.01);
    EXPECT_EQ(simU.trajectory.numFrames(), unbalanced.numFrames()); // held after the fall

    // The summary lines every application prints.
    const std::string fell = formatPhysicsSummary("unbalanced", idU, simU);
    const std::string stood = formatPhysicsSummary("balanced", idB, simB);
    EXPECT_NE(fell.find("Physics (unbalanced): inverse dynamics: centre of pressure OUTSIDE the support polygon, margin -"),
              std::string::npos) << fell;
    EXPECT_NE(fell.find("Physics (unbalanced): simulation: FALLS at 3."), std::string::npos) << fell;
    // The balanced centre of pressure keeps at least 5 cm inside the soles (60 mm).
    const std::string inside = "Physics (balanced): inverse dynamics: centre of pressure inside the support polygon, margin ";
    const std::size_t at = stood.find(inside);
    ASSERT_NE(at, std::string::npos) << stood;
    EXPECT_GE(std::stod(stood.substr(at + inside.size())), 50.0) << stood;
    EXPECT_NE(stood.find("Physics (balanced): simulation: upright, "), std::string::npos) << stood;
    EXPECT_EQ(std::count(stood.begin(), stood.end(), '\n'), 3);
}

// Collision meshes reach the engine only by the host's rule: a robot whose meshes name private
// files, a FIFO, a symbolic link out of its folder and a text file called a mesh loads without
// them, each named in one line; its foot's own package mesh is its collision shape.
TEST(PhysicsCheckTest, CollisionMeshesComeOnlyFromTheModelsTreeAndAreMeshes)
{
    const vlm::test::HostileMeshTree tree;
    ASSERT_TRUE(tree.made());
    UrdfModel robot;
    std::string error;
    ASSERT_TRUE(loadUrdf(tree.urdfPath, robot, &error)) << error;
    PhysicsModel model;
    ASSERT_TRUE(model.load(tree.urdfPath, robot.body, {}, &error)) << error;
    const std::vector<std::string>& leftOut = model.leftOutMeshes();
    ASSERT_EQ(leftOut.size(), tree.refused.size());
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        const auto& r = tree.refused[i];
        EXPECT_EQ(leftOut[i].rfind(tree.urdfPath + ":", 0), 0u) << leftOut[i];
        EXPECT_NE(leftOut[i].find("the collision mesh \"" + r.uri + "\" of link \"m" + std::to_string(i) +
                                  "\" is left out of the physics check: "),
                  std::string::npos)
            << leftOut[i];
        EXPECT_NE(leftOut[i].find(r.reason), std::string::npos) << leftOut[i];
        EXPECT_EQ(leftOut[i].find('\n'), std::string::npos) << leftOut[i];
    }

    // The engine's model has the foot's mesh as its collision shape, and none of the refused
    // ones: a simulation with the foot planned on the floor runs, one with any other link
    // planned there is refused for want of a shape.
    robot.body->calcForwardKinematics();
    const BodyMotion motion = standingMotion(*robot.body, 10, 100.0);
    Sole sole;
    sole.length = sole.width = 0.1; // the cube's bottom face
    for (int link = 0; link < robot.body->numLinks(); ++link) {
        const ContactPlan plan = contactPlanFrom(*robot.body, motion, {link}, [](int, double) { return true; },
                                                 [&](int) { return &sole; }, 0.0, 0.09);
        const SimulationReport sim = simulate(model, motion, plan);
        const std::string& name = robot.body->link(link)->name;
        if (name == "foot") {
            EXPECT_TRUE(sim.valid) << sim.error;
        } else {
            EXPECT_FALSE(sim.valid) << name;
            EXPECT_NE(sim.error.find("link \"" + name + "\" is planned on the floor but has no sole or collision shape"),
                      std::string::npos) << sim.error;
        }
    }
}

// Small bipeds of the shapes the field has, written here: feet of four spheres, legs and feet of
// cylinders (which the engine's own collision detection cannot collide), meshes mirrored by
// their scale (which the engine cannot represent). Each loads with at most a line of its own,
// its soles given as its contact, and stands still on them: no tilt, no drift, no foot lifted,
// nothing printed by the engine.
struct ShapeCase {
    const char* name;
    const char* pelvis; // <geometry> contents of each link's collision
    const char* leg;
    const char* foot;
    const char* note;   // what the load says, "" for nothing
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// The biped of the file at `path` (any robot format; links pelvis, l_leg, l_foot, r_leg,
// r_foot; its soles 0.2 m × 0.1 m, 0.05 m below the ankles, as the feet's lowest points lie):
// loads with `note` as its one line ("" for none) and nothing printed, and stands still on its
// soles for 2 s.
void expectStandsOnItsSoles(const std::string& path, const std::string& note)
{
    UrdfModel robot;
    std::string error;
    ASSERT_TRUE(loadRobotModel(path, robot, &error)) << error;
    Body& body = *robot.body;
    std::vector<Sole> soles;
    for (const char* foot : {"l_foot", "r_foot"}) {
        ASSERT_NE(body.link(foot), nullptr) << foot;
        Sole sole;
        sole.linkIndex = body.link(foot)->index;
        sole.center = Vector3(0.0, 0.0, -0.05);
        sole.length = 0.2;
        sole.width = 0.1;
        soles.push_back(sole);
    }
    PhysicsModel model;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(model.load(path, robot.body, {}, &error, soles)) << error;
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    if (note.empty()) {
        EXPECT_TRUE(model.notes().empty()) << model.notes().front();
    } else {
        ASSERT_EQ(model.notes().size(), 1u);
        EXPECT_EQ(model.notes()[0], path + ": " + note);
    }

    // Standing on both soles for 2 s, the soles on the floor (z = 0).
    body.rootLink()->position = Vector3(0.0, 0.0, 0.55);
    body.calcForwardKinematics();
    const BodyMotion motion = standingMotion(body, 200, 100.0);
    const ContactPlan plan = contactPlanFrom(body, motion, {soles[0].linkIndex, soles[1].linkIndex},
                                             [](int, double) { return true; },
                                             [&](int slot) { return &soles[static_cast<std::size_t>(slot)]; }, 0.0, 2.0);
    testing::internal::CaptureStderr();
    const SimulationReport sim = simulate(model, motion, plan);
    printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sim.valid) << sim.error;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(sim.engineWarnings, 0) << sim.firstEngineWarning;
    EXPECT_TRUE(sim.upright);
    // Held still by stiff servos on rigid contacts: measured below 1e-4 rad and 0.1 mm.
    EXPECT_LT(sim.maxTilt, 1e-3);
    EXPECT_LT(sim.maxRootDrift, 1e-3);
    EXPECT_LT(sim.firstLiftTime, 0.0);
}

class RobotShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RobotShapeTest, LoadsWithAtMostALineAndStandsOnItsSoles)
{
    const ShapeCase& c = GetParam();
    const vlm::test::ScratchDir dir("physics-shapes");
    ASSERT_FALSE(dir.path().empty());
    // A unit cube centred on its origin, as the meshes' file.
    const std::vector<float> cube = [] {
        std::vector<float> t;
        const float h = 0.5f;
        const float v[8][3] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
        const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
        for (const auto& f : faces) {
            for (const int k : f) t.insert(t.end(), v[k], v[k] + 3);
        }
        return t;
    }();
    std::ofstream(dir.path() + "/cube.stl", std::ios::binary) << writeBinaryStl(cube);
    auto inertial = [](double m) {
        return "<inertial><mass value=\"" + std::to_string(m) +
               "\"/><inertia ixx=\"0.02\" iyy=\"0.02\" izz=\"0.02\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";
    };
    std::string urdf = "<robot name=\"biped\"><link name=\"pelvis\">" + inertial(10.0) + "<collision><geometry>" +
                       c.pelvis + "</geometry></collision></link>";
    for (const char* side : {"l", "r"}) {
        const std::string y = side[0] == 'l' ? "0.1" : "-0.1";
        urdf += std::string("<joint name=\"") + side + "_hip\" type=\"revolute\"><parent link=\"pelvis\"/><child link=\"" +
                side + "_leg\"/><origin xyz=\"0 " + y + " 0\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"100\" velocity=\"5\"/></joint>";
        urdf += std::string("<link name=\"") + side + "_leg\">" + inertial(3.0) +
                "<collision><origin xyz=\"0 0 -0.25\"/><geometry>" + c.leg + "</geometry></collision></link>";
        urdf += std::string("<joint name=\"") + side + "_ankle\" type=\"revolute\"><parent link=\"" + side +
                "_leg\"/><child link=\"" + side + "_foot\"/><origin xyz=\"0 0 -0.5\"/><axis xyz=\"0 1 0\"/><limit lower=\"-1\" upper=\"1\" effort=\"100\" velocity=\"5\"/></joint>";
        urdf += std::string("<link name=\"") + side + "_foot\">" + inertial(1.0) + c.foot + "</link>";
    }
    urdf += "</robot>";
    const std::string path = dir.path() + "/biped.urdf";
    std::ofstream(path) << urdf;
    expectStandsOnItsSoles(path, c.note);
}

const ShapeCase kShapes[] = {
    {"sphere_feet", "<box size=\"0.2 0.3 0.2\"/>", "<box size=\"0.05 0.05 0.5\"/>",
     "<collision><origin xyz=\"0.1 0.05 -0.03\"/><geometry><sphere radius=\"0.02\"/></geometry></collision>"
     "<collision><origin xyz=\"0.1 -0.05 -0.03\"/><geometry><sphere radius=\"0.02\"/></geometry></collision>"
     "<collision><origin xyz=\"-0.1 0.05 -0.03\"/><geometry><sphere radius=\"0.02\"/></geometry></collision>"
     "<collision><origin xyz=\"-0.1 -0.05 -0.03\"/><geometry><sphere radius=\"0.02\"/></geometry></collision>",
     ""},
    {"cylinders", "<cylinder radius=\"0.12\" length=\"0.2\"/>", "<cylinder radius=\"0.03\" length=\"0.5\"/>",
     "<collision><origin xyz=\"0 0 -0.025\"/><geometry><cylinder radius=\"0.1\" length=\"0.05\"/></geometry></collision>",
     "the physics check (DART) takes 3 cylinders of the collision shapes as their bounding boxes (its collision "
     "detection collides boxes and spheres)"},
    {"mirrored_meshes", "<mesh filename=\"cube.stl\" scale=\"-0.2 0.3 0.2\"/>",
     "<mesh filename=\"cube.stl\" scale=\"0.05 0.05 -0.5\"/>",
     "<collision><origin xyz=\"0 0 -0.025\"/><geometry><mesh filename=\"cube.stl\" scale=\"0.2 -0.1 0.05\"/></geometry></collision>",
     "the physics check (DART) takes 3 meshes of the collision shapes as their bounding boxes (its collision "
     "detection collides boxes and spheres)"},
};

INSTANTIATE_TEST_SUITE_P(Shapes, RobotShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

// The same biped as an MJCF model (capsule legs, box feet): the engine's model comes from the
// host's reading of it, as from a URDF's.
TEST(PhysicsCheckTest, AnMjcfRobotStandsOnItsSoles)
{
    const vlm::test::ScratchDir dir("physics-mjcf");
    ASSERT_FALSE(dir.path().empty());
    auto inertial = [](double m) {
        return "<inertial pos=\"0 0 0\" mass=\"" + std::to_string(m) + "\" diaginertia=\"0.02 0.02 0.02\"/>";
    };
    std::string mjcf = "<mujoco model=\"biped\"><worldbody><body name=\"pelvis\" pos=\"0 0 0.55\"><freejoint/>" +
                       inertial(10.0) + "<geom type=\"box\" size=\"0.1 0.15 0.1\"/>";
    for (const char* side : {"l", "r"}) {
        const std::string y = side[0] == 'l' ? "0.1" : "-0.1";
        mjcf += std::string("<body name=\"") + side + "_leg\" pos=\"0 " + y + " 0\"><joint name=\"" + side +
                "_hip\" type=\"hinge\" axis=\"0 1 0\" range=\"-1 1\" limited=\"true\" /> " + inertial(3.0) +
                "<geom type=\"capsule\" fromto=\"0 0 -0.05 0 0 -0.45\" size=\"0.03\"/>" + "<body name=\"" + side +
                "_foot\" pos=\"0 0 -0.5\"><joint name=\"" + side +
                "_ankle\" type=\"hinge\" axis=\"0 1 0\" range=\"-1 1\" limited=\"true\"/>" + inertial(1.0) +
                "<geom type=\"box\" pos=\"0 0 -0.025\" size=\"0.1 0.05 0.025\"/></body></body>";
    }
    mjcf += "</body></worldbody></mujoco>";
    const std::string path = dir.path() + "/biped.xml";
    std::ofstream(path) << mjcf;
    // Its legs' capsules are read as a cylinder and two spheres each.
    expectStandsOnItsSoles(path, "the physics check (DART) takes 2 cylinders of the collision shapes as their bounding "
                                 "boxes (its collision detection collides boxes and spheres)");
}

// The published Talos with its meshes, two of them mirrored (which refused the whole run when
// the engine read the URDF itself): one line of its own, and it stands on the soles of its
// motion file. Skipped when the public model is absent.
TEST(PhysicsCheckTest, ThePublishedMeshedTalosLoadsWithOneLineAndStands)
{
    const std::string talos =
        std::string(VLM_SHARED_MODELS_DIR) + "/example-robot-data/robots/talos_data/robots/talos_reduced.urdf";
    if (!std::ifstream(talos).good()) GTEST_SKIP() << talos << " is absent";
    Sample s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(loadSample(talos, std::string(VLM_PHYSICS_DATA_DIR) + "/../tests/talos/sway.yaml", s, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(s.physics.notes().size(), 1u);
    EXPECT_EQ(s.physics.notes()[0].rfind(talos + ": the physics check (DART) takes 4 cylinders and 47 meshes", 0), 0u)
        << s.physics.notes()[0];
    // Its first second, standing: the simulation runs on the soles, upright.
    const BodyMotion motion = generateMotion(s, 2, 50.0);
    ASSERT_GT(motion.numFrames(), 50);
    BodyMotion start;
    start.setFrameRate(motion.frameRate());
    start.setDimension(50, motion.numJoints(), 1);
    for (int f = 0; f < 50; ++f) {
        for (int j = 0; j < motion.numJoints(); ++j) start.jointValueSeq().at(f, j) = motion.jointValueSeq().at(f, j);
        start.linkPositionSeq().at(f, 0) = motion.linkPositionSeq().at(f, 0);
    }
    const SimulationReport sim = simulate(s.physics, start, contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, start));
    ASSERT_TRUE(sim.valid) << sim.error;
    EXPECT_TRUE(sim.upright);
    EXPECT_EQ(sim.engineWarnings, 0) << sim.firstEngineWarning;
}

// What the engine prints goes to the check's count, not to the user; outside a check the
// console is as ever.
TEST(PhysicsCheckTest, TheEnginesConsoleIsCountedNotPrinted)
{
    int count = 0;
    std::string first;
    testing::internal::CaptureStderr();
    {
        const EngineConsole console(&count, &first);
        std::cerr << "\033[1;33m[Warning] \033[0m[Skeleton.cpp:12] something odd\n" << "a second line\n";
        std::thread([] { std::cerr << "another thread's own line\n"; }).join(); // not a check's
    }
    std::cerr << "printed again\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "another thread's own line\nprinted again\n");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, "[Warning] [Skeleton.cpp:12] something odd");
}

// A link of 10,000 kg (the loader takes up to 10⁶ kg) is simulated; masses whose ratio passes
// what the engine is handed are refused in one line naming both links, before it sees them.
TEST(PhysicsCheckTest, AHeavyLinkIsSimulatedAndMassesTooFarApartAreRefusedInOneLine)
{
    const vlm::test::ScratchDir dir("physics-heavy");
    ASSERT_FALSE(dir.path().empty());
    std::ifstream in(kHumanoid);
    const std::string humanoid((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto withMasses = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& masses) {
        std::string text = humanoid;
        for (const auto& [from, to] : masses) {
            const std::string a = "<mass value=\"" + from + "\"/>";
            text.replace(text.find(a), a.size(), "<mass value=\"" + to + "\"/>");
        }
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path) << text;
        return path;
    };
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(withMasses("heavy.urdf", {{"0.3", "10000"}}), dataPath("motions/brisk-walk.yaml"), s, &error))
        << error;
    const BodyMotion motion = generateMotion(s, 0);
    const SimulationReport sim = simulate(s.physics, motion, contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, motion));
    EXPECT_TRUE(sim.valid) << sim.error;

    const std::string apart = withMasses("apart.urdf", {{"0.3", "1e6"}, {"0.3", "1e-5"}}); // the ankles
    UrdfModel robot;
    ASSERT_TRUE(loadUrdf(apart, robot, &error)) << error;
    PhysicsModel model;
    EXPECT_FALSE(model.load(apart, robot.body, {}, &error));
    EXPECT_FALSE(model.isLoaded());
    EXPECT_EQ(error, apart + ": link \"l_ankle_link\" (with what is welded to it) weighs 1e+06 kg, more than 1e+10 times "
                             "link \"r_ankle_link\" (1e-05 kg), which the physics engine cannot simulate: check the masses");
}

// The verdict over controller variants is the same whatever the number of threads, each
// variant's figures to the last bit.
TEST(PhysicsCheckTest, VariantsGiveTheSameFiguresOnAnyNumberOfThreads)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/fast-sway.yaml"), s, &error)) << error;
    const BodyMotion motion = generateMotion(s, 0);
    const ContactPlan plan = contactPlanFromKeyPoses(*s.model.body, s.seq, *s.provider, motion);
    const std::vector<ControllerVariant> some(controllerVariants().begin() + 3, controllerVariants().begin() + 7);
    const VariantsReport one = simulateVariants(s.physics, motion, plan, SimulationOptions(), some, 1);
    const VariantsReport four = simulateVariants(s.physics, motion, plan, SimulationOptions(), some, 4);
    ASSERT_EQ(one.runs.size(), some.size());
    ASSERT_EQ(four.runs.size(), some.size());
    for (std::size_t v = 0; v < some.size(); ++v) {
        ASSERT_TRUE(one.runs[v].valid) << one.runs[v].error;
        EXPECT_EQ(one.runs[v].fallTime, four.runs[v].fallTime) << describeVariant(some[v]);
        EXPECT_EQ(one.runs[v].maxTilt, four.runs[v].maxTilt) << describeVariant(some[v]);
        EXPECT_EQ(one.runs[v].maxRootDrift, four.runs[v].maxRootDrift) << describeVariant(some[v]);
    }
    EXPECT_EQ(one.runs[0].trajectory.numFrames(), motion.numFrames()); // the first keeps its trajectory
    EXPECT_EQ(one.runs[1].trajectory.numFrames(), 0);
    EXPECT_EQ(formatVariantVerdict(one.verdict), formatVariantVerdict(four.verdict));
}

TEST(PhysicsCheckTest, BadInputIsRefusedWithAReason)
{
    PhysicsModel model;
    std::string error;
    UrdfModel humanoid;
    ASSERT_TRUE(loadUrdf(kHumanoid, humanoid, &error)) << error;
    EXPECT_FALSE(model.load(dataPath("no-such-robot.urdf"), humanoid.body, {}, &error));
    EXPECT_EQ(error.rfind(dataPath("no-such-robot.urdf") + ": ", 0), 0u) << error;
    EXPECT_FALSE(model.isLoaded());

    // The engine's model is the host body's, whatever the file says.
    const vlm::test::TestRobot other = vlm::test::makeTestRobot();
    ASSERT_TRUE(model.load(kHumanoid, other.body, {}, &error)) << error;
    EXPECT_NEAR(model.totalMass(), other.body->totalMass(), 1e-12);

    // Checks of no model or of a motion too short say so and give nothing.
    model.load(dataPath("no-such-robot.urdf"), humanoid.body, {}, &error);
    const BodyMotion empty;
    EXPECT_EQ(inverseDynamics(model, empty, {}).error, "no physics model loaded");
    ASSERT_TRUE(model.load(kHumanoid, humanoid.body, {}, &error)) << error;
    const InverseDynamicsReport id = inverseDynamics(model, empty, {});
    EXPECT_FALSE(id.valid);
    EXPECT_TRUE(id.frames.empty());
    EXPECT_FALSE(simulate(model, empty, {}).valid);
    SimulationOptions coarse;
    coarse.timeStep = 0.02; // longer than half a frame at 100 frames/s
    const BodyMotion standing = standingMotion(*humanoid.body, 10, 100.0);
    EXPECT_EQ(simulate(model, standing, {}, coarse).error, "the time step must be positive and at most half a frame");
    // A link planned on the floor without a collision shape would sink through it.
    ContactPlan waistDown;
    waistDown.frames.resize(10);
    waistDown.frames[3].push_back(SoleContact{humanoid.body->rootLink()->index, {}});
    EXPECT_EQ(simulate(model, standing, waistDown).error,
              "link \"waist\" is planned on the floor but has no sole or collision shape in " + kHumanoid);
    // A plan with a foot whose sole has no size gives no margins rather than wrong ones.
    ContactPlan noSole;
    noSole.frames.resize(10);
    noSole.linksWithoutSole.push_back(humanoid.body->link("l_foot")->index);
    const InverseDynamicsReport unknown = inverseDynamics(model, standing, noSole);
    ASSERT_TRUE(unknown.valid) << unknown.error;
    EXPECT_FALSE(unknown.supportKnown);
    EXPECT_FALSE(unknown.feasible());
    EXPECT_NE(formatPhysicsSummary("x", unknown, SimulationReport()).find("Physics (x): inverse dynamics: support polygon unknown"),
              std::string::npos);
    const std::string lines = formatPhysicsSummary("x", id, SimulationReport());
    EXPECT_NE(lines.find("Physics (x): inverse dynamics not run: the motion needs"), std::string::npos) << lines;
}

}  // namespace
}  // namespace vlm::physics
