// The desktop window driven as a user drives it: keys into the plug-in's panel and the bar's
// controls, a click on "Generate", then what the message pane, the status line and the chart
// show. The real plug-in library is loaded through the host's loader.
#include <cmath>
#include <ostream>
#include <memory>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include "apps/common/HostSession.h"
#include "apps/velmora-studio/StudioWindow.h"
#include "apps/velmora-studio/ZmpChartView.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "job/ZmpReport.h"
#include "tests/support/QtTestEnvironment.h"
#if VELMORA_STUDIO_VIEW3D
#include <QChart>
#include <QChartView>
#include <QSlider>
#include "view3d/PlaybackController.h"
#include "view3d/RobotView.h"
#endif

using namespace vlm;
using vlm::studio::StudioOptions;
using vlm::studio::StudioWindow;
using vlm::studio::ZmpChartView;

namespace {

const QString kDataDir = QStringLiteral(VELMORA_DATA_DIR);
const QString kSway = kDataDir + QStringLiteral("/motions/sway.yaml");
const QString kSquat = kDataDir + QStringLiteral("/motions/squat.yaml");
const QString kWalk = kDataDir + QStringLiteral("/motions/walk.yaml");
const QString kRobot = kDataDir + QStringLiteral("/humanoid.urdf");

// "Applying ... with N iterations ... OK ! (S [s] consumed.)", S in QString::arg's 'g' format.
QRegularExpression successLine(int numIterations)
{
    return QRegularExpression(
        QStringLiteral("^Applying the waist balance filter with %1 iterations \\.\\.\\. "
                       "OK ! \\([0-9.e+-]+ \\[s\\] consumed\\.\\)$")
            .arg(numIterations));
}

QString lastLine(const QPlainTextEdit* pane)
{
    const QStringList lines = pane->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

// Root mean square distance [mm] of a chart line from the desired line of the same axis.
double rmsFromDesired(const ZmpChartView& chart, int axis, ZmpChartView::Line line)
{
    const QList<QPointF> desired = chart.series(axis, ZmpChartView::Desired)->points();
    const QList<QPointF> points = chart.series(axis, line)->points();
    if (desired.isEmpty() || points.size() != desired.size()) return NAN;
    double sum = 0.0;
    for (int i = 0; i < points.size(); ++i) {
        const double e = points[i].y() - desired[i].y();
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(points.size()));
}

// Toggles a check box as a user does from the keyboard.
void toggle(QCheckBox* check)
{
    check->setFocus();
    QTest::keyClick(check, Qt::Key_Space);
}

// Types a value into a spin box as a user does: select all, type, Return.
void typeInto(QAbstractSpinBox* spin, const QString& text)
{
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, text);
    QTest::keyClick(spin, Qt::Key_Return);
}

class StudioWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The host's bar and time bar are process-wide: every test starts from their defaults.
        // A low frame rate keeps the runs short.
        apps::BarSettings bar;
        bar.frameRate = 50.0;
        std::string error;
        ASSERT_TRUE(apps::applyBarSettings(bar, &error)) << error;
        options_.pluginPath = QStringLiteral(BALANCER_PLUGIN_PATH);
        options_.dataDir = kDataDir;
        options_.motionPath = kSway;  // short: 3.9 s
        options_.settingsFile = dir_.filePath(QStringLiteral("studio.ini"));
    }

    std::unique_ptr<StudioWindow> open(const StudioOptions& options)
    {
        auto window = std::make_unique<StudioWindow>(options);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // A file of the given text in the test's folder.
    QString writeFile(const QString& name, const QByteArray& text)
    {
        QFile file(dir_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    template <typename W>
    static W* child(const StudioWindow& window, const char* name)
    {
        W* w = window.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QTemporaryDir dir_;
    StudioOptions options_;
};

TEST_F(StudioWindowTest, GeneratesWithThePanelsValueAndDrawsTheZmp)
{
    auto window = open(options_);
    ASSERT_TRUE(window->hasBalancer()) << lastLine(window->messagePane()).toStdString();
    // The plug-in's own panel, placed in the window by the bar.
    auto* iterations = child<QSpinBox>(*window, "numIterationsSpin");
    auto* frameRate = child<QDoubleSpinBox>(*window, "frameRateSpin");
    auto* button = child<QToolButton>(*window, "generateButton");
    ASSERT_TRUE(iterations && frameRate && button);
    EXPECT_TRUE(window->isAncestorOf(iterations));

    typeInto(iterations, QStringLiteral("3"));
    typeInto(frameRate, QStringLiteral("40"));
    ASSERT_EQ(iterations->value(), 3);
    ASSERT_EQ(frameRate->value(), 40.0);

    // Every state of the pane while the run goes on: the start text must be shown alone
    // before the run blocks the GUI thread.
    QStringList shown;
    QObject::connect(window->messagePane(), &QPlainTextEdit::textChanged,
                     [&] { shown << window->messagePane()->toPlainText(); });
    QTest::mouseClick(button, Qt::LeftButton);

    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.first().endsWith(QStringLiteral("with 3 iterations ... ")))
        << shown.first().toStdString();
    const QString last = lastLine(window->messagePane());
    EXPECT_TRUE(successLine(3).match(last).hasMatch()) << last.toStdString();
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("ZMP error")))
        << window->statusBar()->currentMessage().toStdString();

    // The motion at the frame rate set in the bar's control: sway.yaml runs 0 … 3.9 s, with
    // 1 s standing after it (the second before time 0 has no frames): frames 0 … 196.
    ASSERT_TRUE(window->motionItem());
    EXPECT_EQ(window->motionItem()->motion()->frameRate(), 40.0);
    const int numFrames = 197;
    const ZmpChartView* chart = window->chartView();
    for (int axis = 0; axis < ZmpChartView::kNumAxes; ++axis) {
        for (int line = 0; line < ZmpChartView::kNumLines; ++line) {
            EXPECT_EQ(chart->numPoints(axis, ZmpChartView::Line(line)), numFrames)
                << "axis " << axis << ", line " << line;
        }
    }
    // The balanced ZMP follows the desired one far better than the motion as the key poses
    // give it. The sway moves sideways, so y carries the error; x only shows the small
    // forward lean of the sway's arms. Both are measured over every written frame, including
    // the smoother windows at the ends; the balanced error is about a twentieth of the
    // unbalanced one, so a tenth leaves a margin of two.
    const double balancedY = rmsFromDesired(*chart, 1, ZmpChartView::Balanced);
    const double unbalancedY = rmsFromDesired(*chart, 1, ZmpChartView::Unbalanced);
    EXPECT_LT(balancedY, 0.1 * unbalancedY) << balancedY << " mm against " << unbalancedY << " mm";
    EXPECT_GT(unbalancedY, 1.0);  // [mm]: the unbalanced sway really misses its ZMP
}

