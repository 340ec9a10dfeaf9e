// Cubic and quintic boundary smoothers: weights, fade and blend, window direction and length.
#include <ostream>
#include <string>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "tests/support/EigenAssert.h"

namespace vlm {

namespace {

using Access = WaistBalancerTestAccess;
using test::isApprox;

// Offsets are O(10) m and the weights a few roundings from exact: 1e-13 m absolute.
constexpr double kTol = 1e-13;
constexpr int kNumFrames = 12;

// Distinct x, y and z per frame, so that a component weighted wrongly shows.
Vector3 offsetAt(int f) { return Vector3(1.0 + f, -2.0 - 0.5 * f, 0.25 + 0.75 * f); }
Vector3 adjustmentAt(int f) { return Vector3(-0.1 * (f + 1), 0.3, -0.7 + 0.05 * f); }

class BoundarySmootherTest : public ::testing::Test {
protected:
    // A window of n frames at 100 frames/s over kNumFrames offsets, with adjustment offsets
    // of adjustmentFrames frames.
    void prepare(int type, int n, int adjustmentFrames = kNumFrames)
    {
        b.setBoundarySmoother(type, n / 100.0);
        Access::frameRate(b) = 100.0;
        Access::timeStep(b) = 1.0 / 100.0;
        Access::numBoundarySmootherFrames(b) = n;
        auto& w = Access::waistOffsetSeq(b);
        w.clear();
        for (int f = 0; f < kNumFrames; ++f) w.push_back(offsetAt(f));
        auto& a = Access::boundaryCmAdjustmentSeq(b);
        a.clear();
        for (int f = 0; f < adjustmentFrames; ++f) a.push_back(adjustmentAt(f));
    }
    const std::vector<Vector3>& offsets() { return Access::waistOffsetSeq(b); }

