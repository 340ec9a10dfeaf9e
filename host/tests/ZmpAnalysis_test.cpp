// The ZMP recomputed from a written motion: against a closed form for a spinning, accelerating
// box, against the body's own momentum differentiated in time, and the exactness of the
// three-frame stencil on motions it differentiates without error. The same evaluator is
// checked against a second engine's inverse dynamics in physics/tests.
#include <cmath>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "host/ZmpAnalysis.h"
#include "tests/support/TestBodies.h"
#include "tests/support/EigenAssert.h"

namespace vlm {
namespace {

using test::isApprox;

constexpr double kGravity = 9.8;

// Samples the smooth motion of TestBodies.h at `rate` into a motion of `n` frames.
BodyMotion sampleMotion(Body& body, double rate, int n)
{
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, body.numJoints(), 1);
    for (int f = 0; f < n; ++f) {
        test::setMotionState(body, f / rate);
        for (int j = 0; j < body.numJoints(); ++j) motion.jointValueSeq().at(f, j) = body.joint(j)->jointValue;
        Affine3& T = motion.linkPositionSeq().at(f, 0);
        T.linear() = body.rootLink()->attitude;
        T.translation() = body.rootLink()->position;
    }
    return motion;
}

// A one-link box of mass M [kg] with its CM at the link's origin and principal inertias
// `inertia` [kg·m²] along the link's axes.
BodyPtr makeBox(double M, const Vector3& inertia)
{
    BodyBuilder b("box");
    b.addLink("box", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), M, Vector3::Zero(),
              inertia.asDiagonal().toDenseMatrix());
    return b.build();
}

// A motion of n frames at `rate` [frames/s] of a body without joints, its root at pose(t, T)
// at time t [s].
template <class Pose>
BodyMotion rootMotion(double rate, int n, Pose pose)
{
    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(n, 0, 1);
    for (int f = 0; f < n; ++f) pose(f / rate, motion.linkPositionSeq().at(f, 0));
    return motion;
}

// A box of mass M turning at a constant rate w about the world z axis, its principal axes
// tilted by θ about x, while its CM moves with a constant acceleration a. Closed form: the
// spin needs the gyroscopic moment ω × I·ω = K·(−cos wt, −sin wt, 0) with
// K = w²·(Iy − Iz)·sin θ·cos θ, so at height 0
//   zmp.x = cx − cz·ax/(g + az) + K·sin(wt)/(M·(g + az)),
//   zmp.y = cy − cz·ay/(g + az) − K·cos(wt)/(M·(g + az)).
TEST(ZmpAnalysisTest, SpinningAcceleratingBoxMatchesTheClosedForm)
{
    const double M = 10.0, Ix = 0.3, Iy = 0.8, Iz = 0.3, theta = M_PI / 4.0, w = 10.0;
    const Vector3 p0(0.1, -0.05, 0.8), v0(0.4, -0.2, 0.1), a(1.5, -0.8, 0.6);
    BodyPtr body = makeBox(M, Vector3(Ix, Iy, Iz));
    ASSERT_TRUE(body);

    const double rate = 100.0;
    const int n = 80;
    const BodyMotion motion = rootMotion(rate, n, [&](double t, Affine3& T) {
        T.linear() = rotFromAxisAngle(Vector3::UnitZ(), w * t) * rotFromAxisAngle(Vector3::UnitX(), theta);
        T.translation() = p0 + v0 * t + 0.5 * a * t * t;
    });
    const MotionZmp z = calcMotionZmp(*body, motion, 0, n - 1, kGravity, 0.0);
    ASSERT_EQ(static_cast<int>(z.zmp.size()), n);
    const double K = w * w * (Iy - Iz) * std::sin(theta) * std::cos(theta);
    const double fz = M * (kGravity + a.z());
    for (int f = 0; f < n; ++f) {
        const double t = f / rate;
        const Vector3 c = p0 + v0 * t + 0.5 * a * t * t;
        const Vector3 expected(c.x() - c.z() * a.x() / (kGravity + a.z()) + K * std::sin(w * t) / fz,
                               c.y() - c.z() * a.y() / (kGravity + a.z()) - K * std::cos(w * t) / fz,
                               0.0);
        // Positions near 1 m differenced twice over h = 0.01 s: rounding of 1e-16 m grows to
        // ~1e-12 m/s², far below this 1e-9 m. A stencil over f±2 frames is off by ~0.4 mm here
        // (its momentum difference of the sinusoidal spin loses (wh)²/6 of it).
        EXPECT_TRUE(isApprox(z.zmp[f], expected, 1e-9)) << "frame " << f;
        EXPECT_NEAR(z.force[f], fz, 1e-7) << "frame " << f;
    }
}

