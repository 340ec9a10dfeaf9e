// One filter iteration: the tridiagonal solve, the boundary conditions, the length limit of
// the accumulated offsets and the iteration's refusals.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <Eigen/Dense>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/TestRobot.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "tests/support/EigenAssert.h"

namespace vlm {

namespace {

using A = WaistBalancerTestAccess;
using Row = WaistBalancer::TridiagonalRow;
using test::isApprox;

// Solves rows with the balancer's solver; the x and y solutions as two columns.
Eigen::MatrixX2d solve(const std::vector<Row>& rows, bool* ok = nullptr)
{
    const int n = static_cast<int>(rows.size());
    std::vector<double> F(n, 0.0);
    std::vector<Vector3> Y(n, Vector3::Zero());
    const bool solved = WaistBalancer::solveTridiagonal(rows, n, F, Y);
    if (ok) *ok = solved;
    Eigen::MatrixX2d x(n, 2);
    for (int i = 0; i < n; ++i) {
        x(i, 0) = Y[i].x();
        x(i, 1) = Y[i].y();
        EXPECT_EQ(Y[i].z(), 0.0) << "z is never solved";
    }
    return x;
}

// The same system as a dense matrix solved by LU with pivoting.
Eigen::MatrixX2d solveDense(const std::vector<Row>& rows)
{
    const int n = static_cast<int>(rows.size());
    Eigen::MatrixXd M = Eigen::MatrixXd::Zero(n, n);
    Eigen::MatrixX2d d(n, 2);
    for (int i = 0; i < n; ++i) {
        M(i, i) = rows[i].diagonal;
        if (i > 0) M(i, i - 1) = rows[i].offDiagonal;
        if (i + 1 < n) M(i, i + 1) = rows[i].offDiagonal;
        d(i, 0) = rows[i].rhs.x();
        d(i, 1) = rows[i].rhs.y();
    }
    return M.partialPivLu().solve(d);
}

// Rows of the filter's form for CM heights z_i [m] and c = g·dt²: a = −z, b = 2z + c.
std::vector<Row> filterRows(const std::vector<double>& z, double c, const Vector3& error,
                            bool zeroVelocity)
{
    std::vector<Row> rows;
    for (double h : z) rows.push_back({-h, 2.0 * h + c, c * error});
    if (zeroVelocity) {
        rows.front().diagonal += rows.front().offDiagonal;
        rows.back().diagonal += rows.back().offDiagonal;
    }
    return rows;
}

// Three and four rows with a = −1, b = 3 and right-hand side e: the corrections for both
// boundary conditions (for the zero-velocity one the end diagonals are 3 − 1 = 2).
TEST(TridiagonalSolveTest, SmallExamples)
{
    struct Case {
        int n;
        bool zeroVelocity;
        std::vector<double> multiples; // solution / e
    };
    const Case cases[] = {
        {3, false, {4.0 / 7, 5.0 / 7, 4.0 / 7}},
        {3, true, {1, 1, 1}},
        {4, false, {3.0 / 5, 4.0 / 5, 4.0 / 5, 3.0 / 5}},
        {4, true, {1, 1, 1, 1}},
    };
    const double ex = 0.7, ey = -0.25; // [m]
    for (const Case& c : cases) {
        std::vector<Row> rows(c.n, Row{-1.0, 3.0, Vector3(ex, ey, 5.0)});
        if (c.zeroVelocity) rows.front().diagonal = rows.back().diagonal = 2.0;
        bool ok = false;
        const Eigen::MatrixX2d x = solve(rows, &ok);
        EXPECT_TRUE(ok);
        for (int i = 0; i < c.n; ++i) {
            // A handful of operations on numbers near 1: 1e-15.
            EXPECT_NEAR(x(i, 0), c.multiples[i] * ex, 1e-15) << "n " << c.n << " row " << i;
            EXPECT_NEAR(x(i, 1), c.multiples[i] * ey, 1e-15) << "n " << c.n << " row " << i;
        }
    }
}

// Random diagonally dominant systems agree with a dense LU solve, and reversing the order
// of the rows reverses the solution.
TEST(TridiagonalSolveTest, AgreesWithDenseSolveAndIsSymmetricUnderReversal)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> height(0.3, 1.2), margin(1e-3, 0.5), rhs(-0.05, 0.05);
    for (int n : {3, 4, 10, 57, 300}) {
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i) {
            const double a = -height(rng);
            rows.push_back({a, 2.0 * std::abs(a) + margin(rng), Vector3(rhs(rng), rhs(rng), rhs(rng))});
        }
        const Eigen::MatrixX2d x = solve(rows);
        const Eigen::MatrixX2d dense = solveDense(rows);
        // The condition number stays below about 4·1.2 / 1e-3 ≈ 5e3: 1e-10 relative.
        const double scale = dense.cwiseAbs().maxCoeff();
        EXPECT_TRUE(isApprox(x, dense, 1e-10 * scale)) << "n " << n;

