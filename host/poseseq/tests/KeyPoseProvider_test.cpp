#include "host/poseseq/KeyPoseProvider.h"
#include <atomic>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/LinkTraverse.h"
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"
#include "tests/support/LegShapes.h"

// Counts heap allocations while `countAllocations` is set: malloc is interposed for the whole
// process (operator new and Eigen both go through it).
namespace {
std::atomic<bool> countAllocations{false};
std::atomic<long> numAllocations{0};
}  // namespace
// Under AddressSanitizer its runtime owns malloc: nothing is interposed and nothing counted.
// (gcc says so with __SANITIZE_ADDRESS__, clang with __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VLM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(VLM_ADDRESS_SANITIZER)
constexpr bool allocationsCounted = false;
#else
constexpr bool allocationsCounted = true;
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size)
{
    if (countAllocations.load(std::memory_order_relaxed)) ++numAllocations;
    return __libc_malloc(size);
}
#endif

using vlm::Matrix3;
using vlm::Vector3;
using vlm::test::isApprox;

namespace {

constexpr double kDeg = M_PI / 180.0;
// Held links solved by inverse kinematics and posed again by forward kinematics from the
// support foot: exact to rounding over a 1.5 m chain; 1e-9 m leaves wide room.
constexpr double kPoseTol = 1e-9;
// Interpolated values at a key time are the key values themselves, up to the rounding of
// p0 + 1·(p1 − p0): a few ulp.
constexpr double kKeyTol = 1e-14;

const std::string motion = R"(angleUnit: degree
keyPoses:
  - time: 0.0
    waist: {position: [0, 0, 0.78]}
    joints: {l_elbow: -20, r_elbow: -20}
    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07]}
    base: r_foot
  - time: 1.0
    waist: {position: [0.02, -0.03, 0.76], rpy: [0, 0, 5]}
    joints: {l_elbow: -40, torso_yaw: 10}
    zmp: [0.02, -0.05, 0]
  - time: 2.0
    waist: {position: [0.05, -0.04, 0.75]}
    joints: {l_elbow: -60, torso_yaw: 20}
    links:
      l_foot: {position: [0.05, 0.08, 0.10], rpy: [0, -10, 0], contact: false}
  - time: 3.0
    waist: {position: [0.07, 0.0, 0.76], rpy: [0, 0, 0]}
    links:
      l_foot: {position: [0.1, 0.08, 0.07], rpy: [0, 0, 0], contact: true}
    base: l_foot
  - time: 3.5
)";

// Poses the body as the balancer does: the base link at the provider's pose, every joint at
// the provider's value, forward kinematics from the base link over the whole body.
void poseBody(vlm::Body& body, const vlm::PoseProvider& provider, vlm::LinkTraverse& traverse)
{
    vlm::Link* base = body.link(provider.baseLinkIndex());
    ASSERT_TRUE(provider.getBaseLinkPosition(base->position, base->attitude));
    std::vector<boost::optional<double>> q;
    provider.getJointPositions(q);
    ASSERT_EQ(q.size(), static_cast<std::size_t>(body.numJoints()));
    for (int i = 0; i < body.numJoints(); ++i) {
        ASSERT_TRUE(q[i]);
        body.joint(i)->jointValue = *q[i];
    }
    traverse.find(base, true, true);
    traverse.calcForwardKinematics();
}

double angleBetween(const Matrix3& A, const Matrix3& B) { return vlm::omegaFromRot(A.transpose() * B).norm(); }

class KeyPoseProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(vlm::loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", model, &error)) << error;
        body = model.body;
        ASSERT_TRUE(init(motion, &error)) << error;
        lFoot = body->link("l_foot")->index;
        rFoot = body->link("r_foot")->index;
    }
    bool init(const std::string& yaml, std::string* error, vlm::KeyPoseProvider::Options options = {})
    {
        vlm::KeyPoseSeq seq;
        return vlm::parseKeyPoseSeq(yaml, "m.yaml", *body, seq, error) &&
               provider.init(body, seq, model.soles(), error, options);
    }
    double joint(const char* name) const { return provider.jointValues()[body->joint(name)->jointId]; }

    vlm::UrdfModel model;
    vlm::BodyPtr body;
    vlm::KeyPoseProvider provider;
    vlm::LinkTraverse traverse;
    int lFoot = -1, rFoot = -1;
};

