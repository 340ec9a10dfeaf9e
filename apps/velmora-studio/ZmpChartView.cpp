#include "apps/velmora-studio/ZmpChartView.h"
#include <algorithm>
#include <cmath>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QValueAxis>
#include <QVBoxLayout>

namespace vlm::studio {

namespace {

// At most this many points per line: a long motion is thinned evenly, which a chart a
// thousand pixels wide cannot show anyway.
constexpr int kMaxPointsPerLine = 4000;

// The points of one axis of a ZMP sequence: time [s] against the coordinate in millimetres.
QList<QPointF> linePoints(const apps::ZmpPlotData& data, const std::vector<Vector3>& zmp, int axis)
{
    QList<QPointF> points;
    const int n = static_cast<int>(zmp.size());
    if (n == 0 || !(data.frameRate > 0.0)) return points;
    const int stride = std::max(1, (n + kMaxPointsPerLine - 1) / kMaxPointsPerLine);
    points.reserve(n / stride + 2);
    for (int i = 0; i < n; i += stride) {
        points.append(QPointF((data.firstFrame + i) / data.frameRate, 1000.0 * zmp[i][axis]));
    }
    if ((n - 1) % stride != 0) {
        points.append(
            QPointF((data.firstFrame + n - 1) / data.frameRate, 1000.0 * zmp[n - 1][axis]));
    }
    return points;
}

// A tick interval of 1, 2 or 5 times a power of ten giving about six intervals over `span`.
double niceInterval(double span)
{
    const double raw = span / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    return power * (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0);
}

// The range widened to whole tick intervals, ticks on multiples of the interval.
void setAxisRange(QValueAxis* axis, double lo, double hi)
{
    const double step = niceInterval(hi - lo);
    lo = step * std::floor(lo / step);
    hi = step * std::ceil(hi / step);
    axis->setRange(lo, hi);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0.0);
    axis->setTickInterval(step);
}

}  // namespace

ZmpChartView::ZmpChartView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // The desired ZMP as a wide grey band underneath, so that a balanced line that follows it
    // stays visible on it; the unbalanced one thin and red.
    const QPen pens[kNumLines] = {QPen(QColor(0xb0, 0xb0, 0xb0), 6.0),
                                  QPen(QColor(0xd6, 0x27, 0x28), 1.5),
                                  QPen(QColor(0x1f, 0x77, 0xb4), 2.0)};
    for (int axis = 0; axis < kNumAxes; ++axis) {
        AxisChart& c = charts_[axis];
        c.chart = new QChart;
        c.chart->setMargins(QMargins(4, 4, 4, 4));
        c.chart->legend()->setAlignment(Qt::AlignRight);
        c.timeAxis = new QValueAxis;
        c.timeAxis->setLabelFormat(QStringLiteral("%.1f"));
        c.valueAxis = new QValueAxis;
        c.valueAxis->setLabelFormat(QStringLiteral("%.0f"));
        c.chart->addAxis(c.timeAxis, Qt::AlignBottom);
        c.chart->addAxis(c.valueAxis, Qt::AlignLeft);
        for (int line = 0; line < kNumLines; ++line) {
            auto* series = new QLineSeries;
            series->setPen(pens[line]);
            c.chart->addSeries(series);  // the chart owns it
            series->attachAxis(c.timeAxis);
            series->attachAxis(c.valueAxis);
            c.lines[line] = series;
        }
        c.view = new QChartView(c.chart, this);  // the view owns the chart
        c.view->setObjectName(axis == 0 ? QStringLiteral("zmpXChart")
                                        : QStringLiteral("zmpYChart"));
        c.view->setRenderHint(QPainter::Antialiasing);
        c.view->setMinimumHeight(160);
        layout->addWidget(c.view);
    }
    clear(tr("No motion generated yet"));
}

void ZmpChartView::setTitles()
{
    const QString lineNames[kNumLines] = {tr("desired"), tr("unbalanced"), tr("balanced")};
    for (int axis = 0; axis < kNumAxes; ++axis) {
        AxisChart& c = charts_[axis];
        const QString axisTitle = axis == 0 ? tr("ZMP x [mm]") : tr("ZMP y [mm]");
        c.chart->setTitle(title_.isEmpty() ? axisTitle : tr("%1 — %2").arg(title_, axisTitle));
        c.timeAxis->setTitleText(tr("time [s]"));
        c.valueAxis->setTitleText(axisTitle);
        for (int line = 0; line < kNumLines; ++line) c.lines[line]->setName(lineNames[line]);
    }
}

void ZmpChartView::setData(const apps::ZmpPlotData& plot)
{
    title_ = plot.title;
    const std::vector<Vector3>* sequences[kNumLines] = {&plot.desired, &plot.unbalanced,
                                                        &plot.balanced};
    for (int axis = 0; axis < kNumAxes; ++axis) {
        AxisChart& c = charts_[axis];
        apps::PlotBounds box;
        for (int line = 0; line < kNumLines; ++line) {
            const QList<QPointF> points = linePoints(plot, *sequences[line], axis);
            for (const QPointF& p : points) box.add(p);
            c.lines[line]->replace(points);
        }
        if (!box.any) {
            box.t0 = 0.0, box.t1 = 1.0, box.v0 = -1.0, box.v1 = 1.0;
        }
        double t0 = box.t0, t1 = box.t1;
        const double v0 = box.v0, v1 = box.v1;
        if (t1 <= t0) t1 = t0 + 1.0;
        // A margin of a tenth of the spread, and at least a millimetre, so that a flat line
        // does not lie on the chart's frame.
        const double pad = std::max(1.0, 0.1 * (v1 - v0));
        setAxisRange(c.timeAxis, t0, t1);
        setAxisRange(c.valueAxis, v0 - pad, v1 + pad);
    }
    setTitles();
}

void ZmpChartView::clear(const QString& title)
{
    apps::ZmpPlotData empty;
    setData(empty);
    title_ = title;
    setTitles();
}

int ZmpChartView::numPoints(int axis, Line line) const
{
    return charts_[axis].lines[line]->count();
}

}  // namespace vlm::studio
