// The MuJoCo check: its inverse dynamics against closed forms, against the host's own Newton–Euler
// and against the host's ZMP evaluator on every sample, balanced and not; the simulation's verdict
// over the controller variants on the dynamic sample that falls unless balanced; the variant set
// and the reference between frames; bad input.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/ZmpAnalysis.h"
#include "host/io/UrdfLoader.h"
#include "mujoco/tests/MujocoSamples.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/TestBodies.h"
#include "tests/support/TestRobot.h"

namespace vlm::mujoco {
namespace {

using test::dataPath;
using test::loadSample;
using test::Sample;
using test::writtenMotion;

const std::string kHumanoid = dataPath("humanoid.urdf");

// A motion of `n` frames that holds the body's current joint values and root pose.
BodyMotion heldMotion(const Body& body, int n, double rate)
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

// The largest horizontal distance [m] between the evaluator's ZMP and MuJoCo's centre of pressure.
double worstZmpDistance(Body& body, const BodyMotion& motion, const InverseDynamicsReport& id, double gravity = 9.8)
{
    const MotionZmp z = calcMotionZmp(body, motion, 0, motion.numFrames() - 1, gravity, 0.0);
    EXPECT_EQ(z.zmp.size(), id.frames.size());
    double worst = 0.0;
    for (std::size_t f = 0; f < z.zmp.size() && f < id.frames.size(); ++f) {
        worst = std::max(worst, (z.zmp[f] - id.frames[f].cop).head<2>().norm());
    }
    return worst;
}

// Held still in any attitude and under any gravity, the floor carries the weight straight under
// the CM: MuJoCo's mass, gravity set from the options, and the free joint's wrench read back in
// world coordinates. A root tilted far from upright and values of g other than MuJoCo's default
// show a wrong frame, a dropped factor or MuJoCo's own 9.81 m/s².
TEST(MujocoCheckTest, HeldStillTheWeightActsUnderTheCmUnderAnyGravity)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/squat.yaml"), s, &error)) << error;
    Body& body = *s.robot.body;
    s.provider->seek(2.0); // squatting: torso bent, arms raised
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = s.provider->jointValues()[j];
    for (const bool tilted : {false, true}) {
        body.rootLink()->position = s.provider->waistPosition();
        body.rootLink()->attitude = s.provider->waistAttitude();
        if (tilted) body.rootLink()->attitude = rotFromAxisAngle(Vector3(1.0, 2.0, 0.5).normalized(), 1.2) * body.rootLink()->attitude;
        body.calcForwardKinematics();
        const Vector3 cm = body.calcCM();
        const BodyMotion motion = heldMotion(body, 4, 100.0);
        for (const double g : {9.8, 1.62, 24.8}) {
            InverseDynamicsOptions options;
            options.gravity = g;
            const InverseDynamicsReport id = inverseDynamics(s.mujoco, motion, s.contacts, options);
            ASSERT_TRUE(id.valid) << id.error;
            const Vector3 weight(0.0, 0.0, body.totalMass() * g);
            EXPECT_NEAR(id.weight, weight.z(), 1e-9);
            for (const FrameWrench& w : id.frames) {
                // Sums of a few dozen products of numbers up to ~10³ N: 1e-9 is rounding with room.
                EXPECT_TRUE(vlm::test::isApprox(w.force, weight, 1e-9)) << "g = " << g;
                EXPECT_TRUE(vlm::test::isApprox(w.moment, cm.cross(weight), 1e-9)) << "g = " << g;
                EXPECT_TRUE(vlm::test::isApprox(w.cop.head<2>(), cm.head<2>(), 1e-9)) << "g = " << g;
                if (!tilted) {
                    EXPECT_GT(w.margin, 0.05); // the CM over the middle of two 0.22 m × 0.12 m soles
                }
            }
            EXPECT_NEAR(id.maxFrictionRatio, 0.0, 1e-9);
            EXPECT_FALSE(id.flight);
            if (!tilted) {
                EXPECT_TRUE(id.feasible());
            }
        }
    }
}

// A robot in free motion (its root accelerating along a line and turning about a fixed axis with
// constant angular acceleration, every joint quadratic in time) through offset rotations, oblique
// hinge and slide axes: MuJoCo's floor wrench against the host's Newton–Euler over its links
// (calcMomentumDerivative) of the same frames, force and moment, not only their ratio.
TEST(MujocoCheckTest, WrenchMatchesTheHostsNewtonEulerInFreeMotion)
{
    const BodyPtr body = vlm::test::makeBranchingBody();
    MujocoModel model;
    std::string error;
    ASSERT_TRUE(model.load(body, {}, &error)) << error;
    const double rate = 200.0, g = 9.8;
    const int n = 120;
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, body->numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        vlm::test::setMotionState(*body, f / rate);
        for (int j = 0; j < body->numJoints(); ++j) motion.jointValueSeq().at(f, j) = body->joint(j)->jointValue;
        motion.linkPositionSeq().at(f, 0).linear() = body->rootLink()->attitude;
        motion.linkPositionSeq().at(f, 0).translation() = body->rootLink()->position;
    }
    const InverseDynamicsReport id = inverseDynamics(model, motion, {});
    ASSERT_TRUE(id.valid) << id.error;
    const Vector3 weight(0.0, 0.0, body->totalMass() * g);
    for (int f = 0; f < n; ++f) {
        setMotionFrameState(*body, motion, f);
        Vector3 dP, dL;
        calcMomentumDerivative(*body, dP, dL);
        const FrameWrench& w = id.frames[static_cast<std::size_t>(f)];
        // The same state through two algorithms: rounding of sums of terms up to ~10² N, N·m.
        EXPECT_TRUE(vlm::test::isApprox(w.force, dP + weight, 1e-9)) << "frame " << f;
        EXPECT_TRUE(vlm::test::isApprox(w.moment, dL + body->calcCM().cross(weight), 1e-9)) << "frame " << f;
        EXPECT_FALSE(w.hasSupport);
    }
}

