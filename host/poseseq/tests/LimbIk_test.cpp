#include "host/poseseq/LimbIk.h"
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"

using vlm::Matrix3;
using vlm::Vector3;
using vlm::test::isApprox;

namespace {

const std::string humanoidPath = std::string(VLM_DATA_DIR) + "/humanoid.urdf";
const std::string talosPath = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";

// Held feet must stay put to well below anything visible or physically meaningful; a solve
// that works is exact to rounding (~1e-15 m over a 1 m leg), so 1e-9 m leaves wide room.
constexpr double kFootTol = 1e-9;   // [m]
constexpr double kAngleTol = 1e-9;  // [rad]
constexpr double kDeg = M_PI / 180.0;

vlm::BodyPtr loadBody(const std::string& path)
{
    std::string error;
    vlm::BodyPtr body = vlm::loadUrdf(path, &error);
    EXPECT_TRUE(body) << error;
    return body;
}

// Poses the body with the waist (root) at (p0, R0) and the limb's joints at q, by the
// body's own forward kinematics, and returns the end link.
const vlm::Link* poseBody(vlm::Body& body, const vlm::LimbIk& limb, const Vector3& p0,
                          const Matrix3& R0, const std::vector<double>& q, int endLink)
{
    body.rootLink()->position = p0;
    body.rootLink()->attitude = R0;
    for (int i = 0; i < limb.numJoints(); ++i) body.joint(limb.jointId(i))->jointValue = q[i];
    body.calcForwardKinematics();
    return body.link(endLink);
}

double angleBetween(const Matrix3& A, const Matrix3& B) { return vlm::omegaFromRot(A.transpose() * B).norm(); }

// A grid of waist poses around a standing pose with bent knees: translations of up to 8 cm
// sideways and forward, 10 cm down and 3 cm up, some with the waist or the foot turned.
struct WaistCase {
    Vector3 shift;
    Vector3 waistRpy;
    Vector3 footRpy;
};

std::vector<WaistCase> waistGrid()
{
    std::vector<WaistCase> cases;
    const double xs[] = {-0.08, -0.04, 0.0, 0.04, 0.08};
    const double zs[] = {-0.10, -0.05, 0.0, 0.03};
    for (double x : xs) {
        for (double y : xs) {
            for (double z : zs) cases.push_back({Vector3(x, y, z), Vector3::Zero(), Vector3::Zero()});
        }
    }
    cases.push_back({Vector3(0.02, -0.03, -0.02), Vector3(5, -8, 12) * kDeg, Vector3::Zero()});
    cases.push_back({Vector3(-0.03, 0.02, -0.04), Vector3(0, 0, 0), Vector3(-6, 10, 20) * kDeg});
    cases.push_back({Vector3(0.05, 0.05, -0.06), Vector3(-4, 6, -15) * kDeg, Vector3(3, -12, 25) * kDeg});
    return cases;
}

class HumanoidLegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        body = loadBody(humanoidPath);
        ASSERT_TRUE(body);
        foot = body->link("l_foot")->index;
        std::string error;
        ASSERT_TRUE(limb.init(*body, 0, foot, vlm::LimbIk::Method::Auto, &error)) << error;
    }
    vlm::BodyPtr body;
    int foot = -1;
    vlm::LimbIk limb;
    // Standing pose: waist 0.78 m up, left foot under the left hip joint, origin at the ankle.
    const Vector3 waist0{0.0, 0.0, 0.78};
    const Vector3 footPos{0.0, 0.08, 0.07};
};

TEST_F(HumanoidLegTest, AnalyticSolutionHoldsTheFootOverAGridOfWaistPoses)
{
    ASSERT_TRUE(limb.isAnalytic());
    ASSERT_EQ(limb.numJoints(), 6);
    EXPECT_EQ(body->joint(limb.jointId(0))->jointName, "l_hip_yaw");
    EXPECT_EQ(body->joint(limb.jointId(3))->jointName, "l_knee");
    for (const WaistCase& c : waistGrid()) {
        const Vector3 p0 = waist0 + c.shift;
        const Matrix3 R0 = vlm::rotFromRpy(c.waistRpy.x(), c.waistRpy.y(), c.waistRpy.z());
        const Matrix3 R = vlm::rotFromRpy(c.footRpy.x(), c.footRpy.y(), c.footRpy.z());
        std::vector<double> q(6, 0.0);
        SCOPED_TRACE(::testing::Message() << "waist shift " << c.shift.transpose());
        ASSERT_TRUE(limb.solve(p0, R0, footPos, R, q.data()));
        const vlm::Link* l = poseBody(*body, limb, p0, R0, q, foot);
        EXPECT_TRUE(isApprox(l->position, footPos, kFootTol));
        EXPECT_LT(angleBetween(l->attitude, R), kAngleTol);
        EXPECT_GT(q[3], 0.0); // the knee bends forward, like a human knee
    }
}

