// The sample motions in data/motions on the sample humanoid: each loads, can be followed
// frame by frame, starts and ends at rest with the CM over the desired ZMP, keeps its feet
// on or above the floor and its desired ZMP under the feet that carry the robot.
#include <cmath>
#include <gtest/gtest.h>
#include "host/LinkTraverse.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "tests/support/EigenAssert.h"

using vlm::Matrix3;
using vlm::Vector3;

namespace {

struct Sample {
    const char* file;
    int minSteps; // lift-offs of a foot
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.file; }

class SampleMotionTest : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(vlm::loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", model, &error)) << error;
        body = model.body;
        provider = vlm::loadKeyPoseProvider(std::string(VLM_DATA_DIR) + "/motions/" + GetParam().file,
                                            body, model.soles(), &error);
        ASSERT_TRUE(provider) << error;
        feet[0] = body->link("l_foot");
        feet[1] = body->link("r_foot");
    }
    // Seeks `time` and poses the body from the support foot, as the balancer does.
    bool poseAt(double time)
    {
        const bool ok = provider->seek(time, body->rootLink()->index, Vector3::Zero());
        vlm::Link* base = body->link(provider->baseLinkIndex());
        provider->getBaseLinkPosition(base->position, base->attitude);
        provider->getJointPositions(q);
        for (int i = 0; i < body->numJoints(); ++i) body->joint(i)->jointValue = q[i] ? *q[i] : 0.0;
        traverse.find(base, true, true);
        traverse.calcForwardKinematics();
        return ok;
    }
    Vector3 soleCenter(const vlm::Link* foot) const
    {
        return foot->position + foot->attitude * provider->sole(foot->index)->center;
    }
    // Whether the ground point z lies on the sole of `foot` (its rectangle, foot coordinates).
    bool onSole(const vlm::Link* foot, const Vector3& point) const
    {
        const vlm::Sole& s = *provider->sole(foot->index);
        const Vector3 local = foot->attitude.transpose() * (point - soleCenter(foot));
        return std::abs(local.x()) <= 0.5 * s.length && std::abs(local.y()) <= 0.5 * s.width;
    }

    vlm::UrdfModel model;
    vlm::BodyPtr body;
    std::unique_ptr<vlm::KeyPoseProvider> provider;
    vlm::LinkTraverse traverse;
    std::vector<boost::optional<double>> q;
    const vlm::Link* feet[2] = {nullptr, nullptr};
};

TEST_P(SampleMotionTest, StartsAndEndsAtRestWithTheCmOverTheDesiredZmp)
{
    for (const double t : {provider->beginTime(), provider->endTime()}) {
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        ASSERT_TRUE(poseAt(t));
        const Vector3 cm = body->calcCM();
        ASSERT_TRUE(provider->zmp());
        // The balancer's boundary handling expects a motion that starts and ends balanced;
        // 1 mm is well below what the boundary smoothing notices (2 mm).
        EXPECT_LT((cm - *provider->zmp()).head<2>().norm(), 1e-3);
    }
    // The same pose held for at least 0.5 s at both ends.
    for (const auto& [a, b] : {std::pair<double, double>{provider->beginTime(), provider->beginTime() + 0.5},
                               std::pair<double, double>{provider->endTime() - 0.5, provider->endTime()}}) {
        provider->seek(a);
        const Eigen::VectorXd qa = provider->jointValues();
        const Vector3 wa = provider->waistPosition();
        provider->seek(b);
        EXPECT_TRUE(vlm::test::isApprox(provider->jointValues(), qa, 1e-14)) << a << " to " << b;
        EXPECT_TRUE(vlm::test::isApprox(provider->waistPosition(), wa, 1e-14)) << a << " to " << b;
    }
}

TEST_P(SampleMotionTest, FeetAndDesiredZmpArePhysicallySound)
{
    // Frame by frame at 100 frames/s. Soles are flat on the floor (z = 0) when down; a foot
    // counts as lifted when its sole is more than 1 mm up. Tolerances: forward kinematics
    // from the support foot reproduces held poses to ~1e-12 m.
    const double dt = 0.01, lifted = 1e-3, tol = 1e-9;
    bool wasLifted[2] = {false, false};
    int numLiftOffs = 0;
    const int numFrames = static_cast<int>(std::lround((provider->endTime() - provider->beginTime()) / dt));
    for (int f = 0; f <= numFrames; ++f) {
        const double t = provider->beginTime() + f * dt;
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        ASSERT_TRUE(poseAt(t)) << "pose out of reach";
        ASSERT_TRUE(provider->zmp());
        const Vector3 zmp = *provider->zmp();
        EXPECT_NEAR(zmp.z(), 0.0, tol);
        bool isLifted[2];
        for (int i = 0; i < 2; ++i) {
            const Vector3 c = soleCenter(feet[i]);
            EXPECT_GE(c.z(), -tol);
            isLifted[i] = c.z() > lifted;
            numLiftOffs += isLifted[i] && !wasLifted[i];
            wasLifted[i] = isLifted[i];
        }
        ASSERT_FALSE(isLifted[0] && isLifted[1]);
        // The support foot is down, and carries the ZMP when the other foot is in the air.
        const vlm::Link* base = body->link(provider->baseLinkIndex());
        EXPECT_NEAR(soleCenter(base).z(), 0.0, tol);
        if (isLifted[0] || isLifted[1]) {
            const vlm::Link* support = feet[isLifted[0] ? 1 : 0];
            EXPECT_EQ(base, support);
            EXPECT_TRUE(onSole(support, zmp)) << "ZMP " << zmp.transpose();
        } else {
            // Double support: inside the rectangle that spans both soles (feet not turned).
            Eigen::AlignedBox2d box;
            for (const vlm::Link* foot : feet) {
                const vlm::Sole& s = *provider->sole(foot->index);
                const Vector3 c = soleCenter(foot);
                box.extend(Eigen::Vector2d(c.x() - 0.5 * s.length, c.y() - 0.5 * s.width));
                box.extend(Eigen::Vector2d(c.x() + 0.5 * s.length, c.y() + 0.5 * s.width));
            }
            EXPECT_TRUE(box.contains(zmp.head<2>())) << "ZMP " << zmp.transpose();
        }
    }
    EXPECT_GE(numLiftOffs, GetParam().minSteps);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleMotionTest,
                         ::testing::Values(Sample{"sway.yaml", 0}, Sample{"squat.yaml", 0},
                                           Sample{"weight-shift.yaml", 1}, Sample{"walk.yaml", 5}),
                         [](const ::testing::TestParamInfo<Sample>& param) {
                             std::string name = param.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