// The host's evaluator (three-frame stencil, Newton–Euler over the host's links) against MuJoCo's
// inverse dynamics of the same frames, on every sample unbalanced and balanced, at 100 frames/s,
// gravity 9.8 m/s² on both sides.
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
    const BodyMotion motion = writtenMotion(s, GetParam().iterations);
    ASSERT_GT(motion.numFrames(), 100);
    const InverseDynamicsReport id = inverseDynamics(s.mujoco, motion, s.contacts);
    ASSERT_TRUE(id.valid) << id.error;
    EXPECT_EQ(id.engineWarnings, 0);
    // Two exact computations of one state agree to rounding: measured at most 3.4e-16 m (and the
    // vertical force to 2.3e-13 N of 547 N). The ZMP is a ratio of sums of ~25 terms up to
    // ~10³ N·m over ~500 N, so rounding stays below 1e-12 m; 1e-9 m leaves room for other
    // compilers and MuJoCo builds, and is far below what a real difference gives: MuJoCo's own
    // gravity of 9.81 m/s² against the evaluator's 9.8 moves the brisk walk's ZMP by 0.2 mm (below).
    EXPECT_LT(worstZmpDistance(*s.robot.body, motion, id), 1e-9);
    const MotionZmp z = calcMotionZmp(*s.robot.body, motion, 0, motion.numFrames() - 1, 9.8, 0.0);
    for (std::size_t f = 0; f < z.force.size(); ++f) ASSERT_NEAR(z.force[f], id.frames[f].force.z(), 1e-9 * id.weight);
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

// Gravity must be matched: with MuJoCo's default of 9.81 m/s² the brisk walk's ZMP moves far
// beyond the agreement above, so that agreement cannot come from an unmatched gravity.
TEST(MujocoCheckTest, AnUnmatchedGravityShowsInTheZmp)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/brisk-walk.yaml"), s, &error)) << error;
    const BodyMotion motion = writtenMotion(s, 0);
    InverseDynamicsOptions mujocoDefault;
    mujocoDefault.gravity = 9.81;
    const InverseDynamicsReport id = inverseDynamics(s.mujoco, motion, s.contacts, mujocoDefault);
    ASSERT_TRUE(id.valid) << id.error;
    EXPECT_GT(worstZmpDistance(*s.robot.body, motion, id, 9.8), 1e-5);    // measured 0.2 mm
    EXPECT_LT(worstZmpDistance(*s.robot.body, motion, id, 9.81), 1e-9);
}