TEST_F(KeyPoseProviderTest, AnswersAtKeyTimesAreTheKeyPoses)
{
    EXPECT_DOUBLE_EQ(provider.beginTime(), 0.0);
    EXPECT_DOUBLE_EQ(provider.endTime(), 3.5);
    EXPECT_EQ(provider.numKeyPoses(), 5);
    struct Key {
        double time;
        Vector3 waist;
        double elbow, torsoYaw; // [deg]
        Vector3 lFoot;
        int base; // 0: right foot, 1: left foot
        Vector3 zmp;
    };
    // Desired ZMP: given at 1 s; elsewhere the centre of the soles in contact (sole centres
    // 0.02 m ahead of the ankles): both feet at 0 s and 3 s, the right foot alone at 2 s.
    const Key keys[] = {
        {0.0, {0, 0, 0.78}, -20, 0, {0, 0.08, 0.07}, 0, {0.02, 0, 0}},
        {1.0, {0.02, -0.03, 0.76}, -40, 10, {0, 0.08, 0.07}, 0, {0.02, -0.05, 0}},
        {2.0, {0.05, -0.04, 0.75}, -60, 20, {0.05, 0.08, 0.10}, 0, {0.02, -0.08, 0}},
        {3.0, {0.07, 0.0, 0.76}, -60, 20, {0.1, 0.08, 0.07}, 1, {0.07, 0, 0}},
        {3.5, {0.07, 0.0, 0.76}, -60, 20, {0.1, 0.08, 0.07}, 1, {0.07, 0, 0}},
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(::testing::Message() << "t = " << k.time);
        ASSERT_TRUE(provider.seek(k.time, 0, Vector3::Zero()));
        EXPECT_EQ(provider.baseLinkIndex(), k.base ? lFoot : rFoot);
        EXPECT_TRUE(isApprox(provider.waistPosition(), k.waist, kKeyTol));
        EXPECT_NEAR(joint("l_elbow"), k.elbow * kDeg, kKeyTol);
        EXPECT_NEAR(joint("torso_yaw"), k.torsoYaw * kDeg, kKeyTol);
        ASSERT_TRUE(provider.zmp());
        EXPECT_TRUE(isApprox(*provider.zmp(), k.zmp, kKeyTol));
        poseBody(*body, provider, traverse);
        EXPECT_TRUE(isApprox(body->link(lFoot)->position, k.lFoot, kPoseTol));
        EXPECT_TRUE(isApprox(body->link(rFoot)->position, Vector3(0, -0.08, 0.07), kPoseTol));
        EXPECT_TRUE(isApprox(body->rootLink()->position, k.waist, kPoseTol));
    }
    // At 2 s the left foot is pitched −10°; at 1 s the waist is turned 5° about z.
    provider.seek(2.0);
    poseBody(*body, provider, traverse);
    EXPECT_LT(angleBetween(body->link(lFoot)->attitude, vlm::rotFromRpy(0, -10 * kDeg, 0)), kPoseTol);
    provider.seek(1.0);
    poseBody(*body, provider, traverse);
    EXPECT_LT(angleBetween(body->rootLink()->attitude, vlm::rotFromRpy(0, 0, 5 * kDeg)), kPoseTol);
}

