// The dense motion's pose provider on the dense walk samples: contacts inferred as the key
// poses have them, slides measured, feet in contact held exactly through a balancer run, and
// motions without support refused.
#include <limits>
#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include "host/LinkTraverse.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/ZmpAnalysis.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/Sampling.h"
#include "host/trajectory/tests/DenseTestSupport.h"
#include "tests/support/TestRobot.h"

namespace vlm {

namespace {

// The walk's feet lift and land along quintic curves that stay within 1.5 mm (the contact
// edge tolerance) of the floor for about 65 ms: two frames at 30 frames/s, three at 50.
struct Sample {
    const char* file;
    int maxFrameError; // how far an inferred phase boundary may lie from the key poses' one
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.file; }

class DenseWalkSample : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override
    {
        h = test::loadHumanoid();
        std::string error;
        provider = loadDenseMotionProvider(test::dataPath(std::string("motions/") + GetParam().file), h.body(),
                                           h.order, h.model.soles(), &error, DenseReadOptions(),
                                           DenseMotionProviderOptions(), &motion);
        ASSERT_TRUE(provider) << error;
        ASSERT_TRUE(loadKeyPoseSeq(test::dataPath("motions/walk.yaml"), *h.body(), seq, &error)) << error;
    }
    int slotOf(int link) const
    {
        const auto& f = provider->feet();
        return static_cast<int>(std::find(f.begin(), f.end(), link) - f.begin());
    }

    test::Humanoid h;
    DenseMotion motion;
    std::unique_ptr<DenseMotionProvider> provider;
    KeyPoseSeq seq;
};

// Every phase boundary of the inferred contacts lies within the allowed frames of the key
// poses' (the walk the sample was made from), with as many phases.
TEST_P(DenseWalkSample, InferredContactsMatchTheKeyPoses)
{
    const KeyPoseContacts truth(seq);
    ASSERT_EQ(provider->feet().size(), 2u);
    for (int slot = 0; slot < 2; ++slot) {
        const int link = truth.links()[static_cast<std::size_t>(slot)];
        const int foot = slotOf(link);
        SCOPED_TRACE(h.body()->link(link)->name);
        ASSERT_LT(foot, 2);
        EXPECT_TRUE(provider->contactsInferred(foot));
        std::vector<char> expected;
        for (double t : motion.times) expected.push_back(truth.isContact(slot, t));
        const auto want = contactPhases(expected);
        const auto got = contactPhases(provider->contacts(foot));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].first, want[i].first, GetParam().maxFrameError) << "phase " << i;
            EXPECT_NEAR(got[i].last, want[i].last, GetParam().maxFrameError) << "phase " << i;
        }
    }
}

// The samples slide each foot by 12 mm per contact phase (the generator's slide). The largest
// distance from touch-down also takes the recording's noise: about 0.8 mm (standard deviation)
// at the foot after the provider's low-pass, whose largest excursion over a phase of a hundred
// frames or so is some 3 standard deviations, so 3 mm.
TEST_P(DenseWalkSample, ReportsTheSlide)
{
    for (const FootSlide& s : provider->slides()) {
        EXPECT_NEAR(s.maxSlide, 0.012, 0.003) << h.body()->link(s.linkIndex)->name;
    }
    EXPECT_NE(provider->summary().find("slid"), std::string::npos);
}