// The same agreement on a robot nobody here designed (32 joints, about 90 kg, no collision
// shapes: soles from the motion file). Skipped when the public model is absent.
TEST(MujocoCheckTest, EvaluatorMatchesInverseDynamicsOnTalos)
{
    const std::string talos = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";
    if (!std::ifstream(talos).good()) GTEST_SKIP() << talos << " is absent";
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(talos, std::string(VLM_MUJOCO_DATA_DIR) + "/../tests/talos/sway.yaml", s, &error)) << error;
    const BodyMotion motion = writtenMotion(s, 2, 50.0);
    ASSERT_GT(motion.numFrames(), 100);
    const InverseDynamicsReport id = inverseDynamics(s.mujoco, motion, s.contacts);
    ASSERT_TRUE(id.valid) << id.error;
    EXPECT_LT(worstZmpDistance(*s.robot.body, motion, id), 1e-9); // as above
    EXPECT_TRUE(id.feasible());
}

// Turning the whole motion half a turn about the vertical (the robot walking towards −x) turns
// the floor wrench with it and changes no margin: the support polygons come from where MuJoCo
// puts the soles, the centre of pressure from its wrench.
TEST(MujocoCheckTest, MarginsDoNotDependOnTheWalkingDirection)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/brisk-walk.yaml"), s, &error)) << error;
    const BodyMotion motion = writtenMotion(s, 0);
    BodyMotion turned = motion;
    const Matrix3 half = rotFromAxisAngle(Vector3::UnitZ(), M_PI);
    for (int f = 0; f < turned.numFrames(); ++f) {
        Affine3& T = turned.linkPositionSeq().at(f, 0);
        T.linear() = half * T.linear();
        T.translation() = half * T.translation();
    }
    const InverseDynamicsReport a = inverseDynamics(s.mujoco, motion, s.contacts);
    const InverseDynamicsReport b = inverseDynamics(s.mujoco, turned, s.contacts);
    ASSERT_TRUE(a.valid && b.valid) << a.error << b.error;
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (std::size_t f = 0; f < a.frames.size(); ++f) {
        // Positions near 1 m turned and differenced twice over 0.01 s: ~1e-12 m/s² of rounding.
        EXPECT_NEAR(a.frames[f].margin, b.frames[f].margin, 1e-9) << "frame " << f;
        EXPECT_TRUE(vlm::test::isApprox(b.frames[f].cop, half * a.frames[f].cop, 1e-9)) << "frame " << f;
    }
    EXPECT_EQ(a.framesOutside, b.framesOutside);
    EXPECT_LT(b.minMargin, -0.05);
}