    WaistBalancer b;
};

struct WeightCase {
    int type;       // 1 cubic, 2 quintic
    int direction;  // +1 forward from the first frames, −1 backward from the last ones
    double weight[4];
};

void PrintTo(const WeightCase& c, std::ostream* os)
{
    *os << (c.type == 1 ? "cubic" : "quintic") << ", direction " << c.direction;
}

class BoundarySmootherWeightTest : public BoundarySmootherTest,
                                   public ::testing::WithParamInterface<WeightCase> {};

TEST_P(BoundarySmootherWeightTest, FadeWeighsEveryComponentAndStopsBeforeTheNthFrame)
{
    const WeightCase& c = GetParam();
    prepare(c.type, 4);
    const int start = c.direction > 0 ? 2 : kNumFrames - 3;
    Access::smooth(b, start, c.direction);

    EXPECT_EQ(offsets()[start], Vector3::Zero()); // the boundary frame follows the provider
    for (int f = 0; f < kNumFrames; ++f) {
        const int i = (f - start) * c.direction;
        SCOPED_TRACE(testing::Message() << "frame " << f << ", step " << i);
        if (i >= 0 && i < 4) {
            EXPECT_TRUE(isApprox(offsets()[f], Vector3(c.weight[i] * offsetAt(f)), kTol));
        } else {
            EXPECT_EQ(offsets()[f], offsetAt(f)); // outside the window: untouched, bit for bit
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, BoundarySmootherWeightTest,
    ::testing::Values(WeightCase{1, 1, {0.0, 5.0 / 32, 0.5, 27.0 / 32}},
                      WeightCase{1, -1, {0.0, 5.0 / 32, 0.5, 27.0 / 32}},
                      WeightCase{2, 1, {0.0, 53.0 / 512, 0.5, 459.0 / 512}},
                      WeightCase{2, -1, {0.0, 53.0 / 512, 0.5, 459.0 / 512}}),
    [](const ::testing::TestParamInfo<WeightCase>& param) {
        return std::string(param.param.type == 1 ? "Cubic" : "Quintic") +
               (param.param.direction > 0 ? "Forward" : "Backward");
    });

TEST_F(BoundarySmootherTest, EmptyWindowChangesNothing)
{
    for (int type : {1, 2}) {
        for (int n : {0, -3}) {
            prepare(type, n);
            b.setBoundaryCmAdjustment(true, 0.1);
            Access::smooth(b, 0, 1);
            Access::smooth(b, kNumFrames - 1, -1);
            for (int f = 0; f < kNumFrames; ++f) EXPECT_EQ(offsets()[f], offsetAt(f)) << type << " " << n;
        }
    }
}

// The blend toward the adjustment offsets is used only when this run computed them: the
// adjustment is enabled and the run starts from the provider's waist trajectory or performs
// no iteration. Otherwise the window fades toward zero.
struct BlendCase {
    bool adjustment;
    int numIterations;
    int initialMode;
    bool blends;
};

void PrintTo(const BlendCase& c, std::ostream* os)
{
    *os << "adjustment " << c.adjustment << ", " << c.numIterations << " iterations, mode "
        << c.initialMode;
}

class BoundarySmootherBlendTest : public BoundarySmootherTest,
                                  public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BoundarySmootherBlendTest, BlendsOnlyWhenTheAdjustmentRanThisRun)
{
    const BlendCase& c = GetParam();
    const double quintic[4] = {0.0, 53.0 / 512, 0.5, 459.0 / 512};
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        prepare(2, 4);
        b.setBoundaryCmAdjustment(c.adjustment, 0.2);
        b.setNumIterations(c.numIterations);
        b.setInitialWaistTrajectoryMode(c.initialMode);
        const int start = direction > 0 ? 1 : kNumFrames - 2;
        Access::smooth(b, start, direction);

        const Vector3 boundary = c.blends ? adjustmentAt(start) : Vector3::Zero();
        EXPECT_EQ(offsets()[start], boundary); // exactly, since its weight is exactly 0
        for (int i = 1; i < 4; ++i) {
            const int f = start + i * direction;
            const double s = quintic[i];
            const Vector3 reference = c.blends ? adjustmentAt(f) : Vector3::Zero();
            EXPECT_TRUE(isApprox(offsets()[f], Vector3(s * offsetAt(f) + (1.0 - s) * reference), kTol))
                << "frame " << f;
        }
        EXPECT_EQ(offsets()[start + 4 * direction], offsetAt(start + 4 * direction));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, BoundarySmootherBlendTest,
                         ::testing::Values(BlendCase{true, 2, 1, true},   // from the provider's trajectory
                                           BlendCase{true, 0, 0, true},   // no iteration
                                           BlendCase{true, 0, 1, true},
                                           BlendCase{true, 2, 0, false},  // plain initial pass
                                           BlendCase{false, 2, 1, false},
                                           BlendCase{false, 0, 0, false}),
                         [](const ::testing::TestParamInfo<BlendCase>& param) {
                             const BlendCase& c = param.param;
                             return std::string(c.adjustment ? "Adjusted" : "NotAdjusted") + "_" +
                                    std::to_string(c.numIterations) + "Iterations_Mode" +
                                    std::to_string(c.initialMode);
                         });

TEST_F(BoundarySmootherTest, BlendWithoutAdjustmentOffsetsForTheWholeWindowFades)
{
    for (int type : {1, 2}) {
        prepare(type, 4, 3); // adjustment offsets for frames 0 … 2 only
        b.setBoundaryCmAdjustment(true, 0.2);
        Access::smooth(b, 0, 1);
        EXPECT_EQ(offsets()[0], Vector3::Zero()) << type;
        EXPECT_EQ(offsets()[4], offsetAt(4)) << type;
    }
}

TEST_F(BoundarySmootherTest, WindowRunningOffTheSequenceStopsAtItsEnd)
{
    for (int direction : {1, -1}) {
        prepare(1, 4);
        Access::waistOffsetSeq(b).resize(3);
        Access::smooth(b, 1, direction);
        ASSERT_EQ(offsets().size(), 3u);
        EXPECT_EQ(offsets()[1], Vector3::Zero());
        // Forward leaves frame 0 alone; backward weighs it as the window's second frame.
        const Vector3 frame0 = direction > 0 ? offsetAt(0) : Vector3(5.0 / 32 * offsetAt(0));
        EXPECT_TRUE(isApprox(offsets()[0], frame0, kTol));
        const Vector3 frame2 = direction > 0 ? Vector3(5.0 / 32 * offsetAt(2)) : offsetAt(2);
        EXPECT_TRUE(isApprox(offsets()[2], frame2, kTol));
    }
}

}  // namespace
}  // namespace vlm
