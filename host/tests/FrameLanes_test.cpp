// The ZMP of a motion evaluated frames side by side (calcMotionZmp's lanes) against the same
// arithmetic on one frame at a time (calcMotionZmpOneLane), in every kernel variant; against
// a second algorithm, the frame-by-frame Newton–Euler over every link of the posed body
// (setMotionFrameState, calcMomentumDerivative); and a frame's numbers in whichever lane it
// falls. On robots of several shapes: every joint type and oblique axes, a leg of five joints
// with a foot on a fixed joint and a sole below it, a mimic joint, a root facing −x that
// turns faster than 120° between two frames, a motion naming fewer joints than the body has.
#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/KernelVariant.h"
#include "host/ZmpAnalysis.h"
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/KernelVariants.h"
#include "tests/support/TestBodies.h"

namespace vlm {
namespace {

using test::isApprox;

constexpr double kGravity = 9.8;

// A pelvis with one leg of five joints (hip yaw about z, hip roll about x, hip pitch about
// −y, knee, ankle pitch) and a foot on a fixed joint with a sole below it; an arm whose
// shoulder has an offset rotation and an oblique elbow; a gripper whose second finger mimics
// the first (q = −1.5·q₁ + 0.02) on a prismatic slide. Masses [kg], lengths [m].
BodyPtr makeFiveJointLegBody()
{
    const Matrix3 I = Matrix3::Identity();
    BodyBuilder b("five-joint leg");
    auto add = [&](const char* name, const char* parent, JointType type, const Vector3& axis,
                   const Vector3& offset, double mass, const Vector3& cm, const Matrix3& rotation) {
        const Matrix3 inertia = Vector3(0.02, 0.03, 0.01).asDiagonal().toDenseMatrix() * mass;
        return test::describeLink(name, parent, type, axis, offset, rotation, mass, cm, inertia);
    };
    const JointType fixed = JointType::Fixed, revolute = JointType::Revolute, prismatic = JointType::Prismatic;
    const Vector3 x = Vector3::UnitX(), y = Vector3::UnitY(), z = Vector3::UnitZ();
    b.addLink(add("pelvis", "", fixed, z, Vector3::Zero(), 8.0, Vector3(0.0, 0.0, 0.05), I));
    b.addLink(add("hip_yaw", "pelvis", revolute, z, Vector3(0.0, 0.09, -0.05), 1.0, Vector3(0.0, 0.0, -0.03), I));
    b.addLink(add("hip_roll", "hip_yaw", revolute, x, Vector3(0.0, 0.0, -0.06), 1.2, Vector3::Zero(), I));
    b.addLink(add("hip_pitch", "hip_roll", revolute, -y, Vector3(0.0, 0.0, -0.02), 3.0, Vector3(0.0, 0.0, -0.15), I));
    b.addLink(add("knee", "hip_pitch", revolute, y, Vector3(0.0, 0.0, -0.35), 2.0, Vector3(0.01, 0.0, -0.15), I));
    b.addLink(add("ankle", "knee", revolute, y, Vector3(0.0, 0.0, -0.35), 0.5, Vector3::Zero(), I));
    b.addLink(add("foot", "ankle", fixed, z, Vector3(0.03, 0.0, -0.05), 0.8, Vector3(0.02, 0.0, -0.02), I));
    b.addLink(add("sole", "foot", fixed, z, Vector3(0.0, 0.0, -0.03), 0.0, Vector3::Zero(), I));
    b.addLink(add("shoulder", "pelvis", revolute, y, Vector3(0.0, 0.2, 0.4), 1.5, Vector3(0.0, 0.0, -0.1),
                  rotFromRpy(0.3, 0.0, -0.2)));
    b.addLink(add("elbow", "shoulder", revolute, Vector3(0.2, 1.0, -0.3), Vector3(0.0, 0.0, -0.25), 1.0,
                  Vector3(0.0, 0.0, -0.1), I));
    b.addLink(add("palm", "elbow", fixed, z, Vector3(0.0, 0.0, -0.25), 0.3, Vector3::Zero(), I));
    b.addLink(add("finger1", "palm", prismatic, y, Vector3(0.0, 0.02, -0.05), 0.1, Vector3::Zero(), I));
    BodyBuilder::LinkDescription finger2 =
        add("finger2", "palm", prismatic, -y, Vector3(0.0, -0.02, -0.05), 0.1, Vector3::Zero(), I);
    finger2.mimicJoint = "finger1";
    finger2.mimicMultiplier = -1.5;
    finger2.mimicOffset = 0.02;
    b.addLink(finger2);
    return b.build();
}

// n frames at `rate` of joints swinging at their own rates and a root that moves and turns
// about an axis that turns itself, facing −x (turned by π about z) at the start. `spin` [rad/s]
// is the root's turning rate; `numJoints` how many joints the motion gives (the body's first).
BodyMotion makeMotion(const Body& body, double rate, int n, double spin = 0.8, int numJoints = -1)
{
    BodyMotion motion;
    motion.setFrameRate(rate);
    const int nJ = numJoints < 0 ? body.numJoints() : numJoints;
    motion.setDimension(n, nJ, 1);
    for (int f = 0; f < n; ++f) {
        const double t = f / rate;
        for (int j = 0; j < nJ; ++j) motion.jointValueSeq().at(f, j) = 0.6 * std::sin((1.1 + 0.3 * j) * t + 0.5 * j);
        Affine3& T = motion.linkPositionSeq().at(f, 0);
        const Vector3 axis = Vector3(0.3 * std::sin(0.7 * t), 0.4, 1.0).normalized();
        T.linear() = rotFromAxisAngle(axis, spin * t) * rotFromAxisAngle(Vector3::UnitZ(), M_PI);
        T.translation() = Vector3(-0.2 * t, 0.05 * std::sin(2.0 * t), 0.9 + 0.03 * std::cos(3.0 * t));
    }
    return motion;
}

struct Case {
    std::string name;
    std::function<BodyPtr()> body;
    double rate;
    int frames;
    double spin;
    int numJoints; // −1: every joint
};

std::vector<Case> cases()
{
    std::vector<Case> out = {
        {"branching body", test::makeBranchingBody, 100.0, 61, 0.8, -1},
        {"five-joint leg, mimic joint", makeFiveJointLegBody, 250.0, 77, 0.8, -1},
        // Half a turn in 0.15 s at 10 frames/s: 126° between two frames, beyond 120°.
        {"root turning 126 degrees a frame", makeFiveJointLegBody, 10.0, 23, 22.0, -1},
        {"motion giving three joints of seven", test::makeBranchingBody, 50.0, 30, 0.8, 3},
        {"motion giving no joint", test::makeBranchingBody, 50.0, 21, 0.8, 0},
        {"two frames", makeFiveJointLegBody, 100.0, 2, 0.8, -1},
        {"three frames", test::makeBranchingBody, 100.0, 3, 0.8, -1},
    };
    return out;
}

// A body's joints beyond the motion's hold the same values and rates in every evaluation.
void holdJoints(Body& body)
{
    for (int j = 0; j < body.numJoints(); ++j) {
        body.joint(j)->jointValue = 0.1 * j - 0.2;
        body.joint(j)->jointVelocity = 0.3 - 0.05 * j;
        body.joint(j)->jointAcceleration = 0.2;
    }
}

void expectSame(const MotionZmp& a, const MotionZmp& b, bool exactly, const std::string& what)
{
    ASSERT_EQ(a.firstFrame, b.firstFrame) << what;
    ASSERT_EQ(a.zmp.size(), b.zmp.size()) << what;
    for (std::size_t i = 0; i < a.zmp.size(); ++i) {
        SCOPED_TRACE(what + ", frame " + std::to_string(a.firstFrame + static_cast<int>(i)));
        if (exactly) {
            ASSERT_EQ(a.zmp[i], b.zmp[i]);
            ASSERT_EQ(a.cm[i], b.cm[i]);
            ASSERT_EQ(a.force[i], b.force[i]);
        } else {
            // Fused multiply-adds round a product and a sum once instead of twice: ~1e-16 of
            // each operand, through a chain of a dozen links and a sum over all of them; the
            // ZMP (~1 m) and the CM stay within 1e-15 of a metre, the force (~200 N) within
            // 1e-15 of itself.
            ASSERT_TRUE(isApprox(a.zmp[i], b.zmp[i], 1e-15 * std::max(1.0, b.zmp[i].norm())));
            ASSERT_TRUE(isApprox(a.cm[i], b.cm[i], 1e-15 * std::max(1.0, b.cm[i].norm())));
            ASSERT_NEAR(a.force[i], b.force[i], 1e-15 * std::abs(b.force[i]));
        }
    }
}

TEST(FrameLanesTest, LanesGiveTheOneLaneNumbersInEveryVariant)
{
    for (const Case& c : cases()) {
        BodyPtr body = c.body();
        ASSERT_TRUE(body) << c.name;
        holdJoints(*body);
        const BodyMotion motion = makeMotion(*body, c.rate, c.frames, c.spin, c.numJoints);
        for (KernelVariant v : test::availableKernelVariants()) {
            test::KernelVariantScope scope(v);
            const std::string what = c.name + ", " + kernelVariantName(v) + ", " +
                                     std::to_string(motionZmpLanes()) + " lanes";
            // Whole motions and ranges that end inside a group of lanes.
            for (const auto& [from, to] : {std::pair{0, c.frames - 1}, std::pair{1, c.frames - 2},
                                           std::pair{c.frames / 3, std::min(c.frames / 3 + 4, c.frames - 1)}}) {
                if (to < from) continue;
                holdJoints(*body);
                const MotionZmp lanes = calcMotionZmp(*body, motion, from, to, kGravity, 0.03);
                holdJoints(*body);
                const MotionZmp one = calcMotionZmpOneLane(*body, motion, from, to, kGravity, 0.03);
                ASSERT_EQ(static_cast<int>(lanes.zmp.size()), to - from + 1) << what;
                // Without fused multiply-adds the lanes are the scalar arithmetic to the bit.
                expectSame(lanes, one, v == KernelVariant::Baseline, what);
            }
        }
    }
}

TEST(FrameLanesTest, AFrameGivesTheSameNumbersInEveryLane)
{
    // Ranges starting one frame later each time put every frame into every lane.
    BodyPtr body = makeFiveJointLegBody();
    const BodyMotion motion = makeMotion(*body, 200.0, 40);
    const MotionZmp all = calcMotionZmp(*body, motion, 0, 39);
    for (int from = 1; from <= 8; ++from) {
        const MotionZmp part = calcMotionZmp(*body, motion, from, 39);
        for (int f = from; f <= 39; ++f) {
            const std::size_t i = static_cast<std::size_t>(f), k = static_cast<std::size_t>(f - from);
            ASSERT_EQ(part.zmp[k], all.zmp[i]) << "frame " << f << " from " << from;
            ASSERT_EQ(part.cm[k], all.cm[i]);
            ASSERT_EQ(part.force[k], all.force[i]);
        }
    }
}

// The lanes' Newton–Euler over the mass carriers against the one over every link of the body
// posed frame by frame, and the body left at the last frame.
void expectSameAsFrameByFrame(Body& body, const BodyMotion& motion, const std::string& what)
{
    holdJoints(body);
    const double zd = 0.03, mg = body.totalMass() * kGravity;
    const MotionZmp z = calcMotionZmp(body, motion, 0, motion.numFrames() - 1, kGravity, zd);
    ASSERT_EQ(static_cast<int>(z.zmp.size()), motion.numFrames());
    std::vector<Vector3> lastPoses;
    for (int k = 0; k < body.numLinks(); ++k) lastPoses.push_back(body.link(k)->position);
    holdJoints(body);
    for (int f = 0; f < motion.numFrames(); ++f) {
        SCOPED_TRACE(what + ", frame " + std::to_string(f));
        setMotionFrameState(body, motion, f);
        Vector3 dP, dL;
        calcMomentumDerivative(body, dP, dL);
        const Vector3 c = body.calcCM();
        const double fz = mg + dP.z();
        const Vector3 expected = fz > 0.0 ? Vector3((mg * c.x() + zd * dP.x() - dL.y()) / fz,
                                                    (mg * c.y() + zd * dP.y() + dL.x()) / fz, zd)
                                          : Vector3(c.x(), c.y(), zd);
        // Two algorithms that differ in their order of operations and in where the fixed
        // links' mass is summed: rounding of ~1e-16 of momentum terms of ~100 N·m over a
        // force of ~300 N and of second differences (1e-16·rate²), far below 1e-9 m; a missing
        // term (the lightest link weighs 1e-3 of the robot) is far above it.
        EXPECT_TRUE(isApprox(z.zmp[static_cast<std::size_t>(f)], expected, 1e-9));
        EXPECT_TRUE(isApprox(z.cm[static_cast<std::size_t>(f)], c, 1e-12));
        EXPECT_NEAR(z.force[static_cast<std::size_t>(f)], fz, 1e-9 * mg);
    }
    for (int k = 0; k < body.numLinks(); ++k) {
        EXPECT_EQ(body.link(k)->position, lastPoses[static_cast<std::size_t>(k)]) << body.link(k)->name;
    }
}

TEST(FrameLanesTest, LanesAgreeWithTheNewtonEulerOfThePosedBody)
{
    for (const Case& c : cases()) {
        BodyPtr body = c.body();
        expectSameAsFrameByFrame(*body, makeMotion(*body, c.rate, c.frames, c.spin, c.numJoints), c.name);
    }
    std::string error;
    BodyPtr humanoid = loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
    ASSERT_TRUE(humanoid) << error;
    expectSameAsFrameByFrame(*humanoid, makeMotion(*humanoid, 100.0, 50), "humanoid");
    BodyPtr talos = loadUrdf(std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf", &error);
    if (!talos) GTEST_SKIP() << "the public models are not there (" << error << ")";
    expectSameAsFrameByFrame(*talos, makeMotion(*talos, 100.0, 50), "talos");
}

// The poses of a few links along a motion against the body posed frame by frame (forward
// kinematics of LinkTraverse), in every variant, and a frame's poses alike in whichever call and
// lane they fall: a sole below a foot on a fixed joint (a deferred link), the foot's ankle, the
// root, a finger on a mimic joint.
TEST(FrameLanesTest, LinkPosesAlongAMotionAreThoseOfThePosedBody)
{
    BodyPtr body = makeFiveJointLegBody();
    holdJoints(*body);
    const BodyMotion motion = makeMotion(*body, 100.0, 150, 0.8, body->numJoints() - 1);
    const std::vector<int> links = {body->link("sole")->index, body->link("ankle")->index, 0,
                                    body->link("finger2")->index};
    for (KernelVariant v : test::availableKernelVariants()) {
        test::KernelVariantScope scope(v);
        MotionLinkPoses poses(*body, links);
        BodyPtr posed = makeFiveJointLegBody();
        holdJoints(*posed);
        for (int first = 0; first < motion.numFrames(); first += MotionLinkPoses::kMaxFrames) {
            const int count = std::min(MotionLinkPoses::kMaxFrames, motion.numFrames() - first);
            poses.poseFrames(motion, first, count);
            for (int f = first; f < first + count; ++f) {
                for (int j = 0; j < motion.numJoints(); ++j) posed->joint(j)->jointValue = motion.jointValueSeq().at(f, j);
                posed->rootLink()->position = motion.linkPositionSeq().at(f, 0).translation();
                posed->rootLink()->attitude = motion.linkPositionSeq().at(f, 0).linear();
                posed->calcForwardKinematics();
                for (std::size_t i = 0; i < links.size(); ++i) {
                    SCOPED_TRACE(std::string(kernelVariantName(v)) + ", frame " + std::to_string(f) + ", " +
                                 posed->link(links[i])->name);
                    // Poses within 1.5 m of the origin through six joints: rounding of a few
                    // 1e-16 m; 1e-14 leaves room and is far below any wrong offset.
                    ASSERT_TRUE(isApprox(poses.position(f, static_cast<int>(i)), posed->link(links[i])->position, 1e-14));
                    ASSERT_TRUE(isApprox(poses.attitude(f, static_cast<int>(i)), posed->link(links[i])->attitude, 1e-14));
                }
            }
        }
        // Frame 70 in every lane: calls beginning 0 … 8 frames before it.
        poses.poseFrames(motion, 70, 1);
        const Vector3 p = poses.position(70, 0);
        const Matrix3 R = poses.attitude(70, 0);
        for (int before = 0; before <= 8; ++before) {
            poses.poseFrames(motion, 70 - before, 9);
            EXPECT_EQ(poses.position(70, 0), p) << before;
            EXPECT_EQ(poses.attitude(70, 0), R) << before;
        }
    }
}

}  // namespace
}  // namespace vlm