TEST_F(StudioWindowTest, PanelValuesLastForTheSessionAndOnlyTheFilesAreKept)
{
    {
        auto window = open(options_);
        auto* iterations = child<QSpinBox>(*window, "numIterationsSpin");
        auto* cmAdjustment = child<QCheckBox>(*window, "boundaryCmAdjustmentCheck");
        ASSERT_TRUE(iterations && cmAdjustment);
        typeInto(iterations, QStringLiteral("5"));
        toggle(cmAdjustment);
        ASSERT_TRUE(cmAdjustment->isChecked());
        ASSERT_TRUE(window->setMotionFile(kSquat));
        child<QDoubleSpinBox>(*window, "frameRateSpin")->setValue(40.0);

        // Two runs: the values stay in the panel from one to the next (the window's silent
        // run of the unbalanced motion gives them back).
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(window->generate()) << lastLine(window->messagePane()).toStdString();
            EXPECT_TRUE(successLine(5).match(lastLine(window->messagePane())).hasMatch())
                << lastLine(window->messagePane()).toStdString();
            EXPECT_EQ(iterations->value(), 5);
            EXPECT_TRUE(cmAdjustment->isChecked());
        }
    }
    // Closing the window unloads the plug-in: the bar holds no hook and no panel.
    EXPECT_FALSE(BodyMotionGenerationBar::instance()->hasBalancer());
    EXPECT_EQ(BodyMotionGenerationBar::instance()->balancerPanel(), nullptr);

    // A new session: the panel starts from its defaults, the files from the last choice.
    StudioOptions again = options_;
    again.motionPath.clear();
    auto window = open(again);
    EXPECT_EQ(child<QSpinBox>(*window, "numIterationsSpin")->value(), 2);
    EXPECT_FALSE(child<QCheckBox>(*window, "boundaryCmAdjustmentCheck")->isChecked());
    EXPECT_EQ(window->motionFile(), QFileInfo(kSquat).canonicalFilePath());
    EXPECT_EQ(window->robotFile(), QFileInfo(kRobot).canonicalFilePath());
}