TEST_F(HumanoidLegTest, NumericalSolutionAgreesWithTheAnalyticOne)
{
    vlm::LimbIk numerical;
    ASSERT_TRUE(numerical.init(*body, 0, foot, vlm::LimbIk::Method::Numerical));
    EXPECT_FALSE(numerical.isAnalytic());
    // Start from the standing pose's solution, as the provider does between key poses.
    std::vector<double> start(6, 0.0);
    ASSERT_TRUE(limb.solve(waist0, Matrix3::Identity(), footPos, Matrix3::Identity(), start.data()));
    for (const WaistCase& c : waistGrid()) {
        const Vector3 p0 = waist0 + c.shift;
        const Matrix3 R0 = vlm::rotFromRpy(c.waistRpy.x(), c.waistRpy.y(), c.waistRpy.z());
        const Matrix3 R = vlm::rotFromRpy(c.footRpy.x(), c.footRpy.y(), c.footRpy.z());
        std::vector<double> qa(6, 0.0), qn = start;
        SCOPED_TRACE(::testing::Message() << "waist shift " << c.shift.transpose());
        ASSERT_TRUE(limb.solve(p0, R0, footPos, R, qa.data()));
        ASSERT_TRUE(numerical.solve(p0, R0, footPos, R, qn.data()));
        const vlm::Link* l = poseBody(*body, numerical, p0, R0, qn, foot);
        EXPECT_TRUE(isApprox(l->position, footPos, kFootTol));
        EXPECT_LT(angleBetween(l->attitude, R), kAngleTol);
        // The leg has one solution with the knee forward: both methods find it. Joint errors
        // are foot errors over lever arms of a few centimetres at least.
        EXPECT_TRUE(isApprox(Eigen::Map<Eigen::VectorXd>(qn.data(), 6),
                             Eigen::Map<Eigen::VectorXd>(qa.data(), 6), 1e-7));
    }
}