TEST_F(KeyPoseProviderTest, InterpolatesSmoothlyBetweenKeys)
{
    // From 2 s to 3 s the left foot comes down from its highest point (0.10 m, a turning
    // point) to the floor, where it then stays: both ends at rest, so halfway it is halfway
    // down (the minimum-jerk profile is symmetric), and it never dips below 0.07 m.
    provider.seek(2.5);
    poseBody(*body, provider, traverse);
    EXPECT_NEAR(body->link(lFoot)->position.z(), 0.085, kPoseTol);
    for (double t = 2.0; t <= 3.5; t += 0.01) {
        provider.seek(t);
        poseBody(*body, provider, traverse);
        EXPECT_GE(body->link(lFoot)->position.z(), 0.07 - kPoseTol) << t;
    }
    // Between keys a value lies between its key values; torso yaw rises 0 → 10° → 20° with
    // a non-zero velocity at 1 s that is the same on both sides (C¹); it starts and ends at
    // rest. Differences over e = 1e-5 s: the acceleration is 0 at a key, so one-sided
    // quotients agree to e²·|f'''| ~ 1e-8 rad/s; the value's rounding adds ε/e ~ 1e-11.
    auto yaw = [&](double t) {
        provider.seek(t);
        return joint("torso_yaw");
    };
    for (double t = 0.0; t <= 1.0; t += 0.05) {
        EXPECT_GE(yaw(t), -kKeyTol);
        EXPECT_LE(yaw(t), 10 * kDeg + kKeyTol);
    }
    const double e = 1e-5;
    const double left = (yaw(1.0) - yaw(1.0 - e)) / e, right = (yaw(1.0 + e) - yaw(1.0)) / e;
    EXPECT_GT(left, 0.05); // rad/s
    EXPECT_NEAR(left, right, 1e-6);
    EXPECT_NEAR((yaw(e) - yaw(0.0)) / e, 0.0, 1e-6);
    EXPECT_NEAR((yaw(3.5) - yaw(3.5 - e)) / e, 0.0, 1e-6);
    // The base link switches at the key pose that names the new one.
    provider.seek(3.0 - 1e-9);
    EXPECT_EQ(provider.baseLinkIndex(), rFoot);
    provider.seek(3.0);
    EXPECT_EQ(provider.baseLinkIndex(), lFoot);
    // Outside its span the provider holds the first and the last pose.
    provider.seek(-1.0);
    EXPECT_TRUE(isApprox(provider.waistPosition(), Vector3(0, 0, 0.78), 0.0));
    provider.seek(10.0);
    EXPECT_TRUE(isApprox(provider.waistPosition(), Vector3(0.07, 0, 0.76), 0.0));
}

TEST_F(KeyPoseProviderTest, WaistTranslationKeepsHeldLinksInPlace)
{
    // For a grid of times and waist translations, the body posed from the support foot has
    // its waist shifted by exactly the translation and both feet where the motion puts them.
    const double shifts[] = {-0.06, -0.02, 0.0, 0.03, 0.06};
    for (double t : {0.0, 0.4, 1.0, 1.7, 2.0, 2.6, 3.0, 3.5}) {
        provider.seek(t);
        poseBody(*body, provider, traverse);
        const Vector3 waist = body->rootLink()->position;
        const Matrix3 waistR = body->rootLink()->attitude;
        const Vector3 lPos = body->link(lFoot)->position, rPos = body->link(rFoot)->position;
        const Matrix3 lR = body->link(lFoot)->attitude, rR = body->link(rFoot)->attitude;
        for (double x : shifts) {
            for (double y : shifts) {
                for (double z : {-0.05, 0.0, 0.02}) {
                    const Vector3 shift(x, y, z);
                    SCOPED_TRACE(::testing::Message() << "t " << t << " shift " << shift.transpose());
                    ASSERT_TRUE(provider.seek(t, 0, shift));
                    poseBody(*body, provider, traverse);
                    EXPECT_TRUE(isApprox(body->rootLink()->position, waist + shift, kPoseTol));
                    EXPECT_LT(angleBetween(body->rootLink()->attitude, waistR), kPoseTol);
                    EXPECT_TRUE(isApprox(body->link(lFoot)->position, lPos, kPoseTol));
                    EXPECT_TRUE(isApprox(body->link(rFoot)->position, rPos, kPoseTol));
                    EXPECT_LT(angleBetween(body->link(lFoot)->attitude, lR), kPoseTol);
                    EXPECT_LT(angleBetween(body->link(rFoot)->attitude, rR), kPoseTol);
                }
            }
        }
    }
}