// The time range shows the chosen motion's own span (the sway runs 0 … 3.9 s), not a fixed 30 s.
TEST_F(StudioWindowTest, TheTimeRangeIsTheMotionsOwn)
{
    auto window = open(options_);
    EXPECT_EQ(child<QDoubleSpinBox>(*window, "minTimeSpin")->value(), 0.0);
    EXPECT_EQ(child<QDoubleSpinBox>(*window, "maxTimeSpin")->value(), 3.9);
}

TEST_F(StudioWindowTest, BarControlsReachTheHostsBars)
{
    auto window = open(options_);
    toggle(child<QCheckBox>(*window, "se3Check"));
    typeInto(child<QDoubleSpinBox>(*window, "preInitialSpin"), QStringLiteral("0.5"));
    typeInto(child<QDoubleSpinBox>(*window, "postFinalSpin"), QStringLiteral("0.25"));
    typeInto(child<QDoubleSpinBox>(*window, "frameRateSpin"), QStringLiteral("40"));
    toggle(child<QCheckBox>(*window, "timeBarRangeOnlyCheck"));
    typeInto(child<QDoubleSpinBox>(*window, "minTimeSpin"), QStringLiteral("1"));
    typeInto(child<QDoubleSpinBox>(*window, "maxTimeSpin"), QStringLiteral("3"));

    const BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    EXPECT_TRUE(bar->isSe3Enabled());
    EXPECT_TRUE(bar->isTimeBarRangeOnly());
    EXPECT_EQ(bar->preInitialDuration(), 0.5);
    EXPECT_EQ(bar->postFinalDuration(), 0.25);

    ASSERT_TRUE(window->generate()) << lastLine(window->messagePane()).toStdString();
    const BodyMotion& motion = *window->motionItem()->motion();
    EXPECT_EQ(motion.frameRate(), 40.0);
    // SE3: every link's pose is written, not only the root's.
    EXPECT_GT(motion.numLinks(), 1);
    // Times 1 … 3 s of the sway, 0.5 s before and 0.25 s after: frames 20 … 130 written.
    EXPECT_EQ(motion.numFrames(), 131);
    EXPECT_EQ(window->chartView()->numPoints(0, ZmpChartView::Balanced), 111);
}

// The command line's values, as main() hands them over: into the plug-in's panel and the
// bar's controls, and from there to the host.
TEST_F(StudioWindowTest, SettingsFromTheCommandLineReachThePanelAndTheBars)
{
    auto window = open(options_);
    apps::PanelSettings panel;
    panel.gravity = 3.71;
    panel.numIterations = 4;
    apps::BarSettings bar;
    bar.frameRate = 40.0;
    bar.postFinalDuration = 0.5;
    ASSERT_TRUE(window->applySettings(panel, bar)) << lastLine(window->messagePane()).toStdString();
    EXPECT_EQ(child<QDoubleSpinBox>(*window, "gravitySpin")->value(), 3.71);
    EXPECT_EQ(child<QSpinBox>(*window, "numIterationsSpin")->value(), 4);
    EXPECT_EQ(child<QDoubleSpinBox>(*window, "frameRateSpin")->value(), 40.0);
    EXPECT_EQ(BodyMotionGenerationBar::instance()->postFinalDuration(), 0.5);

    apps::PanelSettings tooFine;
    tooFine.gravity = 3.715; // the panel holds two decimals
    EXPECT_FALSE(window->applySettings(tooFine, bar));
}