// A box that sways x(t) = A·sin(ωt + φ) and pitches θ(t) = B·sin(νt + ψ) about its principal y
// axis from the first frame to the last, in mid-motion at both ends: closed form
//   zmp.x = x − (cz·ẍ + Iy·θ̈ / M) / g.
// Inside, the centred second difference is off by h²·x⁗/12; at the ends the one-sided one of
// second order by 11·h²·x⁗/12 at most, so a motion at twice the frame rate is four times closer
// there (the interior neighbour's stencil alone, of first order, was off by h·x⃛: 10 mm here).
TEST(ZmpAnalysisTest, EndFramesOfAMovingMotionAreOfSecondOrder)
{
    const double M = 12.0, Iy = 0.6, cz = 0.8;
    const double A = 0.05, w = 2.0 * M_PI, phi = 0.7, B = 0.3, nu = 3.0 * M_PI, psi = -0.4;
    BodyPtr body = makeBox(M, Vector3(0.4, Iy, 0.3));
    ASSERT_TRUE(body);
    // The largest fourth derivatives of the two terms, as ZMP [m] per s⁴ of h²: the bound's scale.
    const double scale = (cz * A * std::pow(w, 4) + Iy / M * B * std::pow(nu, 4)) / kGravity;
    double endError[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        const double rate = 100.0 * (k + 1), h = 1.0 / rate;
        const int n = static_cast<int>(std::lround(1.3 * rate)) + 1;
        const BodyMotion motion = rootMotion(rate, n, [&](double t, Affine3& T) {
            T.linear() = rotFromAxisAngle(Vector3::UnitY(), B * std::sin(nu * t + psi));
            T.translation() = Vector3(A * std::sin(w * t + phi), 0.0, cz);
        });
        const MotionZmp z = calcMotionZmp(*body, motion, 0, n - 1, kGravity, 0.0);
        ASSERT_EQ(static_cast<int>(z.zmp.size()), n);
        for (int f = 0; f < n; ++f) {
            const double t = f / rate;
            const double ddx = -A * w * w * std::sin(w * t + phi);
            const double ddth = -B * nu * nu * std::sin(nu * t + psi);
            const double expected = A * std::sin(w * t + phi) - (cz * ddx + Iy * ddth / M) / kGravity;
            const double e = std::fabs(z.zmp[f].x() - expected);
            const bool end = f == 0 || f == n - 1;
            // The truncation bounds above, 1 % over for the terms of higher order.
            EXPECT_LT(e, 1.01 * (end ? 11.0 / 12.0 : 1.0 / 12.0) * h * h * scale) << rate << " frames/s, frame " << f;
            if (end) endError[k] = std::max(endError[k], e);
        }
    }
    EXPECT_LT(endError[1], endError[0] / 3.0);
}

// The momentum derivative from link accelerations equals the time derivative of the body's
// momentum (Body::calcTotalMomentum, a separate sum over link velocities), differentiated
// across a time step of 1e-5 s on a branching body with every joint type.
TEST(ZmpAnalysisTest, MomentumDerivativeIsTheDerivativeOfTheMomentum)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    for (const double t : {0.0, 0.37, 1.2}) {
        const double dt = 1e-5;
        Vector3 Pm, Lm, Pp, Lp, dP, dL;
        test::setMotionState(*body, t - dt);
        body->calcForwardKinematics(true, false);
        body->calcTotalMomentum(Pm, Lm);
        test::setMotionState(*body, t + dt);
        body->calcForwardKinematics(true, false);
        body->calcTotalMomentum(Pp, Lp);
        test::setMotionState(*body, t);
        body->calcForwardKinematics(true, true);
        calcMomentumDerivative(*body, dP, dL);
        // Central difference: truncation ~dt²·(third derivative) < 1e-8, rounding of momenta
        // ~1e-15 over 2e-5 s ~1e-10; 1e-6 leaves room for both.
        EXPECT_TRUE(isApprox(dP, (Pp - Pm) / (2.0 * dt), 1e-6)) << "t = " << t;
        EXPECT_TRUE(isApprox(dL, (Lp - Lm) / (2.0 * dt), 1e-6)) << "t = " << t;
    }
}

