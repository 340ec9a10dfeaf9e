#include "host/gui/BodyMotionGenerationBar.h"
#include <memory>
#include <stdexcept>
#include <QWidget>
#include <gtest/gtest.h>
#include "host/gui/MessageView.h"
#include "tests/support/QtTestEnvironment.h"

using namespace vlm;

namespace {

// A provider that is never asked anything: the bar only passes it on.
class NullProvider : public PoseProvider {
public:
    double beginTime() const override { return 0.0; }
    double endTime() const override { return 0.0; }
    bool seek(double, int, const Vector3&) override { return false; }
    bool seek(double) override { return false; }
    int baseLinkIndex() const override { return -1; }
    bool getBaseLinkPosition(Vector3&, Matrix3&) const override { return false; }
    void getJointPositions(std::vector<boost::optional<double>>&) const override {}
    boost::optional<Vector3> zmp() const override { return boost::none; }
};

// What the hook saw of one call.
struct HookCall {
    int count = 0;
    Body* body = nullptr;
    PoseProvider* provider = nullptr;
    BodyMotionItem* item = nullptr;
    bool putMessages = false;
};

class BodyMotionGenerationBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar->unsetBalancer();
        MessageView::mainInstance()->clear();
        body = BodyBuilder("stick").addLink("root", "", JointType::Fixed, Vector3::UnitZ(),
                                            Vector3::Zero(), 1.0).build();
        ASSERT_TRUE(body);
    }
    void TearDown() override
    {
        bar->unsetBalancer();
        MessageView::mainInstance()->clear();
    }

    BodyMotionGenerationBar::Balancer recordingHook(bool result)
    {
        return [this, result](BodyPtr& b, PoseProvider* p, BodyMotionItemPtr target, bool put) {
            ++call.count;
            call.body = b.get();
            call.provider = p;
            call.item = target.get();
            call.putMessages = put;
            return result;
        };
    }
    static QString messages() { return MessageView::mainInstance()->text(); }

    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    BodyPtr body;
    NullProvider provider;
    BodyMotionItemPtr item = new BodyMotionItem;
    HookCall call;
};

TEST_F(BodyMotionGenerationBarTest, SingleInstance)
{
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, BodyMotionGenerationBar::instance());
}

TEST_F(BodyMotionGenerationBarTest, WithoutABalancerReportsAndFails)
{
    EXPECT_FALSE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), nullptr);
    EXPECT_FALSE(bar->generateBodyMotion(body, &provider, item));
    EXPECT_EQ(messages(), "No balancer is installed; the body motion was not generated.\n");
    EXPECT_EQ(MessageView::mainInstance()->numFlushes(), 1);

    MessageView::mainInstance()->clear();
    EXPECT_FALSE(bar->generateBodyMotion(body, &provider, item, false));
    EXPECT_TRUE(messages().isEmpty()); // putMessages false: silent
    EXPECT_EQ(MessageView::mainInstance()->numFlushes(), 0);
}

TEST_F(BodyMotionGenerationBarTest, CallsTheInstalledHookWithItsArgumentsAndReturnsItsResult)
{
    QWidget panel;
    int changes = 0;
    boost::signals2::scoped_connection c =
        bar->sigBalancerChanged().connect([&changes] { ++changes; });

    bar->setBalancer(recordingHook(true), &panel);
    EXPECT_TRUE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), &panel);
    EXPECT_EQ(changes, 1);

    EXPECT_TRUE(bar->generateBodyMotion(body, &provider, item, false));
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.body, body.get());
    EXPECT_EQ(call.provider, &provider);
    EXPECT_EQ(call.item, item.get());
    EXPECT_FALSE(call.putMessages);
    EXPECT_TRUE(messages().isEmpty());

    bar->setBalancer(recordingHook(false), &panel);
    EXPECT_FALSE(bar->generateBodyMotion(body, &provider, item));
    EXPECT_EQ(call.count, 2);
    EXPECT_TRUE(call.putMessages);
    EXPECT_EQ(changes, 2);
}