TEST_F(StudioWindowTest, AFailedRunIsReportedAndTheWindowStays)
{
    auto window = open(options_);
    // The time bar's range only, collapsed to 0 s, without standing time: one frame, which
    // the balancer refuses.
    window->findChild<QDoubleSpinBox*>(QStringLiteral("preInitialSpin"))->setValue(0.0);
    window->findChild<QDoubleSpinBox*>(QStringLiteral("postFinalSpin"))->setValue(0.0);
    window->findChild<QDoubleSpinBox*>(QStringLiteral("maxTimeSpin"))->setValue(0.0);
    window->findChild<QCheckBox*>(QStringLiteral("timeBarRangeOnlyCheck"))->setChecked(true);

    // The run is refused before anything is generated, with the line the command prints for
    // the same settings: the motion and why.
    EXPECT_FALSE(window->generate());
    const QStringList lines =
        window->messagePane()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 1);
    EXPECT_FALSE(window->messagePane()->toPlainText().contains(QStringLiteral("Applying the waist balance filter")));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("sway.yaml: the run filters 1 frames")))
        << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("fewer than 3"))) << lines.last().toStdString();
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("failed")));
    EXPECT_FALSE(window->motionItem());
    EXPECT_EQ(window->chartView()->numPoints(1, ZmpChartView::Balanced), 0);
    EXPECT_TRUE(window->isVisible());

    // The next run with a range that holds frames works again.
    window->findChild<QCheckBox*>(QStringLiteral("timeBarRangeOnlyCheck"))->setChecked(false);
    EXPECT_TRUE(window->generate());
    EXPECT_TRUE(successLine(2).match(lastLine(window->messagePane())).hasMatch());
}

// Bad files: each is reported in the pane and the status line with the file's name, the
// window stays, "Generate" reports it again, and a good choice afterwards works.
struct BadInput {
    const char* name;
    bool isRobot;          // the bad file replaces the robot (else the motion)
    const char* fileName;  // written into the test's folder; null: a path that does not exist
    const char* text;
    const char* expected;  // part of the message
};

const BadInput kBadInputs[] = {
    {"MissingMotion", false, nullptr, "", "no such file"},
    {"MotionNotYaml", false, "broken.yaml", "keyPoses: [ {time: 0.0\n", "broken.yaml"},
    {"MotionWithUnknownJoint", false, "unknown.yaml",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n    joints: {no_such_joint: 1}\n"
     "  - time: 1\n",
     "no_such_joint"},
    {"RobotNotUrdf", true, "robot.urdf", "<robot name='r'><link name='a'/>", "robot.urdf"},
    {"MissingRobot", true, nullptr, "", "no such file"},
};

void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class StudioBadInputTest : public StudioWindowTest,
                           public ::testing::WithParamInterface<BadInput> {};

TEST_P(StudioBadInputTest, IsReportedAndTheWindowStays)
{
    const BadInput& bad = GetParam();
    auto window = open(options_);
    ASSERT_TRUE(window->generate());
    const QString path = bad.fileName ? writeFile(QString::fromLatin1(bad.fileName), bad.text)
                                      : dir_.filePath(QStringLiteral("absent.file"));

    EXPECT_FALSE(bad.isRobot ? window->setRobotFile(path) : window->setMotionFile(path));
    const QString expected = QString::fromLatin1(bad.expected);
    EXPECT_TRUE(lastLine(window->messagePane()).contains(expected))
        << lastLine(window->messagePane()).toStdString();
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(expected))
        << window->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(window->isVisible());

    EXPECT_FALSE(window->generate());
    EXPECT_TRUE(lastLine(window->messagePane()).contains(expected));
    EXPECT_FALSE(window->motionItem());
    EXPECT_EQ(window->chartView()->numPoints(0, ZmpChartView::Balanced), 0);  // no stale result

    ASSERT_TRUE(bad.isRobot ? window->setRobotFile(kRobot) : window->setMotionFile(kSway));
    EXPECT_TRUE(window->generate());
    EXPECT_TRUE(successLine(2).match(lastLine(window->messagePane())).hasMatch());
}

INSTANTIATE_TEST_SUITE_P(Files, StudioBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInput>& param) {
                             return param.param.name;
                         });

