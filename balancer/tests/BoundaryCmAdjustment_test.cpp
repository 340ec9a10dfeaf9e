// The boundary CM adjustment: the number of frames, the hold and ramp phases, the CM it puts
// over the boundary's desired ZMP, failures and windows at the edges of the motion.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/TestRobot.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "tests/support/EigenAssert.h"

namespace vlm {

namespace {

using A = WaistBalancerTestAccess;
using test::isApprox;

const Vector3 unwritten(9.0, 9.0, 9.0); // what the sequences hold before a call

class BoundaryCmAdjustmentTest : public ::testing::Test {
protected:
    BoundaryCmAdjustmentTest() : robot(test::makeTestRobot()), provider(robot, 0.0, 1.0), model(test::makeTestRobot())
    {
        // The desired ZMP lies a few centimetres from the CM, so every frame needs a shift.
        provider.desiredZmp = [this](double t) {
            const Vector3 c = provider.nominalCm(t);
            return boost::optional<Vector3>(Vector3(c.x() + 0.02, c.y() - 0.015, 0.0));
        };
    }

    void start(double frameRate, int endFrame, double transitionTime)
    {
        balancer.setBoundaryCmAdjustment(true, transitionTime);
        A::setUpRun(balancer, robot.body, provider, frameRate, endFrame, 0, unwritten);
        rate = frameRate;
    }

    // The sought time of a frame: f / rate limited to the provider's span.
    double timeOf(int f) const { return std::max(provider.begin, std::min(f / rate, provider.end)); }

    // The CM of the provider's pose at frame f with the waist translated by `offset`,
    // computed on a separate model of the robot.
    Vector3 cmAt(int f, const Vector3& offset)
    {
        provider.seek(timeOf(f), robot.waistLink, offset);
        test::poseBodyFromProvider(*model.body, provider, traverse, q);
        return model.body->calcCM();
    }

    // The frames (0 … endFrame) whose offset or adjustment entry was written.
    std::vector<int> writtenFrames()
    {
        std::vector<int> frames;
        const auto& o = A::waistOffsetSeq(balancer);
        for (int f = 0; f < static_cast<int>(o.size()); ++f) {
            EXPECT_EQ(o[f] == unwritten, A::boundaryCmAdjustmentSeq(balancer)[f] == unwritten) << f;
            if (o[f] != unwritten) frames.push_back(f);
        }
        return frames;
    }

    static std::vector<int> range(int from, int to)
    {
        std::vector<int> r;
        for (int f = from; f <= to; ++f) r.push_back(f);
        return r;
    }