TEST_F(KeyPoseProviderTest, WaistLinkChoiceAndUnreachablePoses)
{
    // A link above the legs moves rigidly with the waist: translating it translates the root.
    ASSERT_TRUE(provider.seek(1.0, body->link("chest")->index, Vector3(0.01, 0.02, 0.0)));
    EXPECT_TRUE(isApprox(provider.waistPosition(), Vector3(0.03, -0.01, 0.76), kKeyTol));
    // A leg link is moved by the inverse kinematics: it cannot be the waist.
    EXPECT_FALSE(provider.seek(1.0, body->link("l_thigh")->index, Vector3(0.01, 0, 0)));
    EXPECT_TRUE(isApprox(provider.waistPosition(), Vector3(0.02, -0.03, 0.76), kKeyTol));
    EXPECT_FALSE(provider.seek(1.0, -1, Vector3::Zero()));
    EXPECT_FALSE(provider.seek(1.0, 0, Vector3(NAN, 0, 0)));

    // Out of reach (legs too short): false, and every answer finite.
    for (const Vector3& shift : {Vector3(0, 0, 0.3), Vector3(0.5, 0, 0), Vector3(0, 0, -0.7)}) {
        EXPECT_FALSE(provider.seek(1.0, 0, shift));
        std::vector<boost::optional<double>> q;
        provider.getJointPositions(q);
        for (const auto& v : q) {
            ASSERT_TRUE(v);
            EXPECT_TRUE(std::isfinite(*v));
        }
        Vector3 p;
        Matrix3 R;
        ASSERT_TRUE(provider.getBaseLinkPosition(p, R));
        EXPECT_TRUE(p.allFinite() && R.allFinite());
        EXPECT_TRUE(provider.zmp()->allFinite());
    }
    EXPECT_FALSE(provider.seek(NAN, 0, Vector3::Zero()));
    EXPECT_TRUE(provider.jointValues().allFinite());
}

TEST_F(KeyPoseProviderTest, SeekAllocatesNothing)
{
    if (!allocationsCounted) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    // The counter sees allocations by operator new and by Eigen.
    numAllocations = 0;
    countAllocations = true;
    auto* probe = new std::vector<double>(100, 1.0);
    const Eigen::VectorXd v = Eigen::VectorXd::Constant(50, 2.0);
    countAllocations = false;
    EXPECT_EQ((*probe)[99] + v.sum(), 101.0);
    delete probe;
    EXPECT_GE(numAllocations.load(), 2);

    std::vector<boost::optional<double>> q;
    provider.getJointPositions(q); // sizes the caller's buffer once
    numAllocations = 0;
    countAllocations = true;
    int ok = 0;
    for (int f = 0; f <= 350; ++f) {
        ok += provider.seek(f / 100.0, 0, Vector3(0.01 * std::sin(f * 0.1), 0.02, 0.0));
        provider.getJointPositions(q);
        Vector3 p;
        Matrix3 R;
        provider.getBaseLinkPosition(p, R);
        ok += provider.zmp() ? 0 : 1000;
    }
    countAllocations = false;
    EXPECT_EQ(ok, 351);
    EXPECT_EQ(numAllocations.load(), 0);

    // The numerical method as well.
    std::string error;
    vlm::KeyPoseProvider::Options options;
    options.ikMethod = vlm::LimbIk::Method::Numerical;
    ASSERT_TRUE(init(motion, &error, options)) << error;
    numAllocations = 0;
    countAllocations = true;
    for (int f = 0; f <= 350; ++f) provider.seek(f / 100.0, 0, Vector3(0.01, 0.0, 0.0));
    countAllocations = false;
    EXPECT_EQ(numAllocations.load(), 0);

    // Legs that cannot hold a full pose, coupled legs with the waist free to turn, a four-bar
    // knee left open (its solves held at a limit).
    using vlm::test::LegShape;
    const std::string humanoid = vlm::test::readTextFile(std::string(VLM_DATA_DIR) + "/humanoid.urdf");
    for (const auto& [shape, waist] : {std::pair{LegShape::FiveJoints, vlm::WaistOrientation::Motion},
                                       std::pair{LegShape::FiveJoints, vlm::WaistOrientation::Free},
                                       std::pair{LegShape::CoupledHips, vlm::WaistOrientation::Free},
                                       std::pair{LegShape::FourBarKnee, vlm::WaistOrientation::Motion}}) {
        SCOPED_TRACE(static_cast<int>(shape) * 10 + static_cast<int>(waist));
        ASSERT_TRUE(vlm::loadUrdfFromString(vlm::test::legShapeUrdf(humanoid, shape), "legs.urdf", model, &error))
            << error;
        body = model.body;
        options = vlm::KeyPoseProvider::Options();
        options.waistOrientation = waist;
        ASSERT_TRUE(init(motion, &error, options)) << error;
        provider.getJointPositions(q); // the four-bar knees add joints
        numAllocations = 0;
        countAllocations = true;
        for (int f = 0; f <= 350; ++f) {
            provider.seek(f / 100.0, 0, Vector3(0.01 * std::sin(f * 0.1), 0.02, 0.0));
            provider.getJointPositions(q);
            Vector3 p;
            Matrix3 R;
            provider.getBaseLinkPosition(p, R);
        }
        countAllocations = false;
        EXPECT_EQ(numAllocations.load(), 0);
    }
}