// Joint values, the root position and the root's turning angle (about a fixed axis) are
// quadratic in time in this motion, so the three-frame stencil recovers the true velocities
// and accelerations at every frame, the two ends included: the recomputed ZMP equals the ZMP
// of the exact state. A five-frame stencil (differences of momentum) would not: the momentum
// of the articulated body is not quadratic in time.
TEST(ZmpAnalysisTest, CompactStencilIsExactForQuadraticJointAndRootMotion)
{
    BodyPtr body = test::makeBranchingBody();
    ASSERT_TRUE(body);
    const double rate = 50.0, zd = 0.02;
    const int n = 40;
    const BodyMotion motion = sampleMotion(*body, rate, n);
    const MotionZmp z = calcMotionZmp(*body, motion, 0, n - 1, kGravity, zd);
    ASSERT_EQ(static_cast<int>(z.zmp.size()), n);
    const double mg = body->totalMass() * kGravity;
    for (int f = 0; f < n; ++f) {
        test::setMotionState(*body, f / rate);
        body->calcForwardKinematics(true, true);
        Vector3 dP, dL;
        calcMomentumDerivative(*body, dP, dL);
        const Vector3 c = body->calcCM();
        const double fz = mg + dP.z();
        const Vector3 expected((mg * c.x() + zd * dP.x() - dL.y()) / fz,
                               (mg * c.y() + zd * dP.y() + dL.x()) / fz, zd);
        // Second differences at 50 frames/s of values near 1: rounding ~1e-16·2500 per m/s²,
        // over a moment arm of ~1 m and a vertical force of ~300 N: far below 1e-9 m.
        EXPECT_TRUE(isApprox(z.zmp[f], expected, 1e-9)) << "frame " << f;
        EXPECT_TRUE(isApprox(z.cm[f], c, 1e-12)) << "frame " << f;
    }
}

// A motion written over part of its frames: the stencil restricted to frames 5 … 30 never reads
// the frames outside (garbage here) and stays exact at both ends of the range.
TEST(ZmpAnalysisTest, StateFromPartOfAMotionReadsOnlyThatPart)
{
    BodyPtr body = test::makeBranchingBody();
    const double rate = 50.0;
    BodyMotion motion = sampleMotion(*body, rate, 40);
    for (const int f : {0, 4, 31, 39}) {
        motion.linkPositionSeq().at(f, 0).translation() = Vector3(1e3, -1e3, 1e3);
        for (int j = 0; j < body->numJoints(); ++j) motion.jointValueSeq().at(f, j) = 1e3;
    }
    for (const int f : {5, 6, 17, 29, 30}) {
        setMotionFrameState(*body, motion, f, 5, 30);
        Vector3 dP, dL, dPe, dLe;
        calcMomentumDerivative(*body, dP, dL);
        test::setMotionState(*body, f / rate);
        body->calcForwardKinematics(true, true);
        calcMomentumDerivative(*body, dPe, dLe);
        // As in the quadratic motion above: exact up to rounding.
        EXPECT_TRUE(isApprox(dP, dPe, 1e-8)) << "frame " << f;
        EXPECT_TRUE(isApprox(dL, dLe, 1e-8)) << "frame " << f;
    }
}