TEST_F(HumanoidLegTest, OutOfReachFailsWithAStretchedLegPointingAtTheFoot)
{
    // 0.2 m up, the hip is 0.78 + 0.2 − 0.08 − 0.07 = 0.83 m above the ankle; the leg is
    // 0.68 m long. Best attempt: straight knee, leg along the hip–ankle line, foot level.
    for (const Vector3& shift : {Vector3(0, 0, 0.2), Vector3(0.4, 0.1, 0.0)}) {
        const Vector3 p0 = waist0 + shift;
        std::vector<double> q(6, 0.3);
        EXPECT_FALSE(limb.solve(p0, Matrix3::Identity(), footPos, Matrix3::Identity(), q.data()));
        for (double v : q) EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(q[3], 0.0, 1e-12);
        const vlm::Link* l = poseBody(*body, limb, p0, Matrix3::Identity(), q, foot);
        const Vector3 hip = p0 + Vector3(0, 0.08, -0.08);
        const Vector3 expected = hip + 0.68 * (footPos - hip).normalized();
        EXPECT_TRUE(isApprox(l->position, expected, kFootTol));
        EXPECT_LT(angleBetween(l->attitude, Matrix3::Identity()), kAngleTol);
    }
    // Folded beyond the knee's range: the hip 0.05 m above the ankle.
    std::vector<double> q(6, 0.0);
    EXPECT_FALSE(limb.solve(Vector3(0, 0, 0.2), Matrix3::Identity(), footPos, Matrix3::Identity(), q.data()));
    for (double v : q) EXPECT_TRUE(std::isfinite(v));
    // Reachable in space but not within the joints' limits: the foot turned 80° (hip yaw ±45°).
    EXPECT_FALSE(limb.solve(waist0, Matrix3::Identity(), footPos, vlm::rotFromRpy(0, 0, 80 * kDeg), q.data()));
    for (int i = 0; i < 6; ++i) {
        const vlm::Link* j = body->joint(limb.jointId(i));
        EXPECT_GE(q[i], j->jointLowerLimit);
        EXPECT_LE(q[i], j->jointUpperLimit);
    }
    // Not a number in, nothing NaN out.
    std::vector<double> qn(6, 0.1);
    EXPECT_FALSE(limb.solve(Vector3(NAN, 0, 0.78), Matrix3::Identity(), footPos, Matrix3::Identity(), qn.data()));
    for (double v : qn) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(HumanoidLegTest, InitRefusesChainsItCannotSolve)
{
    vlm::LimbIk ik;
    std::string error;
    EXPECT_FALSE(ik.init(*body, foot, body->link("r_foot")->index, vlm::LimbIk::Method::Auto, &error));
    EXPECT_NE(error.find("does not lie below"), std::string::npos) << error;
    // The arm has three joints: no leg.
    EXPECT_FALSE(ik.init(*body, 0, body->link("l_hand")->index, vlm::LimbIk::Method::Analytic, &error));
    EXPECT_NE(error.find("not a 6-joint leg"), std::string::npos) << error;
    EXPECT_FALSE(ik.init(*body, 0, 99, vlm::LimbIk::Method::Auto, &error));
}

TEST(LimbIkTest, NoMovableJointIsRefused)
{
    vlm::BodyBuilder b;
    b.addLink("base", "", vlm::JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    b.addLink("plate", "base", vlm::JointType::Fixed, Vector3::UnitZ(), Vector3(0, 0, -0.1), 1.0);
    vlm::BodyPtr body = b.build();
    ASSERT_TRUE(body);
    vlm::LimbIk ik;
    std::string error;
    EXPECT_FALSE(ik.init(*body, 0, 1, vlm::LimbIk::Method::Auto, &error));
    EXPECT_NE(error.find("no movable joint"), std::string::npos) << error;
}

// A leg the closed form does not cover: the knee sits 3 cm ahead of the hip and the ankle
// 2 cm behind the knee, and a sole link hangs on a fixed joint below the ankle. The
// automatic choice falls back to damped least squares, which still holds the sole exactly.
TEST(LimbIkTest, DampedLeastSquaresSolvesALegWithOffsetKnee)
{
    using vlm::JointType;
    vlm::BodyBuilder b;
    b.addLink("waist", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 5.0);
    b.addLink("yaw", "waist", JointType::Revolute, Vector3::UnitZ(), Vector3(0, 0.1, -0.05), 0.5);
    b.addLink("roll", "yaw", JointType::Revolute, Vector3::UnitX(), Vector3::Zero(), 0.5);
    b.addLink("thigh", "roll", JointType::Revolute, Vector3::UnitY(), Vector3::Zero(), 3.0);
    b.addLink("shank", "thigh", JointType::Revolute, Vector3::UnitY(), Vector3(0.03, 0, -0.3), 2.0);
    b.addLink("ankle", "shank", JointType::Revolute, Vector3::UnitY(), Vector3(-0.02, 0, -0.3), 0.2);
    b.addLink("foot", "ankle", JointType::Revolute, Vector3::UnitX(), Vector3::Zero(), 0.8);
    b.addLink("sole", "foot", JointType::Fixed, Vector3::UnitZ(), Vector3(0.02, 0, -0.06), 0.0);
    std::string error;
    vlm::BodyPtr body = b.build(&error);
    ASSERT_TRUE(body) << error;
    const int sole = body->link("sole")->index;
    vlm::LimbIk ik;
    ASSERT_TRUE(ik.init(*body, 0, sole, vlm::LimbIk::Method::Auto, &error)) << error;
    EXPECT_FALSE(ik.isAnalytic());
    ASSERT_EQ(ik.numJoints(), 6);

    const Vector3 solePos(0.0, 0.1, 0.0);
    for (const WaistCase& c : waistGrid()) {
        const Vector3 p0 = Vector3(0.0, 0.0, 0.65) + c.shift;
        const Matrix3 R0 = vlm::rotFromRpy(c.waistRpy.x(), c.waistRpy.y(), c.waistRpy.z());
        const Matrix3 R = vlm::rotFromRpy(c.footRpy.x(), c.footRpy.y(), c.footRpy.z());
        std::vector<double> q = {0.0, 0.0, -0.4, 0.8, -0.4, 0.0}; // knee bent
        SCOPED_TRACE(::testing::Message() << "waist shift " << c.shift.transpose());
        ASSERT_TRUE(ik.solve(p0, R0, solePos, R, q.data()));
        const vlm::Link* l = poseBody(*body, ik, p0, R0, q, sole);
        EXPECT_TRUE(isApprox(l->position, solePos, kFootTol));
        EXPECT_LT(angleBetween(l->attitude, R), kAngleTol);
    }
    // Out of reach: false, finite, and no closer than a straight leg can come.
    std::vector<double> q = {0.0, 0.0, -0.4, 0.8, -0.4, 0.0};
    EXPECT_FALSE(ik.solve(Vector3(0, 0, 1.2), Matrix3::Identity(), solePos, Matrix3::Identity(), q.data()));
    for (double v : q) EXPECT_TRUE(std::isfinite(v));
}

// Prismatic joints in the numerical method: x, y, z slides and three turns reach any pose.
TEST(LimbIkTest, DampedLeastSquaresWithPrismaticJoints)
{
    using vlm::JointType;
    vlm::BodyBuilder b;
    b.addLink("base", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    b.addLink("sx", "base", JointType::Prismatic, Vector3::UnitX(), Vector3(0, 0, 0.1), 1.0);
    b.addLink("sy", "sx", JointType::Prismatic, Vector3::UnitY(), Vector3::Zero(), 1.0);
    b.addLink("sz", "sy", JointType::Prismatic, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    b.addLink("rz", "sz", JointType::Revolute, Vector3::UnitZ(), Vector3(0.1, 0, 0), 1.0);
    b.addLink("ry", "rz", JointType::Revolute, Vector3::UnitY(), Vector3::Zero(), 1.0);
    b.addLink("rx", "ry", JointType::Revolute, Vector3::UnitX(), Vector3(0, 0, 0.05), 1.0);
    vlm::BodyPtr body = b.build();
    ASSERT_TRUE(body);
    vlm::LimbIk ik;
    ASSERT_TRUE(ik.init(*body, 0, body->link("rx")->index));
    const Vector3 target(0.3, -0.2, 0.4);
    const Matrix3 R = vlm::rotFromRpy(0.3, -0.5, 1.0);
    std::vector<double> q(6, 0.0);
    ASSERT_TRUE(ik.solve(Vector3::Zero(), Matrix3::Identity(), target, R, q.data()));
    const vlm::Link* l = poseBody(*body, ik, Vector3::Zero(), Matrix3::Identity(), q, body->link("rx")->index);
    EXPECT_TRUE(isApprox(l->position, target, kFootTol));
    EXPECT_LT(angleBetween(l->attitude, R), kAngleTol);
}

// Talos' legs, read from its published model: the closed form applies to them too (its hip
// and ankle axes meet), and damped least squares, asked for explicitly, agrees with it.
TEST(LimbIkTest, TalosLegBothMethods)
{
    if (!std::ifstream(talosPath).good()) GTEST_SKIP() << talosPath << " is absent";
    vlm::BodyPtr body = loadBody(talosPath);
    ASSERT_TRUE(body);
    const int sole = body->link("left_sole_link")->index;
    vlm::LimbIk analytic, numerical;
    ASSERT_TRUE(analytic.init(*body, 0, sole, vlm::LimbIk::Method::Auto));
    EXPECT_TRUE(analytic.isAnalytic());
    ASSERT_TRUE(numerical.init(*body, 0, sole, vlm::LimbIk::Method::Numerical));
    EXPECT_FALSE(numerical.isAnalytic());
    ASSERT_EQ(numerical.numJoints(), 6);

    // Standing with bent knees: base 0.95 m up, sole under the hip on the floor. Talos' hip
    // yaw allows only −20° outward on the left, so the foot yaw here stays inside it.
    const Vector3 base0(0.0, 0.0, 0.95), solePos(-0.02, 0.085, 0.0);
    std::vector<double> start = {0.0, 0.0, -0.5, 1.0, -0.5, 0.0};
    for (const WaistCase& c : waistGrid()) {
        const Vector3 p0 = base0 + c.shift;
        const Matrix3 R0 = vlm::rotFromRpy(c.waistRpy.x(), c.waistRpy.y(), c.waistRpy.z());
        const Matrix3 R = vlm::rotFromRpy(c.footRpy.x(), c.footRpy.y(), c.footRpy.z());
        std::vector<double> qn = start, qa(6, 0.0);
        SCOPED_TRACE(::testing::Message() << "base shift " << c.shift.transpose());
        ASSERT_TRUE(numerical.solve(p0, R0, solePos, R, qn.data()));
        const vlm::Link* l = poseBody(*body, numerical, p0, R0, qn, sole);
        EXPECT_TRUE(isApprox(l->position, solePos, kFootTol));
        EXPECT_LT(angleBetween(l->attitude, R), kAngleTol);
        ASSERT_TRUE(analytic.solve(p0, R0, solePos, R, qa.data()));
        // Joint errors are foot errors over lever arms of a few centimetres at least.
        EXPECT_TRUE(isApprox(Eigen::Map<Eigen::VectorXd>(qn.data(), 6),
                             Eigen::Map<Eigen::VectorXd>(qa.data(), 6), 1e-7));
    }
    // Out of reach: the base 0.4 m higher.
    std::vector<double> q = start;
    EXPECT_FALSE(numerical.solve(base0 + Vector3(0, 0, 0.4), Matrix3::Identity(), solePos,
                                 Matrix3::Identity(), q.data()));
    for (double v : q) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