TEST_F(KeyPoseProviderTest, NumericalLimbsGiveTheSamePoses)
{
    std::vector<Eigen::VectorXd> analytic;
    for (double t = 0.0; t <= 3.5; t += 0.25) {
        ASSERT_TRUE(provider.seek(t, 0, Vector3(0.01, -0.02, 0.0)));
        analytic.push_back(provider.jointValues());
    }
    std::string error;
    vlm::KeyPoseProvider::Options options;
    options.ikMethod = vlm::LimbIk::Method::Numerical;
    ASSERT_TRUE(init(motion, &error, options)) << error;
    EXPECT_FALSE(provider.limb(0).isAnalytic());
    int i = 0;
    for (double t = 0.0; t <= 3.5; t += 0.25, ++i) {
        ASSERT_TRUE(provider.seek(t, 0, Vector3(0.01, -0.02, 0.0)));
        // Joint errors are foot errors (< 1e-10 m) over lever arms of centimetres.
        EXPECT_TRUE(isApprox(provider.jointValues(), analytic[i], 1e-7)) << t;
    }
}

TEST_F(KeyPoseProviderTest, DesiredZmpFromSolesAndItsAbsence)
{
    // The file's sole replaces the model's centre: the right sole centred 0.05 m ahead.
    std::string error;
    const std::string withSole = "soles:\n  r_foot: {center: [0.05, 0, -0.07]}\n" + motion;
    ASSERT_TRUE(init(withSole, &error)) << error;
    provider.seek(2.0); // right foot alone in contact
    EXPECT_TRUE(isApprox(*provider.zmp(), Vector3(0.05, -0.08, 0), kKeyTol));
    ASSERT_NE(provider.sole(rFoot), nullptr);
    EXPECT_DOUBLE_EQ(provider.sole(rFoot)->length, 0.22); // size still the model's

    // Without the model's soles the sole centre is the link origin (the ankle).
    vlm::KeyPoseSeq seq;
    ASSERT_TRUE(vlm::parseKeyPoseSeq(motion, "m.yaml", *body, seq, &error));
    ASSERT_TRUE(provider.init(body, seq, {}, &error)) << error;
    provider.seek(0.0);
    EXPECT_TRUE(isApprox(*provider.zmp(), Vector3(0, 0, 0.07), kKeyTol));

    // No held link in contact and no ZMP given: no desired ZMP next to that key pose.
    const std::string lifted = R"(keyPoses:
  - time: 0
    waist: {position: [0, 0, 0.78]}
    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07]}
    base: r_foot
  - time: 1
    links:
      l_foot: {contact: false}
      r_foot: {contact: false}
  - time: 2
    zmp: [0, 0, 0]
)";
    ASSERT_TRUE(init(lifted, &error)) << error;
    provider.seek(0.5);
    EXPECT_FALSE(provider.zmp());
    provider.seek(1.5);
    EXPECT_FALSE(provider.zmp());
    provider.seek(2.0);
    EXPECT_TRUE(provider.zmp());
}