// After a balancer run, every foot in contact stays at its touch-down pose in the written
// motion: forward kinematics from the written root pose and joint values, on a separate model.
TEST_P(DenseWalkSample, FeetInContactDoNotMoveAfterBalancing)
{
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), *provider, out));
    test::Humanoid model = test::loadHumanoid();
    Body& body = *model.body();
    double largest = 0.0;
    int checked = 0;
    for (std::size_t foot = 0; foot < provider->feet().size(); ++foot) {
        const int link = provider->feet()[foot];
        bool inPhase = false;
        Vector3 start = Vector3::Zero();
        for (int f = 0; f < out.numFrames(); ++f) {
            const double t = f / out.frameRate();
            const bool contact = t <= provider->endTime() && provider->isContact(static_cast<int>(foot), t);
            if (!contact) {
                inPhase = false;
                continue;
            }
            const Affine3& T = out.linkPositionSeq().at(f, 0);
            body.rootLink()->position = T.translation();
            body.rootLink()->attitude = T.linear();
            for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = out.jointValueSeq().at(f, j);
            body.calcForwardKinematics();
            const Vector3 p = body.link(link)->position;
            if (!inPhase) start = p;
            inPhase = true;
            largest = std::max(largest, (p - start).norm());
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
    // The limbs' inverse kinematics reaches its target within 1e-10 m.
    EXPECT_LT(largest, 1e-6);
}

// A link's world pose by the joint rules of host/Link.h, composed here from the root pose and
// the joint values of one written frame.
Eigen::Isometry3d linkPoseOf(const Link& link, const BodyMotion& motion, int f)
{
    if (!link.parent) {
        return Eigen::Isometry3d(motion.linkPositionSeq().at(f, 0).matrix());
    }
    const Eigen::Isometry3d parent = linkPoseOf(*link.parent, motion, f);
    const double q = link.jointId >= 0 ? motion.jointValueSeq().at(f, link.jointId) : 0.0;
    Eigen::Isometry3d T = parent * Eigen::Translation3d(link.offsetTranslation);
    T.rotate(link.offsetRotation);
    if (link.jointType == JointType::Revolute) T.rotate(Eigen::AngleAxisd(q, link.jointAxis));
    if (link.jointType == JointType::Prismatic) T.translate(link.jointAxis * q);
    return T;
}

// After a balancer run, a foot in contact stands flat on the floor: every corner of its sole,
// by forward kinematics written above from the written motion, at the floor's height.
TEST_P(DenseWalkSample, FeetInContactStandFlatOnTheFloorAfterBalancing)
{
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), *provider, out));
    test::Humanoid model = test::loadHumanoid();
    double largest = 0.0;
    int checked = 0;
    for (std::size_t foot = 0; foot < provider->feet().size(); ++foot) {
        const Link& link = *model.body()->link(provider->feet()[foot]);
        const Sole& sole = provider->sole(static_cast<int>(foot));
        for (int f = 0; f < out.numFrames(); ++f) {
            const double t = f / out.frameRate();
            if (t > provider->endTime() || !provider->isContact(static_cast<int>(foot), t)) continue;
            const Eigen::Isometry3d T = linkPoseOf(link, out, f);
            ASSERT_GE(sole.numCorners(), 3);
            for (const Vector3& corner : sole.corners()) { // link coordinates
                largest = std::max(largest, std::fabs((T * corner).z() - provider->floorHeight()));
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
    // The legs' inverse kinematics reaches the pinned pose within 1e-10 m and rad; over a sole
    // 0.2 m long that is well within 1e-6 m.
    EXPECT_LT(largest, 1e-6);
}

// The balancer's own ZMP of every written frame, the first and the last included, is the ZMP
// the written motion produces (recomputed from its joint values and root poses on a separate
// model): both are of second order in the time step, so they differ by what the step leaves,
// 0.03 mm inside and less at the ends (the first frame was 45 and 88 mm off when its momentum
// counted as a jump from rest). 0.1 mm bounds it.
TEST_P(DenseWalkSample, TheBalancersZmpIsTheWrittenMotionsAtEveryFrame)
{
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), *provider, out));
    test::Humanoid model = test::loadHumanoid();
    const int n = out.numFrames();
    const MotionZmp z = calcMotionZmp(*model.body(), out, 0, n - 1, 9.8, 0.0);
    ASSERT_EQ(static_cast<int>(z.zmp.size()), n);
    double worst = 0.0;
    for (int f = 0; f < n; ++f) {
        const Vector3 own = out.linkPositionSeq().at(f, 0) * (*out.relativeZmpSeq())[static_cast<std::size_t>(f)];
        const double e = (own - z.zmp[static_cast<std::size_t>(f)]).head<2>().norm();
        if (f == 0 || f == n - 1) {
            EXPECT_LT(e, 1e-4) << "frame " << f;
        }
        worst = std::max(worst, e);
    }
    EXPECT_LT(worst, 1e-4);
}