TEST_F(StudioWindowTest, WithoutThePluginTheWindowSaysSoAndGeneratesNothing)
{
    StudioOptions options = options_;
    options.pluginPath = dir_.filePath(QStringLiteral("libBalancerPlugin.so"));  // not there
    auto window = open(options);
    EXPECT_FALSE(window->hasBalancer());
    EXPECT_FALSE(window->generateAction()->isEnabled());
    EXPECT_TRUE(
        window->messagePane()->toPlainText().contains(QStringLiteral("libBalancerPlugin.so")));
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QStringLiteral("Balancer plug-in")));

    EXPECT_FALSE(window->generate());
    EXPECT_TRUE(lastLine(window->messagePane()).contains(QStringLiteral("not loaded")));
    EXPECT_EQ(window->findChild<QSpinBox*>(QStringLiteral("numIterationsSpin")), nullptr);
}

}  // namespace

#if VELMORA_STUDIO_VIEW3D
// The playback bar's slider, the chart's cursor and the 3D view share one time: moving the
// slider moves the cursor and the view, a key steps all three, a click on the chart moves the
// slider. (The offscreen platform draws no 3D picture; the view's time and frame are checked.)
TEST_F(StudioWindowTest, ChartCursorAndViewFollowTheSlider)
{
    options_.motionPath = kWalk;
    auto window = open(options_);
    ASSERT_TRUE(window->generate()) << lastLine(window->messagePane()).toStdString();
    auto* slider = child<QSlider>(*window, "timeSlider");
    ASSERT_TRUE(slider);
    const ZmpChartView* chart = window->chartView();
    const view3d::RobotView* view = window->robotView();
    // The walk at the tests' 50 frames/s: 0 … 9.3 s, the slider in frames.
    EXPECT_EQ(slider->maximum(), 465);
    EXPECT_DOUBLE_EQ(chart->endTime(), 9.3);

    slider->setValue(100);
    EXPECT_DOUBLE_EQ(chart->cursorTime(), 2.0);
    EXPECT_DOUBLE_EQ(view->time(), 2.0);
    EXPECT_EQ(view->frame(), 100);

    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 101);
    EXPECT_DOUBLE_EQ(chart->cursorTime(), 101 / 50.0);
    EXPECT_EQ(view->frame(), 101);

    // A click on the x chart where its axis shows 4.5 s.
    QChartView* chartView = chart->chartView(0);
    QChart* c = chartView->chart();
    const QPointF scene = c->mapToScene(
        c->mapToPosition(QPointF(4.5, 0.0), chart->series(0, ZmpChartView::Balanced)));
    QTest::mouseClick(chartView->viewport(), Qt::LeftButton, {}, chartView->mapFromScene(scene));
    // A pixel of a chart some 400 px wide over 9.3 s: about 25 ms, one or two frames.
    EXPECT_NEAR(slider->value(), 225, 2);
    EXPECT_NEAR(view->time(), 4.5, 0.04);
    EXPECT_DOUBLE_EQ(view->time(), window->playback()->time());

    window->setTime(100.0);  // held to the motion's end
    EXPECT_EQ(slider->value(), 465);
    EXPECT_DOUBLE_EQ(chart->cursorTime(), 9.3);
}

// What the view marks on the floor for the balanced walk: the balanced ZMP inside the support
// polygon of the feet in contact at every frame the balancer is judged on (outside the
// smoother windows), measured with the job's own hull distance, not the view's hull.
TEST_F(StudioWindowTest, BalancedZmpMarkLiesInTheSupportPolygon)
{
    options_.motionPath = kWalk;
    auto window = open(options_);
    ASSERT_TRUE(window->generate()) << lastLine(window->messagePane()).toStdString();
    const view3d::GroundOverlays& o = window->robotView()->overlays();
    ASSERT_GT(o.numSupportFrames(), 0);
    ASSERT_EQ(static_cast<int>(o.balancedZmp.size()), o.numSupportFrames());
    // Frames 25 … 440 at 50 frames/s lie between the smoother windows of 0.5 s at each end.
    int checked = 0;
    for (int i = 25; i <= 440; ++i) {
        const int b = o.supportBegin[i], n = o.supportBegin[i + 1] - b;
        ASSERT_GE(n, 4) << "frame " << i << ": no foot on the floor";
        const double d = apps::signedDistanceToHull(o.balancedZmp[i], o.supportCorners.data() + b, n);
        EXPECT_GT(d, 0.0) << "frame " << i;
        ++checked;
    }
    EXPECT_EQ(checked, 416);
}
#endif
