// Frame kinematics and ZMP evaluation: posing the body from the provider frame by frame,
// finite-difference velocities, the ZMP of the whole-body motion and the plain evaluation.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/TestRobot.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "host/EigenUtil.h"
#include "tests/support/EigenAssert.h"

namespace vlm {

namespace {

using A = WaistBalancerTestAccess;
using test::isApprox;

constexpr double rate = 100.0; // [frames/s]
constexpr double dt = 1.0 / rate;

class FrameKinematicsTest : public ::testing::Test {
protected:
    FrameKinematicsTest() : robot(test::makeTestRobot()), provider(robot, 0.0, 2.0) {}

    void start(int endFrame = 200) { A::setUpRun(balancer, robot.body, provider, rate, endFrame); }

    // The joint velocities of the body, in joint order.
    Eigen::VectorXd jointVelocities() const
    {
        Eigen::VectorXd v(robot.body->numJoints());
        for (int j = 0; j < v.size(); ++j) v[j] = robot.body->joint(j)->jointVelocity;
        return v;
    }

    test::TestRobot robot;
    test::TestPoseProvider provider;
    WaistBalancer balancer;
};

// A frame is sought at its own time, limited to the run's begin and end time.
TEST_F(FrameKinematicsTest, SoughtTimeIsLimitedToTheRunsTimeRange)
{
    struct Case {
        double beginTime, endTime; // [s]
        int frame;
        double soughtTime; // [s]
    };
    const Case cases[] = {
        {0.5, 1.0, 10, 0.5},  {0.5, 1.0, 50, 0.5}, {0.5, 1.0, 75, 0.75},
        {0.5, 1.0, 100, 1.0}, {0.5, 1.0, 150, 1.0},
        {1.2, 1.0, 20, 1.2},  {1.2, 1.0, 150, 1.2}, // begin after end: every frame at the begin
    };
    start();
    for (const Case& c : cases) {
        A::beginTime(balancer) = c.beginTime;
        A::endTime(balancer) = c.endTime;
        A::init(balancer, c.frame, Vector3::Zero());
        // frame / rate is the nearest double to the decimal time: compare to 1e-12 s.
        EXPECT_NEAR(provider.lastSeekTime, c.soughtTime, 1e-12) << "frame " << c.frame;
    }
}

// A body held still: no momentum change, the ZMP is the CM's ground projection at the height
// of the desired ZMP, and the error points from there to the desired ZMP, with z 0.
TEST_F(FrameKinematicsTest, StillBodyZmpErrorRunsFromCmProjectionToDesiredZmp)
{
    const Vector3 desired(0.05, -0.03, 0.02);
    provider.desiredZmp = [&](double) { return boost::optional<Vector3>(desired); };
    start();
    A::init(balancer, 0, Vector3::Zero());
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(A::update(balancer, k));
        // Every pose is the same, so velocities and momenta are exactly zero.
        EXPECT_EQ(A::dP(balancer), Vector3::Zero());
        EXPECT_EQ(A::dL(balancer), Vector3::Zero());
        const Vector3 c = A::cm(balancer);
        // mg·cx / mg: a few roundings, 1e-12 m.
        EXPECT_TRUE(isApprox(A::zmp(balancer), Vector3(c.x(), c.y(), desired.z()), 1e-12));
        EXPECT_TRUE(isApprox(A::zmpError(balancer),
                             Vector3(desired.x() - c.x(), desired.y() - c.y(), 0.0), 1e-12));
        EXPECT_EQ(A::zmpError(balancer).z(), 0.0);
        A::advance(balancer);
    }
    // The CM is that of the provider's pose (its own model, posed from the waist): 1e-12 m.
    EXPECT_TRUE(isApprox(A::cm(balancer), provider.nominalCm(0.0), 1e-12));
}

// At the last frame nothing is sought: the result is true (even for a provider whose every
// seek fails) and the velocities of the previous frame are evaluated again.
TEST_F(FrameKinematicsTest, UpdateAtEndFrameSeeksNothingAndKeepsVelocities)
{
    test::setSway(provider);
    start(10);
    A::init(balancer, 8, Vector3::Zero());
    A::update(balancer, 8);
    A::advance(balancer);
    A::update(balancer, 9);
    A::advance(balancer);
    const Eigen::VectorXd qd = jointVelocities();
    const Vector3 v = A::baseLink(balancer)->linearVelocity;
    ASSERT_GT(qd.norm(), 0.0);
    const int seeks = provider.numSeeks;
    provider.seekSucceeds = [](double) { return false; };

    EXPECT_TRUE(A::update(balancer, 10));
    EXPECT_EQ(provider.numSeeks, seeks);
    EXPECT_EQ(jointVelocities(), qd);
    EXPECT_EQ(A::baseLink(balancer)->linearVelocity, v);
    // A frame before the last reports the failed seek.
    EXPECT_FALSE(A::update(balancer, 9));
}

// The velocities are the differences to the next pose over dynamicsTimeStep: a time ratio
// of 2 halves the step, doubling velocities and quadrupling momentum derivatives.
TEST_F(FrameKinematicsTest, DynamicsTimeRatioTwoDoublesVelocities)
{
    test::setSway(provider);
    struct Result {
        Eigen::VectorXd qd;
        Vector3 waistVelocity, dP, dL;
    };
    auto evaluate = [&](double ratio) {
        balancer.setDynamicsTimeRatio(ratio);
        start();
        A::init(balancer, 40, Vector3::Zero());
        A::update(balancer, 40);
        A::advance(balancer);
        A::update(balancer, 41);
        return Result{jointVelocities(), robot.waist()->linearVelocity, A::dP(balancer),
                      A::dL(balancer)};
    };
    const Result r1 = evaluate(1.0);
    const Result r2 = evaluate(2.0);
    EXPECT_DOUBLE_EQ(A::dynamicsTimeStep(balancer), 0.5 * dt);

    // The joint velocity of frame 41 is the exact pose difference over the step
    // (differences of positions near 1 m: 1e-12 m/s after dividing by 0.01 s).
    const double q41 = provider.armAngle(0.41), q42 = provider.armAngle(0.42);
    EXPECT_NEAR(r1.qd[robot.armJoint], (q42 - q41) / dt, 1e-12);
    ASSERT_GT(r1.waistVelocity.norm(), 1e-3);
    // Same poses, half the step: relative 1e-12.
    EXPECT_TRUE(isApprox(r2.qd, 2.0 * r1.qd, 1e-12 * r1.qd.norm()));
    EXPECT_TRUE(isApprox(r2.waistVelocity, 2.0 * r1.waistVelocity, 1e-12));
    EXPECT_TRUE(isApprox(r2.dP, 4.0 * r1.dP, 1e-10 * r1.dP.norm()));
    EXPECT_TRUE(isApprox(r2.dL, 4.0 * r1.dL, 1e-10 * r1.dL.norm()));
}

// A provider that changes its base link between two frames: the traversal is re-rooted at
// the new base link before velocities are taken. The new base link's velocity runs from the
// position that the last forward kinematics gave it (the evaluation of the previous frame)
// to the one the provider reports for the next frame.
TEST_F(FrameKinematicsTest, BaseLinkChangeReRootsTheWalkBeforeVelocities)
{
    struct Case {
        const char* name;
        double landingTime; // [s] the left foot comes down until then, then stands
    };
    const Case cases[] = {{"landed before the switch", 0.05}, {"still moving", 1.0}};
    test::setSway(provider);
    const int right = robot.rightFootLink, left = robot.leftFootLink;
    // The right foot supports up to frame 10, the left one from frame 11.
    provider.baseLinkAt = [=](double t) { return t < 0.105 ? right : left; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double landing = c.landingTime;
        provider.leftFootAt = [=](double t) {
            const double s = std::min(t, landing);
            return Vector3(0.2 * s, 0.1, 0.3 - s);
        };
        start();
        A::init(balancer, 8, Vector3::Zero());
        for (int k = 8; k < 10; ++k) {
            A::update(balancer, k);
            A::advance(balancer);
        }
        ASSERT_EQ(A::baseLink(balancer), robot.rightFoot());
        // The left foot is a fixed link the frame evaluation leaves for who reads it.
        A::fkTraverse(balancer).updateDeferredLink(robot.leftFoot());
        const Vector3 leftBefore = robot.leftFoot()->position;

        A::update(balancer, 10); // seeks frame 11, where the left foot supports
        EXPECT_EQ(A::baseLink(balancer), robot.leftFoot());
        // Positions near 1 m to 1e-12 m, divided by 0.01 s: 1e-9 m/s.
        EXPECT_TRUE(isApprox(robot.leftFoot()->linearVelocity,
                             Vector3((provider.leftFootAt(0.11) - leftBefore) / dt), 1e-9));
        if (landing < 0.09) {
            // A foot at rest: forward kinematics from it gives every other link its finite
            // difference; the waist moves as the provider moves it, the right foot stands.
            EXPECT_TRUE(isApprox(robot.leftFoot()->linearVelocity, Vector3::Zero(), 1e-9));
            const Vector3 waistVelocity =
                (provider.nominalWaist(0.11) - provider.nominalWaist(0.10)) / dt;
            EXPECT_TRUE(isApprox(robot.waist()->linearVelocity, waistVelocity, 1e-9));
            EXPECT_TRUE(isApprox(robot.rightFoot()->linearVelocity, Vector3::Zero(), 1e-9));
        }
        A::advance(balancer);
        EXPECT_EQ(robot.leftFoot()->position, provider.leftFootAt(0.11));
    }
}

// A provider that turns its foot by R·Rz(φ) between frame 0 and frame 1.
class TurningFootProvider : public test::TestPoseProvider {
public:
    TurningFootProvider(const test::TestRobot& robot, const Matrix3& R0, double phi)
        : TestPoseProvider(robot, 0.0, 1.0), R0_(R0), phi_(phi) {}
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override
    {
        TestPoseProvider::getBaseLinkPosition(p, R);
        R = time() < 0.005 ? R0_ : Matrix3(R0_ * rotFromAxisAngle(Vector3::UnitZ(), phi_));
        return true;
    }

private:
    Matrix3 R0_;
    double phi_;
};

// The base link's angular velocity is omegaFromRot(Rᵀ·R') / dt: a turn R → R·Rz(φ) gives
// (0, 0, φ/dt) whatever R is.
TEST_F(FrameKinematicsTest, BaseLinkTurnAboutItsOwnZGivesZRate)
{
    const double pi = 3.14159265358979323846;
    const double phi = 0.02; // [rad]
    const Matrix3 quarterTurnAboutX = rotFromAxisAngle(Vector3::UnitX(), 0.5 * pi);
    const Matrix3 attitudes[] = {Matrix3::Identity(), quarterTurnAboutX, rotFromRpy(0.3, -0.2, 1.0)};
    for (const Matrix3& R0 : attitudes) {
        TurningFootProvider turning(robot, R0, phi);
        A::setUpRun(balancer, robot.body, turning, rate, 10);
        A::init(balancer, 0, Vector3::Zero());
        A::update(balancer, 0);
        // omegaFromRot is accurate to machine precision; / 0.01 s: 1e-12 rad/s.
        const Vector3 w = robot.rightFoot()->angularVelocity;
        EXPECT_TRUE(isApprox(w, Vector3(0.0, 0.0, phi / dt), 1e-12));
        if (&R0 == &attitudes[1]) {
            // The world-frame rate of this turn would be (0, −φ/dt, 0): not what is set.
            EXPECT_FALSE(isApprox(w, Vector3(0.0, -phi / dt, 0.0), 1e-3));
        }
    }
}

// The plain evaluation records minus the waist's horizontal position as the frame's offset,
// takes the desired ZMP (one frame ahead, z included) as the error and computes no momentum.
TEST_F(FrameKinematicsTest, PlainEvaluationRecordsMinusTheWaistAndTheDesiredZmp)
{
    test::setSway(provider);
    provider.desiredZmp = [](double t) { return boost::optional<Vector3>(Vector3(t, 0.1 * t, 0.1)); };
    start();
    std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
    const Vector3 initOffset(0.01, -0.02, 0.3);
    offsets[20] = Vector3(5.0, 5.0, 5.0); // overwritten whatever it held
    A::plainPassPending(balancer) = true;
    A::prevP(balancer) = Vector3(1, 2, 3);
    A::prevL(balancer) = Vector3(4, 5, 6);
    A::dP(balancer) = Vector3(7, 8, 9);
    A::dL(balancer) = Vector3(10, 11, 12);
    A::zmp(balancer) = Vector3(13, 14, 15);

    A::init(balancer, 20, initOffset);
    A::update(balancer, 20);
    // Pose 20 was sought with initOffset: its waist is nominal + initOffset.
    const Vector3 w = provider.nominalWaist(0.2) + initOffset;
    EXPECT_TRUE(isApprox(offsets[20], Vector3(-w.x(), -w.y(), 0.0), 1e-12));
    EXPECT_TRUE(isApprox(A::zmpError(balancer), Vector3(0.21, 0.021, 0.1), 1e-12));
    EXPECT_EQ(A::prevP(balancer), Vector3(1, 2, 3));
    EXPECT_EQ(A::prevL(balancer), Vector3(4, 5, 6));
    EXPECT_EQ(A::dP(balancer), Vector3(7, 8, 9));
    EXPECT_EQ(A::dL(balancer), Vector3(10, 11, 12));
    EXPECT_EQ(A::zmp(balancer), Vector3(13, 14, 15));
}

// A frame without a desired ZMP is never read: the evaluation keeps the last value it had
// and marks the run as failed.
TEST_F(FrameKinematicsTest, MissingDesiredZmpIsNotReadAndMarksTheRun)
{
    for (bool plain : {false, true}) {
        provider.desiredZmp = [](double t) {
            return t < 0.045 ? boost::optional<Vector3>(Vector3(t, 0.0, 0.0)) : boost::none;
        };
        start();
        A::plainPassPending(balancer) = plain;
        A::init(balancer, 3, Vector3::Zero());
        A::update(balancer, 3);
        A::advance(balancer);
        EXPECT_FALSE(A::isDesiredZmpMissing(balancer));
        A::update(balancer, 4); // the provider is now at frame 5, without a desired ZMP
        EXPECT_TRUE(A::isDesiredZmpMissing(balancer)) << "plain " << plain;
        EXPECT_NEAR(A::desiredZmp(balancer).x(), 0.04, 1e-15) << "plain " << plain;
        EXPECT_TRUE(A::zmpError(balancer).allFinite());
    }
}

// A provider that gives fewer joint entries than the body has joints, or leaves some joints
// free: the missing entries count as absent (0 when placing the body, no velocity, value kept
// when advancing).
TEST_F(FrameKinematicsTest, MissingJointEntriesCountAsAbsent)
{
    struct Case {
        int numEntries; // negative: all
        std::vector<int> free;
    };
    const Case cases[] = {{3, {}}, {0, {}}, {-1, {robot.armJoint, robot.leftLegJoint + 1}}};
    test::setSway(provider);
    for (const Case& c : cases) {
        provider.numJointEntries = c.numEntries;
        provider.freeJoints = c.free;
        auto absent = [&](int j) {
            if (c.numEntries >= 0 && j >= c.numEntries) return true;
            return std::find(c.free.begin(), c.free.end(), j) != c.free.end();
        };
        start();
        A::init(balancer, 30, Vector3::Zero());
        for (int j = 0; j < robot.body->numJoints(); ++j) {
            if (absent(j)) {
                EXPECT_EQ(robot.body->joint(j)->jointValue, 0.0) << j;
            }
        }
        for (int j = 0; j < robot.body->numJoints(); ++j) {
            if (absent(j)) robot.body->joint(j)->jointValue = 0.25;
        }
        A::update(balancer, 30);
        A::advance(balancer);
        A::update(balancer, 31);
        for (int j = 0; j < robot.body->numJoints(); ++j) {
            Link* joint = robot.body->joint(j);
            if (absent(j)) {
                EXPECT_EQ(joint->jointVelocity, 0.0) << j;
                EXPECT_EQ(joint->jointValue, 0.25) << j;
            }
        }
        // The sway moves the waist sideways: a given right leg y joint has a velocity.
        if (!absent(robot.rightLegJoint + 1)) {
            EXPECT_NE(robot.body->joint(robot.rightLegJoint + 1)->jointVelocity, 0.0);
        }
        EXPECT_TRUE(A::zmp(balancer).allFinite());
    }
}

// Without vertical support (no gravity, free fall, a pull from below) or with a ZMP that is
// not finite, the frame asks for no correction: its ZMP is the desired one, the error 0.
TEST_F(FrameKinematicsTest, NoVerticalSupportGivesNoCorrection)
{
    struct Case {
        const char* name;
        double gravity;      // [m/s²]
        double dPzPerMg;     // dP.z as a multiple of mg (the still body has P = 0)
        double prevLy;       // previous angular momentum about y
        bool supported;
    };
    const Case cases[] = {
        {"no gravity", 0.0, 0.0, 0.0, false},
        {"negative gravity", -9.8, 0.0, 0.0, false},
        {"free fall", 9.8, -1.0, 0.0, false},
        {"below the limit", 9.8, -(1.0 - 0.5e-6), 0.0, false},
        {"pulled down", 9.8, -2.0, 0.0, false},
        {"infinite ZMP", 9.8, 0.0, 1e308, false},
        {"just supported", 9.8, -(1.0 - 2e-6), 0.0, true},
        {"normal", 9.8, 0.0, 0.0, true},
    };
    const Vector3 desired(0.05, -0.03, 0.0);
    provider.desiredZmp = [&](double) { return boost::optional<Vector3>(desired); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        balancer.setGravity(c.gravity);
        start();
        A::init(balancer, 0, Vector3::Zero());
        const double mg = A::mg(balancer);
        // dP = (P − prevP) / dt with P = 0.
        A::prevP(balancer) = Vector3(0.0, 0.0, -c.dPzPerMg * (mg == 0.0 ? 1.0 : mg) * dt);
        A::prevL(balancer) = Vector3(0.0, c.prevLy, 0.0);
        A::calcZmp(balancer, 0);
        EXPECT_TRUE(A::zmp(balancer).allFinite());
        EXPECT_TRUE(A::zmpError(balancer).allFinite());
        if (c.supported) {
            EXPECT_GT(A::zmpError(balancer).head<2>().norm(), 1e-3);
        } else {
            EXPECT_EQ(A::zmpError(balancer), Vector3::Zero());
            EXPECT_EQ(A::zmp(balancer), desired);
        }
    }
}

// A base link index outside the body counts as fixing no link: at initialisation the root
// link goes to the origin with identity attitude; during updates the base link stays.
TEST_F(FrameKinematicsTest, BaseLinkIndexOutsideTheBodyFixesNoLink)
{
    const int indices[] = {-1, robot.body->numLinks(), 99};
    for (int index : indices) {
        provider.baseLinkAt = [=](double) { return index; };
        start();
        A::init(balancer, 5, Vector3::Zero());
        EXPECT_EQ(A::baseLink(balancer), robot.waist()) << index;
        EXPECT_EQ(robot.waist()->position, Vector3::Zero());
        EXPECT_EQ(robot.waist()->attitude, Matrix3::Identity());
    }
    const int right = robot.rightFootLink;
    for (int index : indices) {
        provider.baseLinkAt = [=](double t) { return t < 0.055 ? right : index; };
        start();
        A::init(balancer, 5, Vector3::Zero());
        A::update(balancer, 5);
        EXPECT_EQ(A::baseLink(balancer), robot.rightFoot()) << index;
    }
}

}  // namespace
}  // namespace vlm
