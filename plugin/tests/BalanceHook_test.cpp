// The balance hook driven directly, with the plug-in's sources linked into the test.
#include "plugin/BalanceHook.h"
#include <cfloat>
#include <cmath>
#include <memory>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"
#include "host/gui/TimeBar.h"
#include "tests/support/QtTestEnvironment.h"
#include "panel/SetupPanel.h"
#include "plugin/tests/StandingRobot.h"

extern "C" vlm::Plugin* getVelmoraPlugin();

namespace {

using namespace vlm;
using vlm::balancer_plugin::balanceHook;
using Settings = WaistBalancerTestAccess::Settings;

// The plug-in initialised in this process, the host's singletons in a known state, a
// standing robot and a fresh motion item whose updates are counted.
class BalanceHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar->setPreInitialDuration(0.0);
        bar->setPostFinalDuration(0.0);
        bar->setTimeBarRangeOnly(false);
        bar->setSe3Enabled(false);
        timeBar->setTimeRange(0.0, 30.0);
        timeBar->setFrameRate(100.0);
        mv->clear();

        plugin.reset(getVelmoraPlugin());
        ASSERT_TRUE(plugin->initialize());
        ASSERT_NE(balancer_plugin::balancer, nullptr);
        ASSERT_NE(balancer_plugin::setupPanel, nullptr);
        panel = balancer_plugin::setupPanel;

        item->sigUpdated().connect([this] { ++numUpdates; });
        item->sigChildItemLineupUpdated().connect([this] { ++numLineups; });
    }
    void TearDown() override
    {
        if (plugin) {
            plugin->finalize();
            plugin.reset();
        }
        mv->clear();
    }

    bool runHook(PoseProvider& provider, bool putMessages = true)
    {
        return balanceHook(robot.body, &provider, item, putMessages);
    }
    Settings settings() const { return WaistBalancerTestAccess::settings(*balancer_plugin::balancer); }

    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    TimeBar* timeBar = TimeBar::instance();
    MessageView* mv = MessageView::mainInstance();
    std::unique_ptr<Plugin> plugin;
    SetupPanel* panel = nullptr;
    test::StandingRobot robot = test::makeStandingRobot();
    test::StandingPoseProvider standing{robot, 0.0, 1.0};
    // Refused by the run: 0 … 0.004 s is frames 0 … 1 at up to 200 frames/s, fewer than three.
    test::StandingPoseProvider tooShort{robot, 0.0, 0.004};
    BodyMotionItemPtr item = new BodyMotionItem;
    int numUpdates = 0;
    int numLineups = 0;
};

TEST_F(BalanceHookTest, InitializeRegistersTheHookAndThePanelFinalizeWithdrawsThem)
{
    EXPECT_TRUE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), panel);
    EXPECT_EQ(balancer_plugin::bodyMotionGenerationBar, bar);
    ASSERT_TRUE(plugin->finalize());
    plugin.reset();
    EXPECT_FALSE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), nullptr);
    EXPECT_EQ(balancer_plugin::balancer, nullptr);
    EXPECT_EQ(balancer_plugin::setupPanel, nullptr);
}

// Panel values and tool bar durations, and what each must become in the balancer.
struct TransferCase {
    const char* label;
    double startingMargin;
    int numIterations;
    bool plainInitial;
    int boundaryCondition, boundarySmoother;
    double smootherTime;
    bool cmAdjustment;
    double transitionTime, gravity, timeRatio, preInitial, postFinal;
    int expectedMode; // initial waist trajectory mode
};

class BalanceHookTransferTest : public BalanceHookTest,
                                public ::testing::WithParamInterface<TransferCase> {};