// The point of the dynamic samples: at the brisk walk's pace the key poses played as they are
// need a centre of pressure outside the feet and fall in some of the controller variants;
// balanced, the walk stays upright in every one of them. The whole motion is simulated: the
// verdict is about all of it.
TEST(MujocoCheckTest, BriskWalkNeedsItsCopOutsideUnbalancedAndWalksBalancedInEveryVariant)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/brisk-walk.yaml"), s, &error)) << error;

    const BodyMotion unbalanced = writtenMotion(s, 0);
    const InverseDynamicsReport idU = inverseDynamics(s.mujoco, unbalanced, s.contacts);
    ASSERT_TRUE(idU.valid) << idU.error;
    EXPECT_LT(idU.minMargin, -0.05); // measured −76.4 mm
    EXPECT_GT(idU.framesOutside, 0);
    EXPECT_FALSE(idU.feasible());
    const VariantsReport simU = simulateVariants(s.mujoco, unbalanced, s.contacts);
    EXPECT_EQ(simU.verdict.failed, 0);
    EXPECT_GT(simU.verdict.falls, 0); // measured 11 of 16, first at 3.82 s
    EXPECT_GT(simU.verdict.firstFall, 1.0);

    const BodyMotion balanced = writtenMotion(s, 2);
    const InverseDynamicsReport idB = inverseDynamics(s.mujoco, balanced, s.contacts);
    ASSERT_TRUE(idB.valid) << idB.error;
    EXPECT_TRUE(idB.feasible());
    EXPECT_GT(idB.minMargin, 0.04); // measured 59.2 mm
    const VariantsReport simB = simulateVariants(s.mujoco, balanced, s.contacts);
    ASSERT_EQ(simB.runs.size(), controllerVariants().size());
    for (std::size_t v = 0; v < simB.runs.size(); ++v) {
        const SimulationReport& r = simB.runs[v];
        const std::string which = describeVariant(simB.variants[v]);
        ASSERT_TRUE(r.valid) << which << ": " << r.error;
        EXPECT_TRUE(r.upright) << which;
        EXPECT_LT(r.maxTilt, 0.02) << which;       // [rad] measured at most 0.2°
        EXPECT_LT(r.maxRootDrift, 0.01) << which;  // [m] measured at most 3.4 mm
        EXPECT_LT(r.firstLiftTime, 0.0) << which;
        EXPECT_EQ(r.engineWarnings, 0) << which;
        EXPECT_NEAR(r.simulatedTime, (balanced.numFrames() - 1) / balanced.frameRate(), 1e-9) << which;
        EXPECT_EQ(r.trajectory.numFrames(), 0) << which; // the variants keep no trajectory
    }
    EXPECT_TRUE(simB.verdict.allUpright());

    // The default controller is the set's first variant: the same run, with its trajectory.
    const SimulationReport sim = simulate(s.mujoco, balanced, s.contacts);
    ASSERT_TRUE(sim.valid) << sim.error;
    EXPECT_EQ(sim.maxTilt, simB.runs[0].maxTilt);
    EXPECT_EQ(sim.maxRootDrift, simB.runs[0].maxRootDrift);
    ASSERT_EQ(sim.trajectory.numFrames(), balanced.numFrames());
    ASSERT_EQ(sim.trajectory.numJoints(), s.robot.body->numJoints());
    const int last = balanced.numFrames() - 1;
    EXPECT_LT((sim.trajectory.linkPositionSeq().at(last, 0).translation() -
               balanced.linkPositionSeq().at(last, 0).translation()).norm(), 0.01);

    // The summary lines, the engine named on each.
    const std::string fell = formatMujocoSummary("unbalanced", idU, simU.runs[0], &simU.verdict);
    const std::string stood = formatMujocoSummary("balanced", idB, sim, &simB.verdict);
    EXPECT_NE(fell.find("Physics (unbalanced, MuJoCo): inverse dynamics: centre of pressure OUTSIDE the support polygon, margin -7"),
              std::string::npos) << fell;
    EXPECT_NE(fell.find("Physics (unbalanced, MuJoCo): controller variants: FALLS in "), std::string::npos) << fell;
    // The balanced centre of pressure keeps at least 5 cm inside the soles (60 mm).
    const std::string inside = "Physics (balanced, MuJoCo): inverse dynamics: centre of pressure inside the support polygon, margin ";
    const std::size_t at = stood.find(inside);
    ASSERT_NE(at, std::string::npos) << stood;
    EXPECT_GE(std::stod(stood.substr(at + inside.size())), 50.0) << stood;
    EXPECT_NE(stood.find("Physics (balanced, MuJoCo): simulation: upright, "), std::string::npos) << stood;
    EXPECT_NE(stood.find("Physics (balanced, MuJoCo): controller variants: upright in 16 of 16 variants, largest tilt "),
              std::string::npos) << stood;
    EXPECT_EQ(std::count(stood.begin(), stood.end(), '\n'), 4);
}

