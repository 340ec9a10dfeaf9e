// The playback controller driven as a user drives it: keys, the slider, play with loop.
#include <vector>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include "tests/support/QtTestEnvironment.h"
#include "view3d/PlaybackController.h"

using vlm::view3d::PlaybackController;

namespace {

TEST(PlaybackControllerTest, KeysAndSliderMoveTheTimeByFrames)
{
    QWidget window;
    auto* controller = new PlaybackController(&window);
    controller->installKeys(&window);
    controller->setRange(2.0, 100.0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    controller->slider()->setFocus();
    QSignalSpy spy(controller, &PlaybackController::timeChanged);

    QTest::keyClick(&window, Qt::Key_Right);
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_EQ(controller->frame(), 2);
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(controller->frame(), 1);
    ASSERT_EQ(spy.count(), 3);
    // Times are frames over the rate: 1 / 100 s exactly as double division gives it.
    EXPECT_DOUBLE_EQ(spy.last().at(0).toDouble(), 0.01);
    EXPECT_EQ(controller->slider()->value(), 1);

    controller->slider()->setValue(150);
    EXPECT_DOUBLE_EQ(controller->time(), 1.5);
    controller->setTime(5.0); // held to the end
    EXPECT_DOUBLE_EQ(controller->time(), 2.0);
    EXPECT_EQ(controller->slider()->value(), 200);
    controller->setTime(-1.0);
    EXPECT_DOUBLE_EQ(controller->time(), 0.0);
    QTest::keyClick(&window, Qt::Key_Left); // nothing before the start
    EXPECT_DOUBLE_EQ(controller->time(), 0.0);

    controller->setSpeed(5.0);
    EXPECT_DOUBLE_EQ(controller->speed(), PlaybackController::kMaxSpeed);
    controller->setSpeed(0.0);
    EXPECT_DOUBLE_EQ(controller->speed(), PlaybackController::kMinSpeed);
}

TEST(PlaybackControllerTest, PlaysToTheEndOrLoops)
{
    PlaybackController controller;
    controller.setRange(0.2, 100.0);
    controller.setSpeed(2.0);
    controller.togglePlay();
    EXPECT_TRUE(controller.isPlaying());
    // 0.2 s of motion at twice the speed takes 0.1 s of wall time; allow the event loop 2 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.isPlaying(); }, 2000));
    EXPECT_DOUBLE_EQ(controller.time(), 0.2);

    controller.setLoop(true);
    QSignalSpy spy(&controller, &PlaybackController::timeChanged);
    controller.play(); // at the end with loop on: wraps around instead of stopping
    std::vector<double> times;
    QObject::connect(&controller, &PlaybackController::timeChanged, [&](double t) { times.push_back(t); });
    QTest::qWait(300);
    EXPECT_TRUE(controller.isPlaying());
    controller.pause();
    bool wrapped = false;
    for (std::size_t i = 1; i < times.size(); ++i) wrapped = wrapped || times[i] < times[i - 1];
    EXPECT_TRUE(wrapped) << times.size() << " steps";
    for (double t : times) {
        EXPECT_GE(t, 0.0);
        EXPECT_LE(t, 0.2);
    }
}

TEST(PlaybackControllerTest, NoMotionNoPlayback)
{
    PlaybackController controller;
    controller.play();
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_DOUBLE_EQ(controller.time(), 0.0);
}

}  // namespace