TEST_P(BalanceHookTransferTest, EveryValueLandsInTheBalancer)
{
    const TransferCase& c = GetParam();
    panel->startingMarginSpin.setValue(c.startingMargin);
    panel->numIterationsSpin.setValue(c.numIterations);
    panel->plainInitialCheck.setChecked(c.plainInitial);
    panel->boundaryConditionCombo.setCurrentIndex(c.boundaryCondition);
    panel->boundarySmootherCombo.setCurrentIndex(c.boundarySmoother);
    panel->boundarySmootherTimeSpin.setValue(c.smootherTime);
    panel->boundaryCmAdjustmentCheck.setChecked(c.cmAdjustment);
    panel->boundaryCmAdjustmentTransitionTimeSpin.setValue(c.transitionTime);
    panel->gravitySpin.setValue(c.gravity);
    panel->dynamicsTimeRatioSpin.setValue(c.timeRatio);
    bar->setPreInitialDuration(c.preInitial);
    bar->setPostFinalDuration(c.postFinal);

    const int bodyRefs = robot.body->refCount();
    runHook(standing, false);

    // Values pass unchanged: spin boxes hold them exactly as set (they are exact at the shown
    // decimals), so exact comparison is right.
    const Settings s = settings();
    EXPECT_EQ(s.body, robot.body.get());
    EXPECT_EQ(robot.body->refCount(), bodyRefs + 1); // the balancer holds its own reference
    EXPECT_EQ(s.startingMargin, c.startingMargin);
    EXPECT_EQ(s.preInitialDuration, c.preInitial);
    EXPECT_EQ(s.postFinalDuration, c.postFinal);
    EXPECT_EQ(s.numIterations, c.numIterations);
    EXPECT_EQ(s.boundaryConditionType, c.boundaryCondition);
    EXPECT_EQ(s.boundarySmootherType, c.boundarySmoother);
    EXPECT_EQ(s.boundarySmootherTime, c.smootherTime);
    EXPECT_EQ(s.isBoundaryCmAdjustmentEnabled, c.cmAdjustment);
    EXPECT_EQ(s.boundaryCmAdjustmentTransitionTime, c.transitionTime);
    EXPECT_EQ(s.initialWaistTrajectoryMode, c.expectedMode);
    EXPECT_EQ(s.gravity, c.gravity);
    EXPECT_EQ(s.dynamicsTimeRatio, c.timeRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceHookTransferTest,
    ::testing::Values(
        TransferCase{"PanelDefaults", 0.0, 2, false, 0, 2, 0.5, false, 1.0, 9.8, 1.0, 0.0, 0.0, 1},
        TransferCase{"PlainInitialAndEverythingChanged", 0.3, 5, true, 1, 1, 1.2, true, 0.4, 1.62,
                     2.0, 0.5, 1.5, 0},
        TransferCase{"SmootherOffAndZeroIterations", 1.0, 0, false, 0, 0, 0.0, true, 9.9, 99.99,
                     0.01, 2.0, 0.0, 1}),
    [](const ::testing::TestParamInfo<TransferCase>& param) { return std::string(param.param.label); });

struct TimeRangeCase {
    const char* label;
    bool timeBarRangeOnly;
    double minTime, maxTime;            // the time bar's range [s]
    double expectedLower, expectedUpper; // the balancer's [s]
};

class BalanceHookTimeRangeTest : public BalanceHookTest,
                                 public ::testing::WithParamInterface<TimeRangeCase> {};

TEST_P(BalanceHookTimeRangeTest, RangeIsTheTimeBarsOrEverything)
{
    const TimeRangeCase& c = GetParam();
    bar->setTimeBarRangeOnly(c.timeBarRangeOnly);
    ASSERT_TRUE(timeBar->setTimeRange(c.minTime, c.maxTime));
    runHook(standing, false);
    EXPECT_EQ(settings().timeRangeLower, c.expectedLower);
    EXPECT_EQ(settings().timeRangeUpper, c.expectedUpper);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceHookTimeRangeTest,
    ::testing::Values(TimeRangeCase{"TimeBarRange", true, 0.2, 0.7, 0.2, 0.7},
                      TimeRangeCase{"InvertedRangeCollapsesToMinTime", true, 0.5, 0.2, 0.5, 0.5},
                      TimeRangeCase{"EmptyRange", true, 0.4, 0.4, 0.4, 0.4},
                      TimeRangeCase{"EverythingWhenNotInForce", false, 0.2, 0.7, 0.0, DBL_MAX}),
    [](const ::testing::TestParamInfo<TimeRangeCase>& param) { return std::string(param.param.label); });

TEST_F(BalanceHookTest, SuccessWritesOneLineWithTheSecondsConsumed)
{
    ASSERT_TRUE(runHook(standing));
    const QRegularExpression line(
        "^Applying the waist balance filter with 2 iterations \\.\\.\\. OK ! \\((\\S+) \\[s\\] "
        "consumed\\.\\)\\n$");
    const QRegularExpressionMatch m = line.match(mv->text());
    ASSERT_TRUE(m.hasMatch()) << mv->text().toStdString();

    // The seconds are a whole number of milliseconds × 0.001 in 'g' format (6 significant
    // digits): printing the value read back must give the same text, and × 1000 it is whole
    // to far better than 1e-6 (the text carries at most 6 digits).
    const QString secondsText = m.captured(1);
    bool ok = false;
    const double seconds = secondsText.toDouble(&ok);
    ASSERT_TRUE(ok) << secondsText.toStdString();
    EXPECT_EQ(QString::number(seconds, 'g', 6), secondsText);
    EXPECT_GE(seconds, 0.0);
    EXPECT_NEAR(seconds * 1000.0, std::round(seconds * 1000.0), 1e-6);

    // The start was shown before the run; the outcome waits for the host's next flush.
    EXPECT_EQ(mv->numFlushes(), 1);
    EXPECT_EQ(mv->pendingText(), QStringLiteral("OK ! (%1 [s] consumed.)\n").arg(secondsText));
}

// The fixed outcome completes the line; the balancer's reason follows on a line of its own.
TEST_F(BalanceHookTest, FailureCompletesTheLineWithFailed)
{
    EXPECT_FALSE(runHook(tooShort));
    EXPECT_EQ(mv->text().toStdString(),
              "Applying the waist balance filter with 2 iterations ... failed.\nthe run filters 1 frames (0 s to 0.004 s at 100 frames/s), fewer than 3\n");
    EXPECT_EQ(mv->numFlushes(), 1);
    EXPECT_EQ(mv->pendingText(), "failed.\nthe run filters 1 frames (0 s to 0.004 s at 100 frames/s), fewer than 3\n");
    EXPECT_EQ(bar->lastFailure(), "the run filters 1 frames (0 s to 0.004 s at 100 frames/s), fewer than 3");
}

// Frames the provider cannot pose (0.5 … 0.6 s here) fail the run, yet the item holds the
// result: it is announced, and the line says so after the frames and the cause.
TEST_F(BalanceHookTest, AFailedSeekSaysTheItemHoldsTheResult)
{
    struct Gappy : test::StandingPoseProvider {
        using StandingPoseProvider::StandingPoseProvider;
        bool seek(double t) override { return !(t > 0.505 && t < 0.555); }
    } gappy{robot, 0.0, 1.0};
    const int updatesBefore = numUpdates;
    EXPECT_FALSE(runHook(gappy));
    EXPECT_EQ(mv->pendingText().toStdString(),
              "failed.\nthe pose provider could not pose frame 51 (0.51 s) and 4 more frames to 0.55 s: the provider "
              "does not say why; the motion item holds the result, those frames as near as the limbs came\n");
    EXPECT_EQ(numUpdates, updatesBefore + 1);
    EXPECT_EQ(item->motion()->numFrames(), 101); // 0 … 1 s at 100 frames/s
    EXPECT_EQ(bar->lastPoseFailures().firstFrame, 51);
    EXPECT_EQ(bar->lastFailure().find("holds the result"), std::string::npos) << "the tool bar's reason leaves it to the run";
}

TEST_F(BalanceHookTest, StartMessageCarriesTheIterationCountAsSet)
{
    panel->numIterationsSpin.setValue(0);
    EXPECT_FALSE(runHook(tooShort));
    EXPECT_EQ(mv->text().toStdString(),
              "Applying the waist balance filter with 0 iterations ... failed.\nthe run filters 1 frames (0 s to 0.004 s at 100 frames/s), fewer than 3\n");
    mv->clear();
    panel->numIterationsSpin.setValue(17);
    EXPECT_TRUE(runHook(standing));
    EXPECT_TRUE(mv->text().startsWith("Applying the waist balance filter with 17 iterations ... OK ! ("))
        << mv->text().toStdString();
}

TEST_F(BalanceHookTest, WithoutMessagesNothingReachesTheViewYetTheRunHappens)
{
    for (PoseProvider* provider : {static_cast<PoseProvider*>(&standing),
                                   static_cast<PoseProvider*>(&tooShort)}) {
        runHook(*provider, false);
        EXPECT_TRUE(mv->text().isEmpty());
        EXPECT_EQ(mv->numFlushes(), 0);
    }
    // The successful run still relined and announced the item.
    EXPECT_EQ(numLineups, 1);
    EXPECT_EQ(numUpdates, 1);
}

TEST_F(BalanceHookTest, ItemIsRelinedAndNotifiedOnlyOnSuccess)
{
    EXPECT_FALSE(runHook(tooShort));
    EXPECT_EQ(numLineups, 0);
    EXPECT_EQ(numUpdates, 0);
    EXPECT_TRUE(item->childItems().empty());

    EXPECT_TRUE(runHook(standing));
    EXPECT_EQ(numLineups, 1);
    EXPECT_EQ(numUpdates, 1);
    // 0 … 1 s at 100 frames/s: frames 0 … 100.
    ASSERT_EQ(item->childItems().size(), 3u);
    EXPECT_EQ(item->childItems()[0].numFrames, 101);
}

TEST_F(BalanceHookTest, MotionTakesTheTimeBarsFrameRateEvenWhenTheRunFails)
{
    item->motion()->setFrameRate(30.0);
    ASSERT_TRUE(timeBar->setFrameRate(200.0));
    EXPECT_FALSE(runHook(tooShort));
    EXPECT_EQ(item->motion()->frameRate(), 200.0);

    ASSERT_TRUE(timeBar->setFrameRate(50.0));
    EXPECT_TRUE(runHook(standing));
    EXPECT_EQ(item->motion()->frameRate(), 50.0);
    EXPECT_EQ(item->motion()->numFrames(), 51); // 0 … 1 s at 50 frames/s
}

TEST_F(BalanceHookTest, ToolBarDecidesWhetherAllLinkPositionsAreWritten)
{
    bar->setSe3Enabled(true);
    ASSERT_TRUE(runHook(standing, false));
    EXPECT_EQ(item->motion()->linkPositionSeq().numParts(), robot.body->numLinks());
    bar->setSe3Enabled(false);
    ASSERT_TRUE(runHook(standing, false));
    EXPECT_EQ(item->motion()->linkPositionSeq().numParts(), 1);
}

TEST_F(BalanceHookTest, StandingStillTheResultKeepsTheZmpUnderTheCm)
{
    bar->setSe3Enabled(true);
    ASSERT_TRUE(runHook(standing, false));
    const BodyMotion& motion = *item->motion();
    // Nothing moves, so the produced ZMP is the CM's ground projection, (cm.x, cm.y) in world
    // coordinates; relative to the waist at (0, 0, 0.8), upright. Round-off of a few
    // operations on values of order 1 stays far below 1e-9 m.
    const Vector3 expected(robot.cm.x(), robot.cm.y(), -0.8);
    for (int f = 0; f < motion.numFrames(); ++f) {
        const Vector3 relativeZmp = (*motion.relativeZmpSeq())[f];
        EXPECT_NEAR((relativeZmp - expected).norm(), 0.0, 1e-9) << "frame " << f;
        const Vector3 foot = motion.linkPositionSeq().at(f, robot.footLink).translation();
        EXPECT_NEAR(foot.norm(), 0.0, 1e-9) << "frame " << f;
    }
}

}  // namespace