// A generation over part of the time range writes from a later frame: the checks start there and
// never read the frames before (garbage here). A short stretch is enough to simulate.
TEST(MujocoCheckTest, ChecksStartAtTheFirstFrameWrittenAndEndWhereAsked)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/fast-sway.yaml"), s, &error)) << error;
    const BodyMotion whole = writtenMotion(s, 2);
    BodyMotion part = whole;
    const int first = 100;
    for (int f = 0; f < first; ++f) {
        part.linkPositionSeq().at(f, 0).translation() = Vector3(5.0, 5.0, -5.0);
        for (int j = 0; j < part.numJoints(); ++j) part.jointValueSeq().at(f, j) = NAN;
    }
    InverseDynamicsOptions from;
    from.firstFrame = first;
    const InverseDynamicsReport a = inverseDynamics(s.mujoco, whole, s.contacts);
    const InverseDynamicsReport b = inverseDynamics(s.mujoco, part, s.contacts, from);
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

    SimulationOptions stretch;
    stretch.firstFrame = 400; // standing still at the end
    stretch.lastFrame = 450;
    const SimulationReport sim = simulate(s.mujoco, part, s.contacts, stretch);
    ASSERT_TRUE(sim.valid) << sim.error;
    EXPECT_TRUE(sim.upright);
    EXPECT_NEAR(sim.simulatedTime, 0.5, 1e-9);
    EXPECT_EQ(sim.trajectory.linkPositionSeq().at(0, 0).translation(), part.linkPositionSeq().at(400, 0).translation());
    EXPECT_LT(sim.maxRootDrift, 1e-3);
    stretch.firstFrame = 450;
    EXPECT_FALSE(simulate(s.mujoco, part, s.contacts, stretch).valid);
}

// A servo that gets its reference at every step or more often runs the same simulation, to the
// bit; one that gets it less often does not.
TEST(MujocoCheckTest, AServoRateAtOrAboveTheStepRateIsEveryStep)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/brisk-walk.yaml"), s, &error)) << error;
    const BodyMotion motion = writtenMotion(s, 2);
    SimulationOptions o;
    o.firstFrame = 100;
    o.lastFrame = 200; // the first step: a second is enough
    auto rootAtEnd = [&](double rate) -> Vector3 {
        o.controller.servoRate = rate;
        const SimulationReport r = simulate(s.mujoco, motion, s.contacts, o);
        EXPECT_TRUE(r.valid) << r.error;
        return r.trajectory.linkPositionSeq().at(200, 0).translation();
    };
    const Vector3 everyStep = rootAtEnd(1000.0);
    EXPECT_EQ(rootAtEnd(1e6), everyStep);
    EXPECT_NE(rootAtEnd(250.0), everyStep);
}

// The reference between frames: the cubic is exact on a cubic in time given its values and
// velocities at the frames, the line on a line; the cubic's velocity is its value's derivative.
TEST(ControllerVariantsTest, ReferenceBetweenFramesIsExactOnItsOwnDegree)
{
    const double h = 0.01, t0 = 0.37;
    auto cubic = [](double t) { return 0.2 - 1.5 * t + 3.0 * t * t - 4.0 * t * t * t; };
    auto cubicRate = [](double t) { return -1.5 + 6.0 * t - 12.0 * t * t; };
    auto line = [](double t) { return 0.7 - 2.5 * t; };
    for (const double s : {0.0, 0.13, 0.5, 0.77, 1.0}) {
        const double t = t0 + s * h;
        double q = 0.0, v = 0.0;
        referenceBetweenFrames(ReferenceInterpolation::Cubic, cubic(t0), cubic(t0 + h), cubicRate(t0), cubicRate(t0 + h),
                               s, h, q, v);
        // Values near 1 combined with weights near 1: rounding ~1e-16; velocities over h: ~1e-13.
        EXPECT_NEAR(q, cubic(t), 1e-14) << s;
        EXPECT_NEAR(v, cubicRate(t), 1e-11) << s;
        referenceBetweenFrames(ReferenceInterpolation::Linear, line(t0), line(t0 + h), -2.5, -2.5, s, h, q, v);
        EXPECT_NEAR(q, line(t), 1e-14) << s;
        EXPECT_NEAR(v, -2.5, 1e-14) << s;
    }
}