// The same recording turned half a turn about the vertical axis (the robot walks towards −x):
// the same contacts, slides and pinned soles, turned.
TEST_P(DenseWalkSample, TurnedRecordingGivesTheSameContacts)
{
    DenseMotion turned = motion;
    const Eigen::Quaterniond half(Eigen::AngleAxisd(3.14159265358979323846, Vector3::UnitZ()));
    for (int f = 0; f < turned.numFrames(); ++f) {
        turned.rootPositions[f] = half * turned.rootPositions[f];
        const Eigen::Vector4d& q = turned.rootQuaternions[f];
        turned.rootQuaternions[f] = (half * Eigen::Quaterniond(q[3], q[0], q[1], q[2])).coeffs();
    }
    DenseMotionProvider p;
    std::string error;
    ASSERT_TRUE(p.init(h.body(), turned, h.model.soles(), &error)) << error;
    ASSERT_EQ(p.feet(), provider->feet());
    for (std::size_t k = 0; k < p.feet().size(); ++k) {
        EXPECT_EQ(p.contacts(static_cast<int>(k)), provider->contacts(static_cast<int>(k)));
        EXPECT_NEAR(p.slides()[k].maxSlide, provider->slides()[k].maxSlide, 1e-9);
    }
    for (double t : {0.5, 2.0, 4.4}) {
        ASSERT_TRUE(p.seek(t));
        ASSERT_TRUE(provider->seek(t));
        EXPECT_LT((*p.zmp() - half * *provider->zmp()).norm(), 1e-9) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, DenseWalkSample,
                         ::testing::Values(Sample{"walk-retargeted.csv", 2}, Sample{"walk-dense.csv", 3}));

// A robot of another shape (legs of three prismatic joints, feet without soles, found by
// name): the waist sways, the left foot steps in place, the right foot slides 1 cm.
class OtherRobot : public ::testing::Test {
protected:
    void SetUp() override
    {
        robot = test::makeTestRobot();
        const int nF = 201; // 2 s at 100 frames/s
        m.sourceName = "robot.csv";
        m.jointValues.setZero(robot.body->numJoints(), nF);
        for (int f = 0; f < nF; ++f) {
            const double t = f / 100.0;
            const Vector3 waist(0.0, 0.04 * std::sin(3.0 * t), 0.8);
            const double lift = t > 0.8 && t < 1.2 ? 0.05 * std::pow(std::sin(3.14159265358979 * (t - 0.8) / 0.4), 2) : 0.0;
            const Vector3 left(0.0, 0.1, lift);
            const Vector3 right(0.005 * t, -0.1, 0.0);
            m.times.push_back(t);
            m.lines.push_back(f + 2);
            m.rootPositions.push_back(waist);
            m.rootQuaternions.emplace_back(0.0, 0.0, 0.0, 1.0);
            for (int i = 0; i < 3; ++i) {
                m.jointValues(robot.leftLegJoint + i, f) = (left - waist)[i];
                m.jointValues(robot.rightLegJoint + i, f) = (right - waist)[i];
            }
            m.jointValues(robot.armJoint, f) = 0.3 * std::sin(2.0 * t);
        }
        options.feet = {"L_FOOT", "R_FOOT"};
        options.filterTime = 0.0;
    }
    // The foot's world position from the provider's root pose and joint values.
    Vector3 footAfterSeek(const DenseMotionProvider& p, int footLink)
    {
        Body& b = *robot.body;
        b.rootLink()->position = p.rootPosition();
        b.rootLink()->attitude = p.rootAttitude();
        for (int j = 0; j < b.numJoints(); ++j) b.joint(j)->jointValue = p.jointValues()[j];
        b.calcForwardKinematics();
        return b.link(footLink)->position;
    }

    test::TestRobot robot;
    DenseMotion m;
    DenseMotionProviderOptions options;
};

TEST_F(OtherRobot, FeetInContactStayPutWhateverTheWaistShift)
{
    DenseMotionProvider p;
    std::string error;
    ASSERT_TRUE(p.init(robot.body, m, {}, &error, options)) << error;
    ASSERT_EQ(p.feet(), (std::vector<int>{robot.leftFootLink, robot.rightFootLink}));
    const auto left = contactPhases(p.contacts(0));
    ASSERT_EQ(left.size(), 2u);
    // The bump is above 1.5 mm from 0.83 s to 1.17 s.
    EXPECT_NEAR(left[0].last, 83, 2);
    EXPECT_NEAR(left[1].first, 117, 2);
    EXPECT_EQ(contactPhases(p.contacts(1)).size(), 1u);
    EXPECT_NEAR(p.slides()[1].maxSlide, 0.01, 1e-9); // 5 mm/s for 2 s, the touch-down at 0 s
    EXPECT_LT(p.slides()[0].maxSlide, 1e-9); // counted from where it is pinned
    for (double t : {0.3, 0.7, 1.5, 2.0}) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(p.seek(t, robot.waistLink, Vector3(0.03, -0.02, 0.01)));
        EXPECT_LT((footAfterSeek(p, robot.rightFootLink) - Vector3(0.0, -0.1, 0.0)).norm(), 1e-9);
        EXPECT_LT((footAfterSeek(p, robot.leftFootLink) - Vector3(0.0, 0.1, 0.0)).norm(), 1e-9);
        // Single support on the right foot while the left one is up; the ZMP on its sole.
    }
    ASSERT_TRUE(p.seek(1.0));
    EXPECT_EQ(p.baseLinkIndex(), robot.rightFootLink);
    EXPECT_LT((*p.zmp() - Vector3(0.0, -0.1, 0.0)).norm(), 1e-12);
    // In the air the foot follows the recording, not the waist: it differs from the recording
    // by no more than the touch-down offset fading in (the phase begins 1.2 mm above the
    // floor, within the edge tolerance), and by nothing of the 3.6 cm shift.
    ASSERT_TRUE(p.seek(1.0, robot.waistLink, Vector3(0.03, -0.02, 0.0)));
    EXPECT_LT((footAfterSeek(p, robot.leftFootLink) - Vector3(0.0, 0.1, 0.05)).norm(), 1.5e-3);
}