        std::vector<Row> reversed(rows.rbegin(), rows.rend());
        const Eigen::MatrixX2d xr = solve(reversed);
        EXPECT_TRUE(isApprox(Eigen::MatrixX2d(xr.colwise().reverse()), x, 1e-10 * scale)) << "n " << n;
    }
}

// Under the zero-velocity boundary a ZMP error e that is the same at every frame gives the
// correction e at every frame, whatever the CM heights.
TEST(TridiagonalSolveTest, ZeroVelocityBoundaryPassesAConstantErrorThrough)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> height(0.2, 1.5);
    const Vector3 e(0.03, -0.02, 0.0);
    const double c = 9.8 * 1e-4; // g·dt² at 100 frames/s
    for (int n : {3, 8, 200}) {
        std::vector<double> z(n);
        for (double& h : z) h = height(rng);
        const Eigen::MatrixX2d x = solve(filterRows(z, c, e, true));
        for (int i = 0; i < n; ++i) {
            // Elimination with factors below 1 in size: 1e-12 m.
            EXPECT_NEAR(x(i, 0), e.x(), 1e-12);
            EXPECT_NEAR(x(i, 1), e.y(), 1e-12);
        }
    }
}

// A system without a finite solution is reported.
TEST(TridiagonalSolveTest, SingularSystemIsReported)
{
    bool ok = true;
    solve(std::vector<Row>(4, Row{0.0, 0.0, Vector3(1.0, 1.0, 0.0)}), &ok);
    EXPECT_FALSE(ok);
    // Zero-velocity rows without the point mass term (c = 0) sum to zero: singular.
    solve(filterRows({0.8, 0.8, 0.8, 0.8}, 0.0, Vector3::Zero(), true), &ok);
    EXPECT_FALSE(ok);
}

constexpr double rate = 100.0; // [frames/s]

class FilterIterationTest : public ::testing::Test {
protected:
    FilterIterationTest() : robot(test::makeTestRobot()), provider(robot, 0.0, 1.0) {}

    void start(int filterBeginFrame = 0, int endFrame = 30)
    {
        A::setUpRun(balancer, robot.body, provider, rate, endFrame, filterBeginFrame);
    }

    test::TestRobot robot;
    test::TestPoseProvider provider;
    WaistBalancer balancer;
};

