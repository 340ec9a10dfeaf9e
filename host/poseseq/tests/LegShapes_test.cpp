// Legs as the field has them (tests/support/LegShapes.h): five joints, hips coupled across the
// pelvis, a four-bar knee left open. Truths: the feet's poses by forward kinematics written in
// the test (linkPoseByHand), the closest orientation by its optimality on the set of joint
// values that hold the position (finite differences of that kinematics).
#include <cmath>
#include <string>
#include <vector>
#include <Eigen/SVD>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/LimbIk.h"
#include "tests/support/LegShapes.h"

namespace vlm {
namespace {

using test::LegShape;

constexpr double kDeg = M_PI / 180.0;
// Held positions and held orientations: a solve that reaches is exact to rounding over a 1 m
// chain (1e-15), its own tolerance is 1e-10; 1e-9 leaves room.
constexpr double kHeld = 1e-9; // [m] and [rad]

UrdfModel loadShape(LegShape shape)
{
    UrdfModel model;
    std::string error;
    const std::string urdf = test::legShapeUrdf(test::readTextFile(std::string(VLM_DATA_DIR) + "/humanoid.urdf"), shape);
    EXPECT_FALSE(urdf.empty()) << "the sample humanoid no longer reads as the leg shapes expect";
    EXPECT_TRUE(loadUrdfFromString(urdf, "legs.urdf", model, &error)) << error;
    return model;
}

std::string motionFile(const char* name) { return std::string(VLM_DATA_DIR) + "/motions/" + name; }

// The provider's pose, the waist at its pose: each held link by the test's own kinematics.
Eigen::Isometry3d heldPose(const Body& body, const KeyPoseProvider& p, int link)
{
    const std::vector<double> q(p.jointValues().data(), p.jointValues().data() + p.jointValues().size());
    return test::linkPoseByHand(body, p.waistPosition(), p.waistAttitude(), q, link);
}

double angleBetween(const Matrix3& A, const Matrix3& B) { return omegaFromRot(A.transpose() * B).norm(); }

// A five-joint leg (hip yaw, roll, pitch, knee, ankle pitch) holds the foot's position and, of
// its orientation, the closest it can take there: the squared angle to the target is stationary
// (and least) along every direction of the joints that keeps the position; a foot straight
// below the hip and level is held exactly.
TEST(LegShapes, FiveJointLegHoldsThePositionAndTheClosestOrientation)
{
    const UrdfModel model = loadShape(LegShape::FiveJoints);
    const Body& body = *model.body;
    const int foot = body.link("l_foot")->index;
    LimbIk limb;
    std::string error;
    ASSERT_TRUE(limb.init(body, 0, foot, LimbIk::Method::Auto, &error)) << error;
    ASSERT_EQ(limb.numJoints(), 5);
    EXPECT_FALSE(limb.holdsFullPose());

    const Vector3 waist(0.0, 0.0, 0.75);
    auto pose = [&](const std::vector<double>& chain) {
        std::vector<double> q(static_cast<std::size_t>(body.numJoints()), 0.0);
        for (int i = 0; i < limb.numJoints(); ++i) q[static_cast<std::size_t>(limb.jointId(i))] = chain[static_cast<std::size_t>(i)];
        return test::linkPoseByHand(body, waist, Matrix3::Identity(), q, foot);
    };
    struct Case {
        Vector3 foot;   // world [m]
        Vector3 rpy;    // target [deg]
        bool exact;     // the leg can hold the orientation
    };
    const Case cases[] = {
        {{0.0, 0.08, 0.07}, {0, 0, 0}, true},     // straight below the hip
        {{0.06, 0.08, 0.10}, {0, -10, 0}, true},  // ahead, toes down: pitch and position
        {{0.0, 0.08, 0.07}, {0, 0, 15}, true},    // turned: hip yaw
        {{0.0, 0.11, 0.07}, {0, 0, 0}, false},    // 3 cm out: the sole rolls
        {{0.04, 0.05, 0.09}, {0, 0, 0}, false},   // in and ahead
        {{-0.03, 0.12, 0.07}, {0, 0, 10}, false}, // out, behind, turned
        {{0.02, 0.10, 0.08}, {5, 0, 0}, false},   // a roll asked of the sole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "foot " << c.foot.transpose() << " rpy " << c.rpy.transpose());
        const Matrix3 R = rotFromRpy(c.rpy.x() * kDeg, c.rpy.y() * kDeg, c.rpy.z() * kDeg);
        std::vector<double> q{0.0, 0.0, -0.4, 0.8, -0.4}; // knee bent
        ASSERT_TRUE(limb.solve(waist, Matrix3::Identity(), c.foot, R, q.data()));
        const Eigen::Isometry3d T = pose(q);
        EXPECT_LT((T.translation() - c.foot).norm(), kHeld);
        const auto f = [&](const std::vector<double>& v) {
            const double a = angleBetween(pose(v).linear(), R);
            return a * a;
        };
        const double f0 = f(q);
        if (c.exact) {
            EXPECT_LT(std::sqrt(f0), kHeld);
            continue;
        }
        EXPECT_GT(std::sqrt(f0), 0.5 * kDeg); // the leg cannot hold it: the test means something
        // The directions that keep the position: the null space of the position's Jacobian
        // (central differences, step 1e-6 rad: error 1e-12).
        Eigen::Matrix<double, 3, 5> Jp;
        for (int i = 0; i < 5; ++i) {
            std::vector<double> a = q, b = q;
            a[static_cast<std::size_t>(i)] += 1e-6;
            b[static_cast<std::size_t>(i)] -= 1e-6;
            Jp.col(i) = (pose(a).translation() - pose(b).translation()) / 2e-6;
        }
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(Jp, Eigen::ComputeFullV);
        ASSERT_GT(svd.singularValues()[2], 1e-3); // the position is well held: no singular leg
        for (int k = 3; k < 5; ++k) {
            // Along a direction n of that null space the position moves by O(ε²) only:
            // d f/dε = 0 and d²f/dε² ≥ 0 at the closest orientation. ε = 1e-4 rad: the first
            // difference is exact to ε²·f''' (1e-9), the second to rounding (1e-16/ε² = 1e-8).
            const Eigen::VectorXd n = svd.matrixV().col(k);
            const double e = 1e-4;
            std::vector<double> a = q, b = q;
            for (int i = 0; i < 5; ++i) {
                a[static_cast<std::size_t>(i)] += e * n[i];
                b[static_cast<std::size_t>(i)] -= e * n[i];
            }
            const double fa = f(a), fb = f(b);
            EXPECT_LT(std::abs(fa - fb) / (2.0 * e), 1e-6) << "direction " << k;
            EXPECT_GT(fa + fb - 2.0 * f0, -1e-10) << "direction " << k;
        }
    }
}

// The coupled hips: the right hip's yaw-pitch joint mimics the left one. The left limb is
// solved first whatever order the file holds the links in, the right one with its joint at
// the left one's value; with the feet parallel to the waist (the sample walk) both feet hold
// their full poses while the waist moves.
TEST(LegShapes, CoupledHipsAreSolvedMasterFirstAndHoldParallelFeet)
{
    const UrdfModel model = loadShape(LegShape::CoupledHips);
    const Body& body = *model.body;
    ASSERT_TRUE(body.joint("r_hip_yaw_pitch")->mimicMaster);
    KeyPoseSeq seq;
    std::string error;
    ASSERT_TRUE(loadKeyPoseSeq(motionFile("walk.yaml"), body, seq, &error)) << error;
    // The right foot first among the held links.
    const int l = body.link("l_foot")->index, r = body.link("r_foot")->index;
    ASSERT_EQ(seq.heldLinks.size(), 2u);
    if (seq.heldLinks[0] == l) {
        std::swap(seq.heldLinks[0], seq.heldLinks[1]);
        for (KeyPose& k : seq.keyPoses) std::swap(k.links[0], k.links[1]);
    }
    KeyPoseProvider p;
    ASSERT_TRUE(p.init(model.body, seq, model.soles(), &error)) << error;
    ASSERT_EQ(seq.heldLinks[0], r);
    const int master = body.joint("l_hip_yaw_pitch")->jointId, follower = body.joint("r_hip_yaw_pitch")->jointId;
    for (double t = 0.0; t <= p.endTime(); t += 0.37) {
        for (const Vector3& shift : {Vector3(0.0, 0.0, 0.0), Vector3(0.03, -0.02, -0.01)}) {
            SCOPED_TRACE(::testing::Message() << "t " << t << " shift " << shift.transpose());
            ASSERT_TRUE(p.seek(t, 0, shift)) << p.seekFailure()->cause;
            EXPECT_EQ(p.jointValues()[follower], p.jointValues()[master]);
            // The sample's feet point ahead: the coupled joints stay near 0 (a walk's waist
            // moves only forward and sideways).
            EXPECT_LT(std::abs(p.jointValues()[master]), 1e-6);
            for (int slot = 0; slot < 2; ++slot) {
                const int link = seq.heldLinks[static_cast<std::size_t>(slot)];
                // The target: the provider solved it from the key poses' interpolation; at the
                // base link the provider says where it is.
                const Eigen::Isometry3d T = heldPose(body, p, link);
                if (link == p.baseLinkIndex()) {
                    Vector3 bp;
                    Matrix3 bR;
                    ASSERT_TRUE(p.getBaseLinkPosition(bp, bR));
                    EXPECT_LT((T.translation() - bp).norm(), kHeld);
                    EXPECT_LT(angleBetween(T.linear(), bR), kHeld);
                }
                EXPECT_LT(test::soleTiltOf(T.linear()), kHeld) << body.link(link)->name;
            }
        }
    }
}

// A foot turned out 10 deg while the other points ahead, on the coupled hips: with the waist as
// the motion gives it, the follower limb holds its position but not its orientation (its hip
// turns with the other's); with the waist free to turn, both feet hold their full poses, the
// waist turned by about half the foot's turn.
TEST(LegShapes, ATurnedOutFootOnCoupledHipsNeedsTheWaistFree)
{
    const UrdfModel model = loadShape(LegShape::CoupledHips);
    const Body& body = *model.body;
    const std::string yaml = test::standingStart() + R"(  - time: 1.0
    waist: {position: [0, -0.02, 0.78]}
    links:
      l_foot: {position: [0.0, 0.1, 0.07], rpy: [0, 0, 10]}
  - time: 2.0
    waist: {position: [0.01, 0.02, 0.76]}
)";
    const int l = body.link("l_foot")->index, r = body.link("r_foot")->index;
    for (const WaistOrientation waist : {WaistOrientation::Motion, WaistOrientation::Free}) {
        SCOPED_TRACE(waist == WaistOrientation::Free ? "free" : "motion");
        KeyPoseSeq seq;
        std::string error;
        ASSERT_TRUE(parseKeyPoseSeq(yaml, "turn.yaml", body, seq, &error)) << error;
        KeyPoseProvider p;
        KeyPoseProviderOptions options;
        options.waistOrientation = waist;
        ASSERT_TRUE(p.init(model.body, seq, model.soles(), &error, options)) << error;
        for (double t : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(t);
            ASSERT_TRUE(p.seek(t, 0, Vector3(0.01, 0.01, 0.0)));
            const Eigen::Isometry3d L = heldPose(body, p, l), R = heldPose(body, p, r);
            const Matrix3 lTarget = rotFromRpy(0, 0, 10 * kDeg);
            EXPECT_LT((L.translation() - Vector3(0.0, 0.1, 0.07)).norm(), kHeld);
            EXPECT_LT((R.translation() - Vector3(0.0, -0.08, 0.07)).norm(), kHeld);
            EXPECT_LT(angleBetween(L.linear(), lTarget), kHeld); // the master limb holds its foot
            const double rightOff = angleBetween(R.linear(), Matrix3::Identity());
            const double turn = rpyFromRot(p.waistAttitude()).z();
            if (waist == WaistOrientation::Motion) {
                EXPECT_GT(rightOff, 5.0 * kDeg);
                EXPECT_EQ(turn, 0.0);
            } else {
                EXPECT_LT(rightOff, 1e-8); // the free waist's exact turn: the solve's 1e-8 rad
                EXPECT_NEAR(turn, 5.0 * kDeg, 1.0 * kDeg);
            }
        }
    }
}

// Two limbs each with a joint that mimics the other's are refused: neither can be solved first.
TEST(LegShapes, LimbsCoupledBothWaysAreRefused)
{
    std::string urdf = test::readTextFile(std::string(VLM_DATA_DIR) + "/humanoid.urdf");
    for (const auto& [joint, master] : {std::pair<std::string, std::string>{"l_hip_yaw", "r_hip_roll"},
                                        std::pair<std::string, std::string>{"r_hip_yaw", "l_hip_roll"}}) {
        const std::size_t at = urdf.find("<joint name=\"" + joint + "\"");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = urdf.find("</joint>", at);
        urdf.insert(end, "  <mimic joint=\"" + master + "\"/>\n  ");
    }
    UrdfModel model;
    std::string error;
    ASSERT_TRUE(loadUrdfFromString(urdf, "both.urdf", model, &error)) << error;
    KeyPoseSeq seq;
    ASSERT_TRUE(loadKeyPoseSeq(motionFile("sway.yaml"), *model.body, seq, &error)) << error;
    KeyPoseProvider p;
    EXPECT_FALSE(p.init(model.body, seq, model.soles(), &error));
    EXPECT_NE(error.find("each have a joint that mimics a joint of the other: they cannot be solved one "
                         "after the other"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("\"waist\" to \"l_foot\""), std::string::npos) << error;
}

// The four-bar knee left open (a passive shin joint of ±10 deg, the linkage's other bar hanging
// from the thigh): the legs reach the sample squat with every joint within its limits, the
// hanging bar keeps the motion's value; a pose beyond the legs is explained with the joint that
// stops it and a note on the open loop. The first failed seek since clearSeekFailure() is the
// one explained; a copy starts without one.
TEST(LegShapes, AFourBarKneeLeftOpenReachesWithinLimitsAndItsFailureSaysTheLoopIsOpen)
{
    const UrdfModel model = loadShape(LegShape::FourBarKnee);
    const Body& body = *model.body;
    std::string error;
    auto p = loadKeyPoseProvider(motionFile("squat.yaml"), model.body, model.soles(), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_TRUE(p->limb(0).holdsFullPose());
    EXPECT_EQ(p->limb(0).numJoints(), 7);
    const int rocker = body.joint("l_rocker")->jointId;
    for (double t = 0.0; t <= p->endTime(); t += 0.25) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(p->seek(t, 0, Vector3(0.02, 0.01, 0.0)));
        for (int j = 0; j < body.numJoints(); ++j) {
            const Link* joint = body.joint(j);
            EXPECT_GE(p->jointValues()[j], joint->jointLowerLimit - 1e-12) << joint->jointName;
            EXPECT_LE(p->jointValues()[j], joint->jointUpperLimit + 1e-12) << joint->jointName;
        }
        EXPECT_EQ(p->jointValues()[rocker], 0.0);
        for (int link : p->heldLinks()) EXPECT_LT(test::soleTiltOf(heldPose(body, *p, link).linear()), kHeld);
    }

    EXPECT_FALSE(p->seekFailure());
    EXPECT_FALSE(p->seek(1.0, 0, Vector3(0.0, 0.0, -0.45))); // the waist down by 45 cm
    EXPECT_FALSE(p->seek(2.0, 0, Vector3(0.0, 0.0, 0.3)));   // then up by 30 cm
    ASSERT_TRUE(p->seekFailure());
    const PoseFailure f = *p->seekFailure();
    EXPECT_EQ(f.time, 1.0);
    EXPECT_TRUE(f.limb == "\"waist\" to \"l_foot\"" || f.limb == "\"waist\" to \"r_foot\"") << f.limb;
    EXPECT_NE(f.cause.find("would need"), std::string::npos) << f.cause;
    EXPECT_NE(f.cause.find("where its limit is"), std::string::npos) << f.cause;
    const std::string side = f.limb.find("l_foot") != std::string::npos ? "l" : "r";
    EXPECT_NE(f.cause.find("note: link \"" + side + "_rocker\" hangs from \"" + side + "_thigh\" on a joint of its own"),
              std::string::npos)
        << f.cause;
    EXPECT_NE(f.cause.find("a four-bar knee"), std::string::npos) << f.cause;
    EXPECT_EQ(f.cause.find('\n'), std::string::npos);
    std::unique_ptr<PoseProvider> copy = p->cloneFor(body.clone());
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->seekFailure());
    p->clearSeekFailure();
    EXPECT_FALSE(p->seekFailure());
    ASSERT_TRUE(p->seek(2.0));
    EXPECT_FALSE(p->seekFailure());
}

// A coupling that keeps a foot from its pose is named: the right hip's yaw-pitch joint held at
// the left one's value, out of its own limits.
TEST(LegShapes, ACouplingThatHoldsAFootBackIsNamed)
{
    const UrdfModel model = loadShape(LegShape::CoupledHips);
    const Body& body = *model.body;
    const Link* joint = body.joint("r_hip_yaw_pitch");
    LimbIk right;
    std::string error;
    ASSERT_TRUE(right.init(body, 0, body.link("r_foot")->index, LimbIk::Method::Auto, &error)) << error;
    EXPECT_FALSE(right.holdsFullPose());
    ASSERT_EQ(right.outsideMaster(0), body.joint("l_hip_yaw_pitch")->jointId);
    // The master at 60 deg: the follower held beyond its 45 deg limit.
    std::vector<double> bodyQ(static_cast<std::size_t>(body.numJoints()), 0.0);
    bodyQ[static_cast<std::size_t>(body.joint("l_hip_yaw_pitch")->jointId)] = 60 * kDeg;
    std::vector<double> q{0.0, 0.0, -0.4, 0.8, -0.4, 0.0};
    right.followOutsideMasters(bodyQ.data(), q.data());
    EXPECT_EQ(q[0], 60 * kDeg);
    const Vector3 waist(0.0, 0.0, 0.75), foot(0.0, -0.08, 0.07);
    std::vector<double> solved = q;
    EXPECT_FALSE(right.solve(waist, Matrix3::Identity(), foot, Matrix3::Identity(), solved.data()));
    EXPECT_EQ(solved[0], 60 * kDeg); // held, not clamped
    const std::string why = right.explainFailure(waist, Matrix3::Identity(), foot, Matrix3::Identity(), q.data());
    EXPECT_NE(why.find("joint \"r_hip_yaw_pitch\", which follows joint \"l_hip_yaw_pitch\", is held at 60.0 deg "
                       "where its limit is " + std::to_string(static_cast<int>(std::lround(joint->jointUpperLimit / kDeg))) +
                       ".0 deg"),
              std::string::npos)
        << why;
}

}  // namespace
}  // namespace vlm
