// The window's physics check: it follows each generation on a worker, the window answering
// meanwhile; its summary lines are the command's, its chart and simulated motions reach the
// physics tab and the 3D view. The real plug-in library and the real command are used.
#include <memory>
#include <string>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include "apps/common/HostSession.h"
#include "apps/velmora-studio/PhysicsChartView.h"
#include "apps/velmora-studio/StudioWindow.h"
#include "host/gui/BodyMotionItem.h"
#include "tests/support/CommandRun.h"
#include "tests/support/QtTestEnvironment.h"
#if VELMORA_STUDIO_VIEW3D
#include "view3d/RobotView.h"
#endif

using namespace vlm;
using vlm::studio::StudioWindow;

namespace {

const QString kDataDir = QStringLiteral(VELMORA_DATA_DIR);
const QString kRobot = kDataDir + QStringLiteral("/humanoid.urdf");
const QString kSway = kDataDir + QStringLiteral("/motions/sway.yaml");  // 3.9 s
// Short runs: 50 frames/s, 0.2 s of standing before and after.
const std::vector<std::string> kBar = {"--frame-rate", "50", "--pre-initial", "0.2", "--post-final", "0.2"};

TEST(StudioPhysics, ChecksOnAWorkerAndShowsTheCommandsLinesTheChartAndTheSimulation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    apps::BarSettings bar;
    bar.frameRate = 50.0;
    bar.preInitialDuration = 0.2;
    bar.postFinalDuration = 0.2;
    std::string error;
    ASSERT_TRUE(apps::applyBarSettings(bar, &error)) << error;
    studio::StudioOptions options;
    options.pluginPath = QStringLiteral(BALANCER_PLUGIN_PATH);
    options.dataDir = kDataDir;
    options.robotPath = kRobot;
    options.motionPath = kSway;
    options.settingsFile = dir.filePath(QStringLiteral("studio.ini"));
    options.physics = true;
    StudioWindow window(options);
    window.applySettings(apps::PanelSettings(), bar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(window.physicsEnabled());
    QSignalSpy checked(&window, &StudioWindow::physicsChecked);

    // Generate twice at once: the first check is still running when the second generation is
    // made; only the second one's result is shown.
    ASSERT_TRUE(window.generate());
    EXPECT_TRUE(window.isCheckingPhysics()) << "generate returns while the check runs";
    EXPECT_TRUE(window.physicsFigures().empty());
    ASSERT_TRUE(window.generate());
    // A guard, not a measure: the checks take about 20 s, and seven times that under the
    // sanitizers on a busy machine.
    ASSERT_TRUE(window.waitForPhysicsCheck(600000));
    EXPECT_EQ(checked.count(), 1);

    const std::vector<apps::PhysicsFigures>& figures = window.physicsFigures();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].label, "unbalanced");
    EXPECT_EQ(figures[1].label, "balanced");
    const QString pane = window.messagePane()->toPlainText();
    for (const apps::PhysicsFigures& f : figures) {
        EXPECT_TRUE(f.valid && f.simulated) << f.label << ": " << f.error;
        EXPECT_TRUE(pane.contains(QString::fromStdString(f.text))) << f.text;
    }
    const auto* status = window.findChild<QLabel*>(QStringLiteral("physicsStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Physics: unbalanced "))) << status->text().toStdString();

    // The chart holds both motions' series over the generated frames.
    const BodyMotion& motion = *window.motionItem()->motion();
    const studio::PhysicsChartView* chart = window.physicsChartView();
    ASSERT_TRUE(chart->hasData());
    for (const apps::PhysicsSeries* s : {&chart->data().unbalanced, &chart->data().balanced}) {
        EXPECT_EQ(s->size(), motion.numFrames() - s->firstFrame) << s->label;
        EXPECT_EQ(static_cast<int>(s->tilt.size()), s->size()) << s->label;
    }
    // The charts' cursor follows the window's time, and a click on a chart moves that time.
    window.setTime(2.0);
    // One frame at 50 frames/s: the time the window holds is a frame's.
    EXPECT_NEAR(chart->cursorTime(), 2.0, 0.02);
#if VELMORA_STUDIO_VIEW3D
    ASSERT_EQ(chart->numCharts(), 2);
    QChartView* tilt = chart->chartView(0);
    window.chartTabs()->setCurrentWidget(window.physicsChartView());
    QApplication::processEvents();
    const QPointF at = tilt->chart()->mapToPosition(QPointF(1.0, 0.0), tilt->chart()->series().first());
    QTest::mouseClick(tilt->viewport(), Qt::LeftButton, {}, tilt->mapFromScene(tilt->chart()->mapToScene(at)));
    // A frame and a pixel of the axis (about 5 ms at this width).
    EXPECT_NEAR(window.time(), 1.0, 0.03);
    EXPECT_NEAR(chart->cursorTime(), 1.0, 0.03);

    // The ghost can play both simulations, frame for frame with the planned motion.
    view3d::RobotView* view = window.robotView();
    for (auto ghost : {view3d::RobotView::Ghost::SimulatedBalanced, view3d::RobotView::Ghost::SimulatedUnbalanced}) {
        const BodyMotion* simulated = view->ghostMotion(ghost);
        ASSERT_NE(simulated, nullptr);
        EXPECT_EQ(simulated->numFrames(), motion.numFrames());
        EXPECT_EQ(simulated->frameRate(), motion.frameRate());
    }
#endif

    // The command, run on the same files with the same settings, prints the same lines.
    std::vector<std::string> args = {"--robot", kRobot.toStdString(), "--motion", kSway.toStdString(),
                                     "--plugin", BALANCER_PLUGIN_PATH, "--physics", "--output",
                                     dir.filePath(QStringLiteral("a.csv")).toStdString()};
    args.insert(args.end(), kBar.begin(), kBar.end());
    const test::CommandResult r = test::runCommand(VELMORA_BALANCE_COMMAND, args, dir.path().toStdString());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const apps::PhysicsFigures& f : figures) {
        EXPECT_NE(r.out.find(f.text), std::string::npos) << f.text << "\nnot in\n" << r.out;
    }
}

}  // namespace