TEST_F(KeyPoseProviderTest, WithoutHeldLinksTheWaistIsTheBase)
{
    std::string error;
    ASSERT_TRUE(init("keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 1], rpy: [0, 0, 90]}\n"
                     "    joints: {l_knee: 30}\n",
                     &error)) << error;
    ASSERT_TRUE(provider.seek(0.0, 0, Vector3(0.1, 0, 0)));
    EXPECT_EQ(provider.baseLinkIndex(), 0);
    Vector3 p;
    Matrix3 R;
    ASSERT_TRUE(provider.getBaseLinkPosition(p, R));
    EXPECT_TRUE(isApprox(p, Vector3(0.1, 0, 1), 0.0));
    EXPECT_LT(angleBetween(R, vlm::rotFromRpy(0, 0, M_PI / 2)), kKeyTol);
    EXPECT_NEAR(joint("l_knee"), 30 * kDeg, kKeyTol);
    EXPECT_FALSE(provider.zmp());
    EXPECT_DOUBLE_EQ(provider.beginTime(), provider.endTime());
}

TEST_F(KeyPoseProviderTest, UnreachableKeyPoseIsAnErrorWithItsLine)
{
    std::string error;
    const std::string far = motion + "  - time: 4.0\n    waist: {position: [0.07, 0.0, 1.2]}\n";
    EXPECT_FALSE(init(far, &error));
    EXPECT_EQ(error, "m.yaml:25: link \"l_foot\" cannot be reached from the waist in this key "
                     "pose: the target lies 370.4 mm beyond the limb's reach (1050.4 mm from its "
                     "first joint, reach 680.0 mm): is the waist too high, or the link too low?");
    EXPECT_EQ(provider.numKeyPoses(), 0);
    // And through the file loader.
    EXPECT_FALSE(vlm::loadKeyPoseProvider("/nonexistent/m.yaml", body, {}, &error));
    EXPECT_EQ(error, "/nonexistent/m.yaml: no such file");
}

// A key pose that cannot be reached says why, in terms the user can change: the joint that
// would pass its limit and by how much, the distance beyond the leg's reach, a leg that cannot
// hold the foot's full pose, with a hint where a common mistake fits.
struct UnreachableCase {
    const char* name;
    const char* keyPose;       // appended to a standing start
    bool fiveJointLegs;        // the ankle roll joints made fixed
    const char* reason;        // in the message, after "cannot be reached from the waist in this key pose: "
};

class UnreachableTest : public KeyPoseProviderTest,
                        public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableTest, TheMessageNamesTheCause)
{
    const UnreachableCase& c = GetParam();
    if (c.fiveJointLegs) {
        std::ifstream in(std::string(VLM_DATA_DIR) + "/humanoid.urdf");
        std::string urdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* joint : {"<joint name=\"l_ankle_roll\" type=\"revolute\"",
                                  "<joint name=\"r_ankle_roll\" type=\"revolute\""}) {
            const std::size_t at = urdf.find(joint);
            ASSERT_NE(at, std::string::npos) << joint;
            urdf.replace(urdf.find("revolute", at), 8, "fixed");
        }
        std::string error;
        ASSERT_TRUE(vlm::loadUrdfFromString(urdf, "five.urdf", model, &error)) << error;
        body = model.body;
    }
    const std::string start = R"(
angleUnit: degree
keyPoses:
  - time: 0
    waist: {position: [0, 0, 0.75]}
    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07]}
    base: r_foot
)";
    std::string error;
    EXPECT_FALSE(init(start + c.keyPose, &error));
    const std::string prefix = "m.yaml:10: link \"l_foot\" cannot be reached from the waist in this key pose: ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
}