    test::TestRobot robot;
    test::TestPoseProvider provider;
    test::TestRobot model;
    LinkTraverse traverse;
    std::vector<boost::optional<double>> q;
    WaistBalancer balancer;
    double rate = 100.0;
};

// N is half the transition time in frames, rounded halves away from zero; each side writes
// 2N frames from its boundary. At 2 frames/s the transition time in seconds is x itself.
TEST_F(BoundaryCmAdjustmentTest, NumberOfFramesAndTheFramesEachSideWrites)
{
    struct Case {
        double x;
        int N;
    };
    const Case cases[] = {{2.5, 3}, {2.4, 2}, {0.5, 1}, {0.4, 0}, {0.0, 0}};
    provider.end = 9.5;
    for (const Case& c : cases) {
        start(2.0, 19, c.x);
        A::adjust(balancer);
        EXPECT_EQ(A::numBoundaryCmAdjustmentFrames(balancer), c.N) << "x " << c.x;
        std::vector<int> expected = range(0, 2 * c.N - 1);
        for (int f : range(19 - 2 * c.N + 1, 19)) expected.push_back(f);
        EXPECT_EQ(writtenFrames(), expected) << "x " << c.x;
        EXPECT_TRUE(A::smoothEndingBoundary(balancer));
    }
}

// N = 0: both sides still seek their boundary and read its desired ZMP, write nothing, and
// succeed, so the ending boundary is smoothed.
TEST_F(BoundaryCmAdjustmentTest, ZeroFramesSeekButWriteNothing)
{
    int zmpReads = 0;
    auto desired = provider.desiredZmp;
    provider.desiredZmp = [&](double t) {
        ++zmpReads;
        return desired(t);
    };
    std::vector<double> sought;
    provider.seekLog = &sought;
    start(100.0, 50, 0.0);
    A::adjust(balancer);
    EXPECT_EQ(sought, (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(zmpReads, 2);
    EXPECT_TRUE(writtenFrames().empty());
    EXPECT_TRUE(A::smoothEndingBoundary(balancer));
}

// The hold frames carry the full shift, the ramp frames r·shift with r = 1, 27/32, 1/2, 5/32
// for N = 4; the frame 2N steps from the boundary is not written. A pose that stands still
// needs the same shift at every frame.
TEST_F(BoundaryCmAdjustmentTest, HoldAndRampFactors)
{
    start(100.0, 40, 0.08);
    A::adjust(balancer);
    ASSERT_EQ(A::numBoundaryCmAdjustmentFrames(balancer), 4);
    const double r[] = {1, 1, 1, 1, 1.0, 27.0 / 32, 0.5, 5.0 / 32};
    for (int side = 0; side < 2; ++side) {
        auto frame = [&](int i) { return side == 0 ? i : 40 - i; };
        const Vector3 shift = A::waistOffsetSeq(balancer)[frame(0)];
        ASSERT_GT(shift.norm(), 0.01);
        for (int i = 0; i < 8; ++i) {
            // The same search at every frame; r from timeStep = 0.01 s: 1e-12 relative.
            EXPECT_TRUE(isApprox(A::waistOffsetSeq(balancer)[frame(i)], Vector3(r[i] * shift),
                                 1e-12 * shift.norm()))
                << "side " << side << " i " << i;
            EXPECT_EQ(A::boundaryCmAdjustmentSeq(balancer)[frame(i)],
                      A::waistOffsetSeq(balancer)[frame(i)]);
        }
        EXPECT_EQ(A::waistOffsetSeq(balancer)[frame(8)], unwritten);
    }
}

// Each side puts the CM over the desired ZMP of its boundary instant, one target for all
// its frames even where the desired ZMP moves: within the search's 1e-6 m at the hold
// frames, and with the full shift (offset / r) at the ramp frames. Offsets have z 0.
TEST_F(BoundaryCmAdjustmentTest, CmStandsOverTheBoundaryTarget)
{
    test::setSway(provider, 1.0);
    provider.desiredZmp = [this](double t) {
        const Vector3 c = provider.nominalCm(t);
        return boost::optional<Vector3>(Vector3(c.x() + 0.02 + 0.05 * t, c.y() - 0.015, 0.0));
    };
    const int N = 10, endFrame = 100;
    start(100.0, endFrame, 0.2);
    A::adjust(balancer);
    ASSERT_EQ(A::numBoundaryCmAdjustmentFrames(balancer), N);
    for (int side = 0; side < 2; ++side) {
        const int boundary = side == 0 ? 0 : endFrame;
        const int direction = side == 0 ? 1 : -1;
        const Vector3 target = *provider.desiredZmp(timeOf(boundary));
        const double T = N / rate;
        for (int i = 0; i < 2 * N; ++i) {
            const int f = boundary + i * direction;
            const Vector3 offset = A::waistOffsetSeq(balancer)[f];
            EXPECT_EQ(offset.z(), 0.0);
            const double u = std::max(0, i - N) / rate;
            const double r = 1.0 - 3.0 * (u / T) * (u / T) + 2.0 * std::pow(u / T, 3);
            const Vector3 c = cmAt(f, offset / r);
            // The search stops below 1e-6 m; this pose repeats its last one to rounding
            // (1e-12 m is far above that and far below the tolerance).
            EXPECT_LT(std::hypot(c.x() - target.x(), c.y() - target.y()), 1e-6 + 1e-12)
                << "side " << side << " frame " << f;
        }
    }
}

// A matching that fails (the provider fixes no link at that frame) makes its side fail: the
// entries the side wrote go back to zero, the failing frame and those beyond stay unwritten;
// the other side is not affected. A failing end side leaves smoothEndingBoundary as it was.
TEST_F(BoundaryCmAdjustmentTest, FailedMatchingZeroesThatSide)
{
    const int N = 4, endFrame = 40;
    for (int side = 0; side < 2; ++side) {
        for (int k : {0, 2, N, 2 * N - 1}) { // N: the first ramp frame
            SCOPED_TRACE(testing::Message() << "side " << side << " k " << k);
            const int failing = side == 0 ? k : endFrame - k;
            const double failTime = failing / 100.0;
            const int right = robot.rightFootLink;
            provider.baseLinkAt = [=](double t) { return std::abs(t - failTime) < 1e-9 ? -1 : right; };
            start(100.0, endFrame, 0.08);
            A::adjust(balancer);
            EXPECT_EQ(A::smoothEndingBoundary(balancer), side == 0);
            const auto& o = A::waistOffsetSeq(balancer);
            for (int i = 0; i < 2 * N; ++i) {
                const int f = side == 0 ? i : endFrame - i;
                const int g = side == 0 ? endFrame - i : i; // the other side
                if (i < k) {
                    EXPECT_EQ(o[f], Vector3::Zero()) << f;
                    EXPECT_EQ(A::boundaryCmAdjustmentSeq(balancer)[f], Vector3::Zero()) << f;
                } else {
                    EXPECT_EQ(o[f], unwritten) << f;
                }
                EXPECT_GT(o[g].norm(), 0.0) << g;
                EXPECT_NE(o[g], unwritten) << g;
            }
        }
    }
    // A failed end side keeps a true smoothEndingBoundary true.
    const int right = robot.rightFootLink;
    provider.baseLinkAt = [=](double t) { return t > 0.39 ? -1 : right; };
    start(100.0, endFrame, 0.08);
    A::smoothEndingBoundary(balancer) = true;
    A::adjust(balancer);
    EXPECT_TRUE(A::smoothEndingBoundary(balancer));
}

// A waist translation that does not move the CM never converges: the matching gives up
// after 50 corrections, 51 seeks in all.
TEST_F(BoundaryCmAdjustmentTest, MatchingGivesUpAfterFiftyCorrections)
{
    provider.applyWaistTranslation = false;
    start(100.0, 40, 0.08);
    const int seeks = provider.numSeeks;
    Vector3 offset;
    EXPECT_FALSE(A::match(balancer, 3, Vector3(0.1, 0.0, 0.0), offset));
    EXPECT_EQ(provider.numSeeks - seeks, 51);
    // Its side fails at its first frame and writes nothing.
    A::numBoundaryCmAdjustmentFrames(balancer) = 4;
    EXPECT_FALSE(A::adjustSide(balancer, 0, 1));
    EXPECT_TRUE(writtenFrames().empty());
}

// No desired ZMP at a boundary instant: that side fails as a failed matching does, writing
// nothing; the other side goes on.
TEST_F(BoundaryCmAdjustmentTest, MissingBoundaryTargetFailsThatSide)
{
    auto desired = provider.desiredZmp;
    for (int side = 0; side < 2; ++side) {
        const double missingAt = side == 0 ? 0.0 : 0.4;
        provider.desiredZmp = [=](double t) {
            return t == missingAt ? boost::none : desired(t);
        };
        start(100.0, 40, 0.08);
        A::numBoundaryCmAdjustmentFrames(balancer) = 4;
        EXPECT_EQ(A::adjustSide(balancer, 0, 1), side != 0);
        EXPECT_EQ(A::adjustSide(balancer, 40, -1), side == 0);
        const std::vector<int> written = writtenFrames();
        EXPECT_EQ(written, side == 0 ? range(33, 40) : range(0, 7));
    }
}

// Windows longer than the motion (transition times up to 9.9 s): each side stops at the
// edge of the motion and succeeds; nothing is written outside the sequences.
TEST_F(BoundaryCmAdjustmentTest, WindowsStopAtTheEdgesOfTheMotion)
{
    struct Case {
        double transitionTime; // [s]
        int endFrame;
    };
    const Case cases[] = {{9.9, 30}, {0.4, 30}, {9.9, 0}, {9.9, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "transition " << c.transitionTime << " end " << c.endFrame);
        start(100.0, c.endFrame, c.transitionTime);
        A::adjust(balancer);
        EXPECT_TRUE(A::smoothEndingBoundary(balancer)); // the end side succeeded
        EXPECT_EQ(A::waistOffsetSeq(balancer).size(), static_cast<std::size_t>(c.endFrame + 1));
        EXPECT_EQ(A::boundaryCmAdjustmentSeq(balancer).size(), static_cast<std::size_t>(c.endFrame + 1));
        EXPECT_EQ(writtenFrames(), range(0, c.endFrame));
        EXPECT_TRUE(A::adjustSide(balancer, 0, 1)); // and so does the start side
    }
}

// The start side begins at frame 0 even when the run's time range begins later: frames
// before beginTime are all matched in the pose at beginTime and get the same offset.
TEST_F(BoundaryCmAdjustmentTest, FramesBeforeTheBeginTimeShareItsPose)
{
    test::setSway(provider, 1.0);
    provider.begin = 0.2;
    start(100.0, 100, 0.5); // N = 25
    A::enableSmoother(balancer, 20, 0);
    A::adjust(balancer);
    const auto& o = A::waistOffsetSeq(balancer);
    for (int f = 1; f <= 20; ++f) EXPECT_EQ(o[f], o[0]) << f;
    EXPECT_NE(o[21], o[0]);
}

// Overlapping sides: the end side runs second and its offsets replace the start side's; an
// end side that fails zeroes the frames it wrote, those of the overlap included.
TEST_F(BoundaryCmAdjustmentTest, OverlappingSidesEndSideWins)
{
    test::setSway(provider, 1.0);
    const int endFrame = 29; // 30 frames, fewer than 4N = 40
    start(100.0, endFrame, 0.2);
    A::adjust(balancer);
    const std::vector<Vector3> both = A::waistOffsetSeq(balancer);

    start(100.0, endFrame, 0.2);
    A::numBoundaryCmAdjustmentFrames(balancer) = 10;
    EXPECT_TRUE(A::adjustSide(balancer, endFrame, -1));
    const std::vector<Vector3> endOnly = A::waistOffsetSeq(balancer);
    for (int f = 10; f <= endFrame; ++f) EXPECT_EQ(both[f], endOnly[f]) << f;
    for (int f = 0; f < 10; ++f) EXPECT_NE(both[f], unwritten) << f; // the start side's

    // The start side first, then an end side that fails at frame 12 (its 18th frame).
    start(100.0, endFrame, 0.2);
    A::numBoundaryCmAdjustmentFrames(balancer) = 10;
    EXPECT_TRUE(A::adjustSide(balancer, 0, 1));
    const std::vector<Vector3> startOnly = A::waistOffsetSeq(balancer);
    const int right = robot.rightFootLink;
    provider.baseLinkAt = [=](double t) { return std::abs(t - 0.12) < 1e-9 ? -1 : right; };
    EXPECT_FALSE(A::adjustSide(balancer, endFrame, -1));
    const auto& o = A::waistOffsetSeq(balancer);
    for (int f = 13; f <= endFrame; ++f) EXPECT_EQ(o[f], Vector3::Zero()) << f;
    for (int f = 0; f <= 12; ++f) EXPECT_EQ(o[f], startOnly[f]) << f;
}

// The entries that the smoothers will read start at zero, so a side that writes nothing
// leaves the blend a zero reference; other entries are left alone.
TEST_F(BoundaryCmAdjustmentTest, SmootherWindowsOfTheReferenceStartAtZero)
{
    start(100.0, 30, 0.0); // N = 0: the sides write nothing
    A::enableSmoother(balancer, 3, 5);
    A::adjust(balancer);
    const auto& ref = A::boundaryCmAdjustmentSeq(balancer);
    for (int f = 0; f <= 30; ++f) {
        const bool inWindow = (f >= 3 && f < 8) || f > 25;
        EXPECT_EQ(ref[f], inWindow ? Vector3::Zero() : unwritten) << f;
    }
}

}  // namespace
}  // namespace vlm
