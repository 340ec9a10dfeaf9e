// The ZMP chart on its own: tick labels, the time axis, the error line, the support band,
// the smoother windows and the time cursor moved by a click.
#include <cmath>
#include <QChart>
#include <QChartView>
#include <QAreaSeries>
#include <QLineSeries>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>
#include <gtest/gtest.h>
#include "apps/velmora-studio/ZmpChartView.h"
#include "tests/support/QtTestEnvironment.h"

using vlm::Vector3;
using vlm::studio::ZmpChartExtras;
using vlm::studio::ZmpChartView;

namespace {

// 301 frames at 100 frames/s from frame 50: 0.5 s to 3.5 s. The desired ZMP swings ±1.2 mm
// in y (a range whose old ticks repeated: "2 2 1 1 0 -1 -1"), the balanced one follows with a
// 0.3 mm offset, the unbalanced one equals the balanced one over the last second.
vlm::apps::ZmpPlotData plotData()
{
    vlm::apps::ZmpPlotData d;
    d.title = QStringLiteral("test");
    d.frameRate = 100.0;
    d.firstFrame = 50;
    for (int i = 0; i <= 300; ++i) {
        const double s = std::sin(i * 0.05);
        d.desired.emplace_back(0.1 * i / 300.0, 0.0012 * s, 0.0);
        d.balanced.push_back(d.desired.back() + Vector3(0.0, 0.0003, 0.0));
        d.unbalanced.push_back(i >= 200 ? d.balanced.back() : d.desired.back() + Vector3(0.02, 0.002, 0));
    }
    return d;
}

TEST(ZmpChartViewTest, TicksTimeAxisErrorBandAndWindows)
{
    ZmpChartView chart;
    ZmpChartExtras extras;
    vlm::FrameWindows w;
    w.frameRate = 100.0;
    w.beginFrame = 50;
    w.endFrame = 350;
    w.filterBeginFrame = 50;
    w.smootherFrames = 50;
    extras.smootherWindows = ZmpChartExtras::smootherWindowsOf(w);
    ASSERT_EQ(extras.smootherWindows.size(), 2u);
    EXPECT_DOUBLE_EQ(extras.smootherWindows[1].second, 3.5);
    const vlm::apps::ZmpPlotData data = plotData();
    for (const Vector3& z : data.desired) {
        extras.supportMin.push_back(z - Vector3(0.1, 0.05, 0));
        extras.supportMax.push_back(z + Vector3(0.1, 0.05, 0));
    }
    chart.setData(data, extras);

    // Labels of both value axes: distinct, and zero is "0".
    for (int axis = 0; axis < ZmpChartView::kNumAxes; ++axis) {
        const QStringList labels = chart.valueTickLabels(axis);
        ASSERT_GE(labels.size(), 3) << axis;
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
            << labels.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(labels.contains(QStringLiteral("-0"))) << labels.join(QLatin1Char(' ')).toStdString();
        for (const QString& l : labels) EXPECT_FALSE(l.startsWith(QStringLiteral("-0"))) << l.toStdString();
        // The time axis runs from the first to the last frame.
        EXPECT_DOUBLE_EQ(chart.timeAxis(axis)->min(), 0.5);
        EXPECT_DOUBLE_EQ(chart.timeAxis(axis)->max(), 3.5);
        // Every line reaches the last frame, the unbalanced one too.
        for (int line = 0; line < ZmpChartView::kNumLines; ++line) {
            const QList<QPointF> points = chart.series(axis, ZmpChartView::Line(line))->points();
            ASSERT_FALSE(points.isEmpty());
            EXPECT_DOUBLE_EQ(points.last().x(), 3.5) << line;
        }
    }
    // The error is balanced − desired: 0.3 mm in y, 0 in x (sums of a few decimals: 1e-9 mm).
    for (const QPointF& p : chart.errorSeries(1)->points()) EXPECT_NEAR(p.y(), 0.3, 1e-9);
    for (const QPointF& p : chart.errorSeries(0)->points()) EXPECT_NEAR(p.y(), 0.0, 1e-9);
    // The band spans the support extent: ±50 mm in y about the desired ZMP.
    const QList<QPointF> upper = chart.supportBand(1)->upperSeries()->points();
    const QList<QPointF> lower = chart.supportBand(1)->lowerSeries()->points();
    ASSERT_EQ(upper.size(), lower.size());
    ASSERT_FALSE(upper.isEmpty());
    EXPECT_NEAR(upper[10].y() - lower[10].y(), 100.0, 1e-9);
    EXPECT_EQ(chart.numSmootherWindows(), 2);

    // Ranges of another size: no repeated labels either.
    for (const double amplitude : {0.0004, 0.0012, 0.0075, 0.33, 2.0}) {
        vlm::apps::ZmpPlotData d = plotData();
        for (Vector3& z : d.desired) z.y() *= amplitude / 0.0012;
        chart.setData(d);
        const QStringList labels = chart.valueTickLabels(1);
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
            << amplitude << ": " << labels.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_EQ(chart.numSmootherWindows(), 0);
}

TEST(ZmpChartViewTest, ClickMovesTheCursorAndAsksForTheTime)
{
    ZmpChartView chart;
    chart.resize(900, 600);
    chart.setData(plotData());
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    QSignalSpy spy(&chart, &ZmpChartView::timeRequested);

    chart.setCursorTime(9.0); // held to the motion
    EXPECT_DOUBLE_EQ(chart.cursorTime(), 3.5);
    chart.setCursorTime(2.0);
    EXPECT_DOUBLE_EQ(chart.cursorTime(), 2.0);
    EXPECT_EQ(spy.count(), 0) << "setting the cursor is not a request";

    // A click where the time axis shows 1.25 s on the y chart.
    QChartView* view = chart.chartView(1);
    QChart* c = view->chart();
    const QPointF scene = c->mapToScene(c->mapToPosition(QPointF(1.25, 0.0), chart.series(1, ZmpChartView::Balanced)));
    const QPoint at = view->mapFromScene(scene);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(spy.count(), 1);
    // Within a pixel of the plot area's width (about 700 px for 3 s: 5 ms per pixel).
    EXPECT_NEAR(spy.last().at(0).toDouble(), 1.25, 0.01);
    EXPECT_NEAR(chart.cursorTime(), 1.25, 0.01);
}

}  // namespace