const UnreachableCase kUnreachable[] = {
    {"SquatTooDeep", "  - time: 1\n    waist: {position: [0, 0, 0.3]}\n", false,
     "joint \"l_knee\" would need 154.5 deg where its limit is 150.0 deg (4.5 deg beyond)"},
    {"WaistTooHigh", "  - time: 1\n    waist: {position: [0, 0, 0.94]}\n", false,
     "the target lies 110.0 mm beyond the limb's reach"},
    {"FootFrameTurnedOver",
     "  - time: 1\n    links:\n      l_foot: {position: [0, 0.08, 0.07], rpy: [180, 0, 0]}\n", false,
     "hint: turned over, the link's pose is reachable"},
    // A five-joint leg holds a sideways shift (the sole tilts, see LegShapes_test), not a squat
    // beyond its knee.
    {"FiveJointLegSquatsTooDeep", "  - time: 1\n    waist: {position: [0, 0.03, 0.3]}\n", true,
     "joint \"l_knee\" would need"},
};

INSTANTIATE_TEST_SUITE_P(KeyPoseProvider, UnreachableTest, ::testing::ValuesIn(kUnreachable),
                         [](const ::testing::TestParamInfo<UnreachableCase>& param) {
                             return std::string(param.param.name);
                         });

// A leg with a double knee: l_knee turns the thigh to a short link, l_knee2 (a mimic of l_knee,
// multiplier 1) turns that to the shank. Seven joints of which six move freely: the leg is
// solved with the mimic joint coupled, and both feet stay where the motion puts them while the
// waist moves, posed by the body's own kinematics (which sets the mimic joint from its master).
TEST_F(KeyPoseProviderTest, AMimicJointInTheLegIsSolvedCoupledAndTheFeetStay)
{
    std::ifstream in(std::string(VLM_DATA_DIR) + "/humanoid.urdf");
    std::string urdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string knee = "<joint name=\"l_knee\" type=\"revolute\">\n    <parent link=\"l_thigh\"/>\n"
                             "    <child link=\"l_shank\"/>";
    const std::size_t at = urdf.find(knee);
    ASSERT_NE(at, std::string::npos);
    urdf.replace(at, knee.size(),
                 "<joint name=\"l_knee\" type=\"revolute\">\n    <parent link=\"l_thigh\"/>\n"
                 "    <child link=\"l_knee_link\"/>");
    const std::size_t end = urdf.find("</joint>", at) + 8;
    urdf.insert(end, "\n  <link name=\"l_knee_link\"/>\n"
                     "  <joint name=\"l_knee2\" type=\"revolute\">\n    <parent link=\"l_knee_link\"/>\n"
                     "    <child link=\"l_shank\"/>\n    <axis xyz=\"0 1 0\"/>\n"
                     "    <limit lower=\"0\" upper=\"1.3\" effort=\"200\" velocity=\"6\"/>\n"
                     "    <mimic joint=\"l_knee\" multiplier=\"1\" offset=\"0\"/>\n  </joint>");
    // Each half of the knee turns half as far.
    const std::size_t limit = urdf.find("upper=\"2.617994\"", at);
    ASSERT_NE(limit, std::string::npos);
    urdf.replace(limit, 17, "upper=\"1.3\"");
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(urdf, "mimic.urdf", model, &error)) << error;
    body = model.body;
    ASSERT_TRUE(body->joint("l_knee2")->mimicMaster);
    const std::string squat = R"(