TEST(DenseOptions, OutOfRangeOptionsAreRefused)
{
    std::string error;
    EXPECT_TRUE(checkOptions(DenseMotionProviderOptions(), &error));
    DenseMotionProviderOptions o;
    o.contacts.speedThreshold = 0.0;
    EXPECT_FALSE(checkOptions(o, &error));
    EXPECT_EQ(error, "the contact speed threshold must be finite and above 0 m/s");
    o = DenseMotionProviderOptions();
    o.filterTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(checkOptions(o, &error));
    EXPECT_EQ(error, "the filter time must be finite and at least 0 s");
}

// Refusals of inferred contacts: the feet never near the floor, and both feet up at once.
TEST_F(OtherRobot, NoSupportIsRefused)
{
    DenseMotionProvider p;
    std::string error;
    DenseMotionProviderOptions below = options;
    below.contacts.floorHeight = -1.0;
    EXPECT_FALSE(p.init(robot.body, m, {}, &error, below));
    EXPECT_EQ(error.find("robot.csv:2:1: no contact anywhere: no foot comes within 3 cm of the floor"), 0u) << error;
    for (int f = 90; f <= 110; ++f) {
        for (int i = 0; i < 3; ++i) m.jointValues(robot.rightLegJoint + i, f) = m.jointValues(robot.leftLegJoint + i, f) * (i == 1 ? -1 : 1);
    }
    EXPECT_FALSE(p.init(robot.body, m, {}, &error, options));
    EXPECT_NE(error.find("a flight phase cannot be balanced"), std::string::npos) << error;
    EXPECT_EQ(error.find("robot.csv:9"), 0u) << error;
}

}  // namespace

}  // namespace vlm
