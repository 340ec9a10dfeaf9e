// A new balancer's parameters, the parameter operations and the name tables.
#include <cfloat>
#include <cstring>
#include <type_traits>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "host/Body.h"

namespace vlm {

namespace {

using Access = WaistBalancerTestAccess;

// Weights are a few roundings of O(1) values away from the exact fractions.
constexpr double kWeightTol = 1e-14;

BodyPtr makeBody(const std::string& rootName)
{
    BodyBuilder b(rootName);
    b.addLink(rootName, "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
    b.addLink(rootName + "_leg", rootName, JointType::Revolute, Vector3::UnitY(), Vector3(0, 0, -0.5), 1.0);
    BodyPtr body = b.build();
    EXPECT_TRUE(body);
    return body;
}

// The bound boundary smoother calls back into the object it was bound to: a copy would call
// into the original (a use after free once that is gone), so there is none.
static_assert(!std::is_copy_constructible_v<WaistBalancer> && !std::is_copy_assignable_v<WaistBalancer>,
              "a WaistBalancer copy would share the original's bound smoother");
static_assert(!std::is_move_constructible_v<WaistBalancer> && !std::is_move_assignable_v<WaistBalancer>,
              "a moved WaistBalancer would keep a smoother bound to the moved-from object");

TEST(WaistBalancerStateTest, NewBalancerHasTheDocumentedDefaults)
{
    WaistBalancer b;
    EXPECT_EQ(b.numIterations(), 2);
    EXPECT_EQ(Access::boundarySmootherType(b), 2);
    EXPECT_EQ(Access::boundarySmootherTime(b), 0.5);
    EXPECT_EQ(Access::boundaryConditionType(b), 0);
    EXPECT_EQ(Access::gravity(b), 9.8);
    EXPECT_EQ(Access::dynamicsTimeRatio(b), 1.0);
    EXPECT_EQ(Access::startingMargin(b), 0.0);
    EXPECT_EQ(Access::preInitialDuration(b), 0.0);
    EXPECT_EQ(Access::postFinalDuration(b), 0.0);
    EXPECT_EQ(Access::timeRangeLower(b), 0.0);
    EXPECT_EQ(Access::timeRangeUpper(b), DBL_MAX);
    EXPECT_EQ(Access::initialWaistTrajectoryMode(b), 1);
    EXPECT_FALSE(Access::isBoundaryCmAdjustmentEnabled(b));
    EXPECT_FALSE(Access::body(b));
    EXPECT_EQ(Access::waistLink(b), nullptr);
    EXPECT_TRUE(Access::fkTraverse(b).empty());
    ASSERT_TRUE(Access::hasBoundarySmoother(b));
    EXPECT_NEAR(Access::secondFrameWeight(b), 53.0 / 512.0, kWeightTol); // the quintic is bound
}

TEST(WaistBalancerStateTest, TimeRangeNeverEndsBeforeItStarts)
{
    struct Case {
        double lower, upper, expectedLower, expectedUpper;
    };
    const Case cases[] = {
        {1.0, 4.0, 1.0, 4.0},
        {3.0, 1.0, 3.0, 3.0},
        {1.0, 1.0, 1.0, 1.0},
        {-2.0, -5.0, -2.0, -2.0},
    };
    WaistBalancer b;
    for (const Case& c : cases) {
        b.setTimeRange(c.lower, c.upper);
        EXPECT_EQ(Access::timeRangeLower(b), c.expectedLower) << c.lower << ", " << c.upper;
        EXPECT_EQ(Access::timeRangeUpper(b), c.expectedUpper) << c.lower << ", " << c.upper;
    }
    b.setFullTimeRange();
    EXPECT_EQ(Access::timeRangeLower(b), 0.0);
    EXPECT_EQ(Access::timeRangeUpper(b), DBL_MAX);
}

TEST(WaistBalancerStateTest, UnknownSmootherTypeTurnsItOffButKeepsTheTime)
{
    WaistBalancer b;
    for (int type : {5, -1, 0, 3}) {
        b.setBoundarySmoother(type, 0.7);
        EXPECT_EQ(Access::boundarySmootherType(b), 0) << type;
        EXPECT_EQ(Access::boundarySmootherTime(b), 0.7) << type;
    }
    // Off leaves the bound operation as it was.
    EXPECT_NEAR(Access::secondFrameWeight(b), 53.0 / 512.0, kWeightTol);

    b.setBoundarySmoother(1, 0.7);
    EXPECT_EQ(Access::boundarySmootherType(b), 1);
    EXPECT_EQ(Access::boundarySmootherTime(b), 0.7);
    EXPECT_NEAR(Access::secondFrameWeight(b), 5.0 / 32.0, kWeightTol);

    b.setBoundarySmoother(2, 0.25);
    EXPECT_EQ(Access::boundarySmootherType(b), 2);
    EXPECT_EQ(Access::boundarySmootherTime(b), 0.25);
    EXPECT_NEAR(Access::secondFrameWeight(b), 53.0 / 512.0, kWeightTol);
}

TEST(WaistBalancerStateTest, SettersStoreTheirValues)
{
    WaistBalancer b;
    b.setNumIterations(0);
    b.setBoundaryConditionType(1);
    b.setBoundaryCmAdjustment(true, 0.3);
    b.setInitialWaistTrajectoryMode(0);
    b.setGravity(9.81);
    b.setDynamicsTimeRatio(2.0);
    b.setMargins(0.1, 0.2, 0.3);
    EXPECT_EQ(b.numIterations(), 0);
    EXPECT_EQ(Access::boundaryConditionType(b), 1);
    EXPECT_TRUE(Access::isBoundaryCmAdjustmentEnabled(b));
    EXPECT_EQ(Access::boundaryCmAdjustmentTransitionTime(b), 0.3);
    EXPECT_EQ(Access::initialWaistTrajectoryMode(b), 0);
    EXPECT_EQ(Access::gravity(b), 9.81);
    EXPECT_EQ(Access::dynamicsTimeRatio(b), 2.0);
    EXPECT_EQ(Access::startingMargin(b), 0.1);
    EXPECT_EQ(Access::preInitialDuration(b), 0.2);
    EXPECT_EQ(Access::postFinalDuration(b), 0.3);
}

TEST(WaistBalancerStateTest, NameTablesGiveTheFallbackNamesOutsideTheirValues)
{
    struct Case {
        int type;
        const char* condition;
        const char* smoother;
    };
    const Case cases[] = {
        {-1, "position", "off"},     {0, "position", "off"},  {1, "zero-velocity", "cubic"},
        {2, "position", "quintic"}, {3, "position", "off"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(WaistBalancer::boundaryConditionTypeName(c.type), c.condition) << c.type;
        EXPECT_STREQ(WaistBalancer::boundarySmootherTypeName(c.type), c.smoother) << c.type;
    }
}

TEST(WaistBalancerStateTest, SetBodyForgetsTheLinksOfThePreviousBody)
{
    BodyPtr first = makeBody("pelvis");
    BodyPtr second = makeBody("hips");
    ASSERT_TRUE(first && second);
    WaistBalancer b;
    b.setBody(first);
    EXPECT_EQ(first->refCount(), 2); // shared with the balancer
    // As a run leaves them: the waist and the traversal point into the first body.
    Access::waistLink(b) = first->rootLink();
    Access::baseLink(b) = first->link(1);
    Access::fkTraverse(b).find(first->link(1), true, true);

    b.setBody(second);
    EXPECT_EQ(Access::body(b), second);
    EXPECT_EQ(first->refCount(), 1); // released
    EXPECT_EQ(Access::waistLink(b), nullptr);
    EXPECT_EQ(Access::baseLink(b), nullptr);
    EXPECT_TRUE(Access::fkTraverse(b).empty());

    b.setBody(BodyPtr());
    EXPECT_EQ(second->refCount(), 1);
}

}  // namespace
}  // namespace vlm
