#include "apps/common/PhysicsChart.h"
#include <algorithm>
#include <cmath>
#include <memory>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWidget>
#include "apps/common/ZmpChart.h"

namespace vlm::apps {

namespace {

// At most this many points per line, as in the ZMP chart.
constexpr int kMaxPointsPerLine = 4000;
constexpr double kDegrees = 180.0 / M_PI;
// How far beyond the support band the centre of pressure is drawn [mm]: a motion that needs
// the floor to pull asks for points metres away, which would flatten everything else.
constexpr double kCopReach = 150.0;

const QColor kUnbalancedColor(0xd6, 0x27, 0x28);
const QColor kBalancedColor(0x1f, 0x77, 0xb4);
const QColor kSupportColor(0x2c, 0x7a, 0x2c);  // the 3D view's support polygon

double timeOf(const PhysicsSeries& s, int i) { return (s.firstFrame + i) / s.frameRate; }

// Every stride-th index of n and the last.
template <typename F>
void forThinned(int n, F&& f)
{
    const int stride = std::max(1, (n + kMaxPointsPerLine - 1) / kMaxPointsPerLine);
    for (int i = 0; i < n; i += stride) f(i);
    if (n > 0 && (n - 1) % stride != 0) f(n - 1);
}

QLineSeries* newLine(const QString& name, const QPen& pen, QList<QPointF> points)
{
    auto* series = new QLineSeries;
    series->setName(name);
    series->setPen(pen);
    series->replace(points);
    return series;
}

// Adds `series` to `chart` on both axes, widening `box` by its points; an empty one is dropped.
void attach(QChart* chart, QXYSeries* series, QValueAxis* timeAxis, QValueAxis* valueAxis,
            PlotBounds* box)
{
    if (series->count() == 0) {
        delete series;
        return;
    }
    if (box) {
        for (const QPointF& p : series->points()) box->add(p);
    }
    chart->addSeries(series);
    series->attachAxis(timeAxis);
    series->attachAxis(valueAxis);
}

QValueAxis* newAxis(const QString& title, const QString& format)
{
    auto* axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setLabelFormat(format);
    return axis;
}

// The time axis over every series of both motions.
void timeRange(const PhysicsPlotData& d, double& t0, double& t1)
{
    PlotBounds box;
    for (const PhysicsSeries* s : {&d.unbalanced, &d.balanced}) {
        const int n = std::max(s->size(), static_cast<int>(s->tilt.size()));
        if (n == 0 || !(s->frameRate > 0.0)) continue;
        box.add(QPointF(timeOf(*s, 0), 0.0));
        box.add(QPointF(timeOf(*s, n - 1), 0.0));
    }
    t0 = box.any ? box.t0 : 0.0;
    t1 = box.any && box.t1 > box.t0 ? box.t1 : t0 + 1.0;
}

QChart* newTiltChart(const PhysicsPlotData& d)
{
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("%1: base tilt in the simulation").arg(d.title));
    QValueAxis* timeAxis = newAxis(QStringLiteral("time [s]"), QStringLiteral("%.1f"));
    QValueAxis* valueAxis = newAxis(QStringLiteral("tilt [deg]"), QStringLiteral("%.0f"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    double t0 = 0.0, t1 = 1.0;
    timeRange(d, t0, t1);

    PlotBounds box;
    double threshold = 0.0;
    const std::pair<const PhysicsSeries*, QColor> motions[] = {{&d.unbalanced, kUnbalancedColor},
                                                               {&d.balanced, kBalancedColor}};
    for (const auto& [s, color] : motions) {
        const int n = static_cast<int>(s->tilt.size());
        if (n == 0 || !(s->frameRate > 0.0)) continue;
        QList<QPointF> points;
        points.reserve(std::min(n, kMaxPointsPerLine) + 2);
        forThinned(n, [&](int i) { points.append(QPointF(timeOf(*s, i), kDegrees * s->tilt[i])); });
        const QString name = QString::fromStdString(s->label);
        attach(chart, newLine(name, QPen(color, s == &d.balanced ? 2.0 : 1.5), points), timeAxis,
               valueAxis, &box);
        threshold = std::max(threshold, kDegrees * s->fallTilt);
    }
    // The fall threshold across the chart, and a vertical mark at each fall.
    if (threshold > 0.0) {
        attach(chart,
               newLine(QStringLiteral("fall threshold %1 deg").arg(threshold, 0, 'f', 1),
                       QPen(QColor(0x30, 0x30, 0x30), 1.2, Qt::DashLine),
                       {QPointF(t0, threshold), QPointF(t1, threshold)}),
               timeAxis, valueAxis, &box);
    }
    const double top = std::max({box.any ? box.v1 : 1.0, threshold, 1.0}) * 1.08;
    for (const auto& [s, color] : motions) {
        if (s->tilt.empty() || s->fallTime < 0.0) continue;
        attach(chart,
               newLine(QStringLiteral("%1 falls at %2 s")
                           .arg(QString::fromStdString(s->label))
                           .arg(s->fallTime, 0, 'f', 2),
                       QPen(color, 1.2, Qt::DotLine), {QPointF(s->fallTime, 0.0), QPointF(s->fallTime, top)}),
               timeAxis, valueAxis, nullptr);
    }
    // Ticks at 1, 2 or 5 times a power of ten from zero; the axis a little below zero, so that
    // an upright motion's line stays visible above it.
    const double raw = top / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = power * (raw / power < 1.5 ? 1.0 : raw / power < 3.5 ? 2.0 : raw / power < 7.5 ? 5.0 : 10.0);
    const double axisTop = std::ceil(top / step) * step;
    timeAxis->setRange(t0, t1);
    valueAxis->setRange(-0.04 * axisTop, axisTop);
    valueAxis->setTickType(QValueAxis::TicksDynamic);
    valueAxis->setTickAnchor(0.0);
    valueAxis->setTickInterval(step);
    timeAxis->applyNiceNumbers();
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

QChart* newCopChart(const PhysicsPlotData& d)
{
    constexpr int kAxis = 1; // y: lateral, where an unbalanced walk's centre of pressure leaves the feet
    auto* chart = new QChart;
    chart->setTitle(QStringLiteral("%1: centre of pressure (inverse dynamics) and support polygon, y")
                        .arg(d.title));
    QValueAxis* timeAxis = newAxis(QStringLiteral("time [s]"), QStringLiteral("%.1f"));
    QValueAxis* valueAxis = newAxis(QStringLiteral("y [mm]"), QStringLiteral("%.0f"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    double t0 = 0.0, t1 = 1.0;
    timeRange(d, t0, t1);

    // The band: the polygon's extent, from the balanced motion's plan (the feet are where the
    // key poses put them in both motions), else the unbalanced one's.
    const PhysicsSeries& planOf = d.balanced.size() > 0 ? d.balanced : d.unbalanced;
    PlotBounds band;
    {
        const int n = planOf.size();
        QList<QPointF> lo, hi;
        lo.reserve(std::min(n, kMaxPointsPerLine) + 2);
        hi.reserve(std::min(n, kMaxPointsPerLine) + 2);
        forThinned(n, [&](int i) {
            lo.append(QPointF(timeOf(planOf, i), 1000.0 * planOf.supportMin[i][kAxis]));
            hi.append(QPointF(timeOf(planOf, i), 1000.0 * planOf.supportMax[i][kAxis]));
        });
        if (n > 0) {
            auto* area = new QAreaSeries;
            auto* upper = new QLineSeries(area);  // the area's lines are its children
            auto* lower = new QLineSeries(area);
            upper->replace(hi);
            lower->replace(lo);
            area->setUpperSeries(upper);
            area->setLowerSeries(lower);
            area->setName(QStringLiteral("support polygon"));
            QColor fill = kSupportColor;
            fill.setAlpha(60);
            area->setBrush(fill);
            area->setPen(QPen(kSupportColor, 0.8));
            for (const QPointF& p : lo) band.add(p);
            for (const QPointF& p : hi) band.add(p);
            chart->addSeries(area);
            area->attachAxis(timeAxis);
            area->attachAxis(valueAxis);
        }
    }
    PlotBounds box = band;
    const std::pair<const PhysicsSeries*, QColor> motions[] = {{&d.unbalanced, kUnbalancedColor},
                                                               {&d.balanced, kBalancedColor}};
    for (const auto& [s, color] : motions) {
        const int n = s->size();
        if (n == 0 || !(s->frameRate > 0.0)) continue;
        // Frames with support only: without a foot down there is no polygon to be in.
        QList<QPointF> points, outside;
        points.reserve(std::min(n, kMaxPointsPerLine) + 2);
        forThinned(n, [&](int i) {
            if (s->hasSupport[i]) points.append(QPointF(timeOf(*s, i), 1000.0 * s->cop[i][kAxis]));
        });
        for (int i = 0; i < n; ++i) {
            if (s->hasSupport[i] && s->margin[i] < 0.0) {
                outside.append(QPointF(timeOf(*s, i), 1000.0 * s->cop[i][kAxis]));
            }
        }
        const QString name = QString::fromStdString(s->label);
        attach(chart, newLine(name, QPen(color, s == &d.balanced ? 2.0 : 1.5), points), timeAxis,
               valueAxis, &box);
        if (!outside.isEmpty()) {
            auto* marks = new QScatterSeries;
            marks->setName(QStringLiteral("%1 outside the polygon (%2 frames)").arg(name).arg(outside.size()));
            marks->setMarkerShape(QScatterSeries::MarkerShapeCircle);
            marks->setMarkerSize(5.0);
            marks->setColor(color);
            marks->setBorderColor(color);
            marks->replace(outside);
            attach(chart, marks, timeAxis, valueAxis, nullptr);
        }
    }
    double v0 = box.any ? box.v0 : -1.0, v1 = box.any ? box.v1 : 1.0;
    if (band.any) {
        v0 = std::max(v0, band.v0 - kCopReach);
        v1 = std::min(v1, band.v1 + kCopReach);
    }
    const double mid = 0.5 * (v0 + v1);
    const double half = std::max(0.5 * (v1 - v0) * 1.05, 5.0);
    timeAxis->setRange(t0, t1);
    valueAxis->setRange(mid - half, mid + half);
    timeAxis->applyNiceNumbers();
    valueAxis->applyNiceNumbers();
    // Below, as in the tilt chart: both plots as wide, their time axes one above the other.
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

}  // namespace

QWidget* newPhysicsChartWidget(const PhysicsPlotData& data, QWidget* parent)
{
    return newChartStack({newTiltChart(data), newCopChart(data)}, parent);
}

QImage renderPhysicsPlot(const PhysicsPlotData& data, int width, int height)
{
    return renderChartWidget(std::unique_ptr<QWidget>(newPhysicsChartWidget(data)), width, height);
}

}  // namespace vlm::apps