TEST(ZmpAnalysisTest, RangesAreClippedAndShortMotionsHaveNoAcceleration)
{
    BodyPtr body = test::makeBranchingBody();
    const BodyMotion motion = sampleMotion(*body, 100.0, 10);
    const MotionZmp clipped = calcMotionZmp(*body, motion, -5, 50);
    EXPECT_EQ(clipped.firstFrame, 0);
    EXPECT_EQ(clipped.zmp.size(), 10u);
    EXPECT_TRUE(calcMotionZmp(*body, motion, 6, 5).zmp.empty());

    // Two frames: velocities from their difference, no acceleration, so the vertical force is
    // the weight (up to the centripetal terms of the turning links).
    const BodyMotion two = sampleMotion(*body, 100.0, 2);
    const MotionZmp z = calcMotionZmp(*body, two, 0, 1);
    ASSERT_EQ(z.zmp.size(), 2u);
    EXPECT_NEAR(z.force[0], body->totalMass() * kGravity, 0.05 * body->totalMass() * kGravity);
    const BodyMotion one = sampleMotion(*body, 100.0, 1);
    EXPECT_TRUE(calcMotionZmp(*body, one, 0, 0).zmp.empty());
}

// Support polygon margin: a table of points against a 0.2 m × 0.1 m rectangle (given with a
// repeated and an inner point, which the hull drops) and against degenerate hulls.
TEST(ZmpAnalysisTest, ThreadsGiveTheSameNumbersAsOneThread)
{
    // Long enough for several shares on each of four threads; every frame's numbers must be
    // those of one thread exactly, and the body is left at the last frame as on one thread.
    BodyPtr one = test::makeBranchingBody();
    BodyPtr many = test::makeBranchingBody();
    const double rate = 1000.0;
    const BodyMotion motion = sampleMotion(*one, rate, 3 * 8192 + 7);
    const int last = motion.numFrames() - 1;
    const MotionZmp a = calcMotionZmp(*one, motion, 1, last, kGravity, 0.02, 1);
    const MotionZmp b = calcMotionZmp(*many, motion, 1, last, kGravity, 0.02, 4);
    ASSERT_EQ(a.zmp.size(), static_cast<std::size_t>(last));
    ASSERT_EQ(b.zmp.size(), a.zmp.size());
    EXPECT_EQ(b.firstFrame, a.firstFrame);
    for (std::size_t i = 0; i < a.zmp.size(); ++i) {
        ASSERT_EQ(a.zmp[i], b.zmp[i]) << "frame " << a.firstFrame + static_cast<int>(i);
        ASSERT_EQ(a.cm[i], b.cm[i]);
        ASSERT_EQ(a.force[i], b.force[i]);
    }
    for (int k = 0; k < one->numLinks(); ++k) {
        EXPECT_EQ(one->link(k)->position, many->link(k)->position);
        EXPECT_EQ(one->link(k)->linearAcceleration, many->link(k)->linearAcceleration);
    }
}

TEST(ZmpAnalysisTest, SignedDistanceToSupportHull)
{
    const Vector3 rect[] = {{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}, {0.2, 0.1, 0.0}, {0.0, 0.1, 0.0},
                            {0.2, 0.1, 0.0}, {0.1, 0.05, 0.3}};
    struct Case { Vector3 p; double expected; };
    const Case cases[] = {
        {{0.1, 0.05, 0.0}, 0.05},   // centre: half the width
        {{0.19, 0.05, 0.0}, 0.01},  // near the front edge
        {{0.25, 0.05, 0.0}, -0.05}, // ahead of the front edge
        {{0.23, 0.14, 0.0}, -0.05}, // off a corner: 0.03, 0.04 → 0.05
        {{0.0, 0.02, 0.0}, 0.0},    // on the edge
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(signedDistanceToSupportHull(c.p, rect, 6), c.expected, 1e-12) << c.p.transpose();
    }
    const Vector3 line[] = {{0.0, 0.0, 0.0}, {0.2, 0.0, 0.0}};
    EXPECT_NEAR(signedDistanceToSupportHull(Vector3(0.1, 0.03, 0.0), line, 2), -0.03, 1e-12);
    EXPECT_NEAR(signedDistanceToSupportHull(Vector3(0.0, 0.04, 0.0), line, 1), -0.04, 1e-12);
    EXPECT_TRUE(std::isinf(signedDistanceToSupportHull(Vector3::Zero(), line, 0)));
}

}  // namespace
}  // namespace vlm