TEST_F(BodyMotionGenerationBarTest, UnsetBalancerStopsCallingTheHookAndForgetsThePanel)
{
    QWidget panel;
    bar->setBalancer(recordingHook(true), &panel);
    bar->unsetBalancer();
    EXPECT_FALSE(bar->hasBalancer());
    EXPECT_EQ(bar->balancerPanel(), nullptr);
    EXPECT_FALSE(bar->generateBodyMotion(body, &provider, item));
    EXPECT_EQ(call.count, 0);
}

TEST_F(BodyMotionGenerationBarTest, UnsetBalancerTakesThePanelOutOfTheApplicationsWidget)
{
    QWidget window;
    auto panel = std::make_unique<QWidget>(); // the plug-in's, not the window's
    bar->setBalancer(recordingHook(true), panel.get());
    bar->balancerPanel()->setParent(&window); // the application shows it in its window
    bar->unsetBalancer();
    EXPECT_EQ(panel->parentWidget(), nullptr); // the window can no longer delete it
}

TEST_F(BodyMotionGenerationBarTest, ForgetsAPanelDeletedBehindItsBack)
{
    auto* panel = new QWidget;
    bar->setBalancer(recordingHook(true), panel);
    delete panel;
    EXPECT_EQ(bar->balancerPanel(), nullptr);
    bar->unsetBalancer(); // does not touch the deleted panel
}

TEST_F(BodyMotionGenerationBarTest, RefusesMissingProviderOrItemWithoutCallingTheHook)
{
    bar->setBalancer(recordingHook(true), nullptr);
    EXPECT_FALSE(bar->generateBodyMotion(body, nullptr, item));
    EXPECT_FALSE(bar->generateBodyMotion(body, &provider, BodyMotionItemPtr()));
    EXPECT_EQ(call.count, 0);
    EXPECT_EQ(messages(),
              "There is no pose sequence to generate the body motion from.\n"
              "There is no body motion item to receive the generated motion.\n");
}

TEST_F(BodyMotionGenerationBarTest, AnExceptionOutOfTheHookIsReportedNotPropagated)
{
    bar->setBalancer(
        [](BodyPtr&, PoseProvider*, BodyMotionItemPtr, bool) -> bool {
            MessageView::mainInstance()->notify("Applying ... ");
            throw std::runtime_error("out of memory");
        },
        nullptr);
    bool result = true;
    EXPECT_NO_THROW(result = bar->generateBodyMotion(body, &provider, item));
    EXPECT_FALSE(result);
    EXPECT_EQ(messages(), "Applying ... \nThe balancer stopped with an error: out of memory\n");
}

TEST_F(BodyMotionGenerationBarTest, AHookThatWithdrawsItselfWhileRunningIsSafe)
{
    int calls = 0;
    bar->setBalancer(
        [&calls](BodyPtr&, PoseProvider*, BodyMotionItemPtr, bool) {
            BodyMotionGenerationBar::instance()->unsetBalancer(); // destroys the bar's copy
            ++calls;                                              // our captures still live
            return true;
        },
        nullptr);
    EXPECT_TRUE(bar->generateBodyMotion(body, &provider, item));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(bar->hasBalancer());
}

TEST_F(BodyMotionGenerationBarTest, GenerationSettingsAndTheirRefusals)
{
    BodyMotionGenerationBar fresh;
    EXPECT_GE(fresh.preInitialDuration(), 0.0);
    EXPECT_GE(fresh.postFinalDuration(), 0.0);

    EXPECT_TRUE(fresh.setPreInitialDuration(0.0));
    EXPECT_TRUE(fresh.setPostFinalDuration(2.5));
    EXPECT_FALSE(fresh.setPreInitialDuration(-0.1));
    EXPECT_FALSE(fresh.setPostFinalDuration(NAN));
    EXPECT_EQ(fresh.preInitialDuration(), 0.0);
    EXPECT_EQ(fresh.postFinalDuration(), 2.5);

    fresh.setTimeBarRangeOnly(true);
    fresh.setSe3Enabled(true);
    EXPECT_TRUE(fresh.isTimeBarRangeOnly());
    EXPECT_TRUE(fresh.isSe3Enabled());
    fresh.setTimeBarRangeOnly(false);
    fresh.setSe3Enabled(false);
    EXPECT_FALSE(fresh.isTimeBarRangeOnly());
    EXPECT_FALSE(fresh.isSe3Enabled());
}

}  // namespace