// A body held still with its desired ZMP a constant vector e away from the CM: under the
// zero-velocity boundary one iteration moves the CM by e at every filtered frame, so that it
// stands over the desired ZMP, and leaves the frames before the filter alone. The legs keep
// the feet where they are, so the CM moves by a share r < 1 of the waist's shift along each
// axis (the test robot's prismatic legs make it the same at any shift): the waist moves by
// e / r, not by e as a point mass riding on the waist would need.
TEST_F(FilterIterationTest, ConstantErrorUnderZeroVelocityBoundaryPutsTheCmOverTheDesiredZmp)
{
    const Vector3 e(0.02, -0.015, 0.0);
    provider.desiredZmp = [&](double t) {
        const Vector3 c = provider.nominalCm(t);
        return boost::optional<Vector3>(Vector3(c.x(), c.y(), 0.0) + e);
    };
    balancer.setBoundaryConditionType(1);
    start(3, 30);
    std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
    for (int f = 0; f < 3; ++f) offsets[f] = Vector3(0.1 * f, 0.2, 0.3);
    const std::vector<Vector3> before(offsets.begin(), offsets.begin() + 3);

    EXPECT_TRUE(A::iterate(balancer));
    for (int f = 0; f < 3; ++f) EXPECT_EQ(offsets[f], before[f]);
    // The shares by which the test robot's CM follows its waist: all but the leg links that
    // hold the feet where they are: along x the x joint's, the y joint's links, the shank and
    // the foot (2 · 3 kg), along y all of them but the x joint's link (2 · 2.5 kg).
    const double M = robot.body->totalMass();
    const double shareX = 1.0 - 6.0 / M, shareY = 1.0 - 5.0 / M;
    for (int f = 3; f <= 30; ++f) {
        // The CM of the pose with the new offset, by the provider's own model (the CM is linear
        // in the shift, the shares measured over 0.1 mm): over the desired ZMP to 1e-9 m.
        const double t = f / rate;
        const Vector3 c = provider.cmOfPose(t, offsets[f]) - provider.nominalCm(t);
        EXPECT_NEAR(c.x(), e.x(), 1e-9) << "frame " << f;
        EXPECT_NEAR(c.y(), e.y(), 1e-9) << "frame " << f;
        EXPECT_NEAR(offsets[f].x(), e.x() / shareX, 1e-9) << "frame " << f;
        EXPECT_NEAR(offsets[f].y(), e.y() / shareY, 1e-9) << "frame " << f;
    }
    EXPECT_FALSE(A::plainPassPending(balancer));
}

// The length limit: an accumulated offset longer than 1 m is scaled to length 1, with z
// counted and scaled, except at the last filtered frame. With no ZMP error (a waist that
// does not move the body, desired ZMP under the CM) the offsets keep their values otherwise.
TEST_F(FilterIterationTest, LengthLimitScalesLongOffsetsExceptTheLast)
{
    provider.applyWaistTranslation = false;
    struct Case {
        Vector3 offset, expected;
    };
    const double r = 1.0 / std::sqrt(2.0);
    const Case cases[] = {
        {Vector3(0.9, 0.9, 0.0), Vector3(r, r, 0.0)},
        {Vector3(1.0, 0.0, 0.0), Vector3(1.0, 0.0, 0.0)},         // exactly 1: not scaled
        {Vector3(0.0, 0.6, 0.9), Vector3(0.0, 0.6, 0.9) / std::sqrt(1.17)}, // z counts
        {Vector3(0.5, -0.5, 0.5), Vector3(0.5, -0.5, 0.5)},       // length √0.75
        {Vector3(-0.2, 0.1, 0.0), Vector3(-0.2, 0.1, 0.0)},
        {Vector3(0.9, 0.9, 0.0), Vector3(0.9, 0.9, 0.0)},         // the last filtered frame
    };
    const int n = static_cast<int>(std::size(cases));
    start(2, 2 + n - 1);
    std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
    for (int i = 0; i < n; ++i) offsets[2 + i] = cases[i].offset;
    EXPECT_TRUE(A::iterate(balancer));
    for (int i = 0; i < n; ++i) {
        // The corrections of a zero error are rounding noise of the CM (1e-17 m): 1e-12 m.
        EXPECT_TRUE(isApprox(offsets[2 + i], cases[i].expected, 1e-12)) << "case " << i;
    }
}