TEST(ControllerVariantsTest, TheSetIsEveryCombinationOnceWithTheDefaultFirst)
{
    const std::vector<ControllerVariant>& set = controllerVariants();
    ASSERT_EQ(set.size(), 16u);
    const ControllerVariant standard;
    EXPECT_EQ(describeVariant(set[0]), describeVariant(standard));
    EXPECT_EQ(describeVariant(standard), "linear reference, servo 1000 Hz, 50/s, friction 1.0");
    std::vector<std::string> names;
    for (const ControllerVariant& v : set) names.push_back(describeVariant(v));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST(ControllerVariantsTest, TheVerdictCountsFallsAndTheFirst)
{
    struct Case {
        std::vector<VariantOutcome> outcomes;
        const char* text;
        bool allUpright;
    };
    const VariantOutcome up{true, true, -1.0, 0.01, 0.002}, failed{};
    const VariantOutcome fallLate{true, false, 4.1, 1.9, 0.9}, fallEarly{true, false, 3.62, 1.7, 0.8};
    const Case cases[] = {
        {{up, up, up}, "upright in 3 of 3 variants", true},
        {{up, fallLate, fallEarly, up, fallLate}, "FALLS in 3 of 5 variants, first at 3.62 s", false},
        {{up, failed}, "upright in 1 of 2 variants, 1 not run", false},
        {{fallLate, failed, failed}, "FALLS in 1 of 3 variants, first at 4.10 s, 2 not run", false},
        {{}, "upright in 0 of 0 variants", false},
    };
    for (const Case& c : cases) {
        const VariantVerdict v = verdictOver(c.outcomes);
        EXPECT_EQ(formatVariantVerdict(v), c.text);
        EXPECT_EQ(v.allUpright(), c.allUpright) << c.text;
    }
    EXPECT_EQ(verdictOver({up, fallLate}).maxTilt, 1.9);
    EXPECT_EQ(verdictOver({up, failed}).maxRootDrift, 0.002);
}

// A robot whose feet have no collision shapes has no soles: no support polygon, no simulation on
// its feet.
TEST(MujocoCheckTest, FeetWithoutSolesGiveNoMarginsAndNoSimulation)
{
    std::string urdf = "<robot name=\"balls\"><link name=\"hip\"><inertial><mass value=\"10\"/>"
                       "<inertia ixx=\"0.2\" iyy=\"0.2\" izz=\"0.2\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>";
    for (const char* side : {"l", "r"}) {
        const std::string s = side, y = s == "l" ? "0.1" : "-0.1";
        urdf += "<link name=\"" + s + "_foot\"><inertial><mass value=\"1\"/><inertia ixx=\"0.004\" iyy=\"0.004\" "
                "izz=\"0.004\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>"
                "</link><joint name=\"" + s + "_leg\" type=\"prismatic\"><parent link=\"hip\"/>"
                "<child link=\"" + s + "_foot\"/><origin xyz=\"0 " + y + " -0.5\"/><axis xyz=\"0 0 1\"/>"
                "<limit lower=\"-0.2\" upper=\"0.2\" effort=\"100\" velocity=\"1\"/></joint>";
    }
    urdf += "</robot>";
    UrdfModel balls;
    std::string error;
    ASSERT_TRUE(loadUrdfFromString(urdf, "balls.urdf", balls, &error)) << error;
    ASSERT_TRUE(balls.soles().empty());
    MujocoModel model;
    ASSERT_TRUE(model.load(balls.body, balls.soles(), &error)) << error;
    ContactSchedule feet;
    for (const char* name : {"l_foot", "r_foot"}) {
        Sole none;
        none.linkIndex = balls.body->link(name)->index;
        feet.soles.push_back(none);
    }
    feet.isContact = [](int, double) { return true; };
    balls.body->rootLink()->position = Vector3(0.0, 0.0, 0.55);
    const BodyMotion standing = heldMotion(*balls.body, 20, 100.0);
    const InverseDynamicsReport id = inverseDynamics(model, standing, feet);
    ASSERT_TRUE(id.valid) << id.error;
    EXPECT_FALSE(id.supportKnown);
    EXPECT_EQ(id.framesWithSupport, 0);
    EXPECT_FALSE(id.feasible());
    EXPECT_NE(formatMujocoSummary("x", id, SimulationReport()).find(
                  "Physics (x, MuJoCo): inverse dynamics: support polygon unknown"), std::string::npos);
    EXPECT_EQ(simulate(model, standing, feet).error, "link \"l_foot\" is planned on the floor but has no sole in the MuJoCo model");
}

TEST(MujocoCheckTest, BadInputIsRefusedWithAReason)
{
    MujocoModel none;
    const BodyMotion empty;
    EXPECT_EQ(inverseDynamics(none, empty, {}).error, "no MuJoCo model loaded");
    EXPECT_EQ(simulate(none, empty, {}).error, "no MuJoCo model loaded");

    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/walk.yaml"), s, &error)) << error;
    Body& body = *s.robot.body;
    const InverseDynamicsReport id = inverseDynamics(s.mujoco, empty, s.contacts);
    EXPECT_FALSE(id.valid);
    EXPECT_TRUE(id.frames.empty());
    EXPECT_NE(formatMujocoSummary("x", id, SimulationReport()).find(
                  "Physics (x, MuJoCo): inverse dynamics not run: the motion needs"), std::string::npos);

    s.provider->seek(0.0);
    body.rootLink()->position = s.provider->waistPosition();
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = s.provider->jointValues()[j];
    BodyMotion standing = heldMotion(body, 10, 100.0);
    InverseDynamicsOptions late;
    late.firstFrame = 9;
    EXPECT_EQ(inverseDynamics(s.mujoco, standing, s.contacts, late).error,
              "the first frame written, 9, leaves fewer than two frames of the motion's 10");
    SimulationOptions coarse;
    coarse.timeStep = 0.02; // longer than half a frame at 100 frames/s
    EXPECT_EQ(simulate(s.mujoco, standing, s.contacts, coarse).error, "the time step must be positive and at most half a frame");
    SimulationOptions reckless;
    reckless.controller.positionGain = -1.0;
    EXPECT_EQ(simulate(s.mujoco, standing, s.contacts, reckless).error, "the position gain must not be negative");
    const VariantsReport variants = simulateVariants(s.mujoco, standing, s.contacts, coarse);
    EXPECT_EQ(variants.verdict.failed, 16);
    EXPECT_EQ(formatVariantVerdict(variants.verdict), "upright in 0 of 16 variants, 16 not run");

    ContactSchedule stranger = s.contacts;
    stranger.soles[0].linkIndex = body.numLinks();
    EXPECT_EQ(inverseDynamics(s.mujoco, standing, stranger).error,
              "the contacts name link " + std::to_string(body.numLinks()) + ", which the robot does not have");
    ContactSchedule mute = s.contacts;
    mute.isContact = nullptr;
    EXPECT_EQ(simulate(s.mujoco, standing, mute).error, "the contacts have soles but no function that says when they touch the floor");

    BodyMotion holey = standing;
    holey.jointValueSeq().at(6, 3) = NAN;
    EXPECT_EQ(inverseDynamics(s.mujoco, holey, s.contacts).error,
              "frame 6 of the motion has a joint value or root pose that is not finite");
    EXPECT_EQ(simulate(s.mujoco, holey, s.contacts).error,
              "frame 6 of the motion has a joint value or root pose that is not finite");
}

// A motion MuJoCo cannot simulate (the robot 10¹¹ m away) ends the simulation with MuJoCo's
// reason in the report, its warning counted, nothing printed.
TEST(MujocoCheckTest, AnUnstableSimulationEndsWithMujocosReason)
{
    Sample s;
    std::string error;
    ASSERT_TRUE(loadSample(kHumanoid, dataPath("motions/walk.yaml"), s, &error)) << error;
    Body& body = *s.robot.body;
    body.rootLink()->position = Vector3(1e11, 0.0, 0.8);
    const BodyMotion far = heldMotion(body, 10, 100.0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const SimulationReport sim = simulate(s.mujoco, far, s.contacts);
    EXPECT_EQ(::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(sim.valid);
    EXPECT_EQ(sim.error.rfind("MuJoCo's simulation became unstable at 0.000 s: Nan, Inf or huge value in QPOS", 0), 0u)
        << sim.error;
    EXPECT_GE(sim.engineWarnings, 1);
    EXPECT_EQ(sim.trajectory.numFrames(), 0);
    const std::string lines = formatMujocoSummary("far", InverseDynamicsReport(), sim);
    EXPECT_NE(lines.find("Physics (far, MuJoCo): MuJoCo warned "), std::string::npos) << lines;
}

}  // namespace
}  // namespace vlm::mujoco