angleUnit: degree
keyPoses:
  - time: 0
    waist: {position: [0, 0, 0.74]}
    links:
      l_foot: {position: [0, 0.08, 0.07]}
      r_foot: {position: [0, -0.08, 0.07]}
    base: r_foot
  - time: 1
    waist: {position: [0.01, 0.02, 0.66]}
  - time: 2
    waist: {position: [0, 0, 0.74]}
)";
    ASSERT_TRUE(init(squat, &error)) << error;
    const int l = body->link("l_foot")->index, r = body->link("r_foot")->index;
    const vlm::Link& kneeA = *body->joint("l_knee");
    const vlm::Link& kneeB = *body->joint("l_knee2");
    for (double t : {0.0, 0.5, 1.0, 1.5}) {
        provider.seek(t);
        poseBody(*body, provider, traverse);
        const Vector3 lPos = body->link(l)->position, rPos = body->link(r)->position;
        for (const Vector3& shift : {Vector3(0.03, 0.0, 0.0), Vector3(-0.02, 0.03, 0.0)}) {
            SCOPED_TRACE(::testing::Message() << "t " << t << " shift " << shift.transpose());
            ASSERT_TRUE(provider.seek(t, 0, shift));
            poseBody(*body, provider, traverse);
            // 1e-6 m: the held foot of a leg with a mimic joint, as the issue asks; the solve
            // reaches 1e-10.
            EXPECT_TRUE(isApprox(body->link(l)->position, lPos, 1e-6));
            EXPECT_TRUE(isApprox(body->link(r)->position, rPos, 1e-6));
            EXPECT_EQ(kneeB.jointValue, kneeA.jointValue); // set by the body's kinematics
            EXPECT_GT(kneeA.jointValue, 0.1);              // the knee does bend, in both halves
        }
    }
}

// Talos, both legs held, with its legs solved numerically: the body posed from the support
// foot keeps both soles in place while the waist moves.
TEST(KeyPoseProviderTalosTest, NumericalLegsHoldTheSoles)
{
    const std::string path = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";
    if (!std::ifstream(path).good()) GTEST_SKIP() << path << " is absent";
    std::string error;
    vlm::BodyPtr body = vlm::loadUrdf(path, &error);
    ASSERT_TRUE(body) << error;
    const std::string yaml = R"(keyPoses:
  - time: 0
    waist: {position: [0, 0, 0.95]}
    joints: {leg_left_3_joint: -30, leg_left_4_joint: 60, leg_left_5_joint: -30,
             leg_right_3_joint: -30, leg_right_4_joint: 60, leg_right_5_joint: -30,
             arm_left_4_joint: -30, arm_right_4_joint: -30}
    links:
      left_sole_link: {position: [-0.02, 0.085, 0]}
      right_sole_link: {position: [-0.02, -0.085, 0]}
    base: right_sole_link
  - time: 1
    waist: {position: [0.03, -0.05, 0.92], rpy: [0, 0, 5]}
  - time: 2
    links:
      left_sole_link: {position: [0.1, 0.085, 0.05], contact: false}
)";
    vlm::KeyPoseSeq seq;
    ASSERT_TRUE(vlm::parseKeyPoseSeq(yaml, "talos.yaml", *body, seq, &error)) << error;
    vlm::KeyPoseProvider provider;
    vlm::KeyPoseProvider::Options options;
    options.ikMethod = vlm::LimbIk::Method::Numerical;
    ASSERT_TRUE(provider.init(body, seq, {}, &error, options)) << error;
    vlm::LinkTraverse traverse;
    const int left = body->link("left_sole_link")->index;
    for (double t = 0.0; t <= 2.0; t += 0.25) {
        provider.seek(t);
        poseBody(*body, provider, traverse);
        const Vector3 leftPos = body->link(left)->position;
        for (const Vector3& shift : {Vector3(0.03, 0.02, 0), Vector3(-0.02, -0.03, -0.03)}) {
            SCOPED_TRACE(::testing::Message() << "t " << t << " shift " << shift.transpose());
            ASSERT_TRUE(provider.seek(t, 0, shift));
            poseBody(*body, provider, traverse);
            EXPECT_TRUE(isApprox(body->link(left)->position, leftPos, kPoseTol));
            EXPECT_TRUE(isApprox(body->link(body->link("right_sole_link")->index)->position,
                                 Vector3(-0.02, -0.085, 0), kPoseTol));
        }
    }
}

}  // namespace