// Fewer than three filtered frames: false, and nothing is sought or changed.
TEST_F(FilterIterationTest, FewerThanThreeFramesAreRefused)
{
    for (int n : {2, 1, 0, -5}) {
        start(0, 10);
        std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
        for (int f = 0; f <= 10; ++f) offsets[f] = Vector3(0.01 * f, 0.0, 0.0);
        const std::vector<Vector3> before = offsets;
        A::numFilteredFrames(balancer) = n;
        A::plainPassPending(balancer) = true;
        const int seeks = provider.numSeeks;
        EXPECT_FALSE(A::iterate(balancer)) << n;
        EXPECT_EQ(provider.numSeeks, seeks);
        EXPECT_EQ(offsets, before);
        EXPECT_TRUE(A::plainPassPending(balancer));
    }
}

// A sweep that meets a frame without a desired ZMP, or a system without a finite solution
// (no gravity under the zero-velocity boundary: every row sums to zero), makes the
// iteration return false with the offsets as they were, in a plain pass as well.
TEST_F(FilterIterationTest, FailedSweepOrSolveLeavesOffsetsUnchanged)
{
    struct Case {
        const char* name;
        bool plain;
        bool missingZmp; // otherwise: no finite solution
    };
    const Case cases[] = {{"missing desired ZMP", false, true},
                          {"missing desired ZMP, plain pass", true, true},
                          {"singular system", false, false},
                          {"singular system, plain pass", true, false}};
    test::setSway(provider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.missingZmp) {
            provider.desiredZmp = [](double t) {
                return (t > 0.15 && t < 0.17) ? boost::none
                                              : boost::optional<Vector3>(Vector3(0.01, 0.0, 0.0));
            };
            balancer.setGravity(9.8);
            balancer.setBoundaryConditionType(0);
        } else {
            provider.desiredZmp = [](double) { return boost::optional<Vector3>(Vector3(0.01, 0.0, 0.0)); };
            balancer.setGravity(0.0);
            balancer.setBoundaryConditionType(1);
        }
        start(0, 30);
        std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
        for (int f = 0; f <= 30; ++f) offsets[f] = Vector3(0.001 * f, -0.002 * f, 0.0);
        const std::vector<Vector3> before = offsets;
        A::plainPassPending(balancer) = c.plain;
        EXPECT_FALSE(A::iterate(balancer));
        EXPECT_EQ(offsets, before);
    }
}

// Failed seeks do not stop or fail the iteration.
TEST_F(FilterIterationTest, FailedSeeksDoNotFailTheIteration)
{
    provider.seekSucceeds = [](double) { return false; };
    start();
    EXPECT_TRUE(A::iterate(balancer));
}

// The plain pass builds the waist trajectory from the desired ZMP alone: a constant desired
// ZMP under the zero-velocity boundary puts the waist horizontally over it at every frame,
// with offsets of z 0, and ends the plain pass.
TEST_F(FilterIterationTest, PlainPassPutsTheWaistOverAConstantDesiredZmp)
{
    const Vector3 d(0.04, 0.03, 0.01);
    provider.desiredZmp = [&](double) { return boost::optional<Vector3>(d); };
    provider.nominalWaist = [](double) { return Vector3(0.1, -0.05, 0.8); };
    balancer.setBoundaryConditionType(1);
    start(0, 20);
    A::plainPassPending(balancer) = true;
    EXPECT_TRUE(A::iterate(balancer));
    EXPECT_FALSE(A::plainPassPending(balancer));
    const std::vector<Vector3>& offsets = A::waistOffsetSeq(balancer);
    for (int f = 0; f <= 20; ++f) {
        const Vector3 waist = provider.nominalWaist(f / rate) + offsets[f];
        // Elimination on rows of size 1: 1e-12 m.
        EXPECT_NEAR(waist.x(), d.x(), 1e-12) << f;
        EXPECT_NEAR(waist.y(), d.y(), 1e-12) << f;
        EXPECT_EQ(offsets[f].z(), 0.0) << f;
    }
}

}  // namespace
}  // namespace vlm
