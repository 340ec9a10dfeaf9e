#include "apps/velmora-studio/ZmpChartView.h"
#include <algorithm>
#include <cmath>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QList>
#include <QMouseEvent>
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

// Indices of the entries of a sequence of n that are drawn: every stride-th and the last.
template <typename F>
void forThinned(int n, F&& f)
{
    const int stride = std::max(1, (n + kMaxPointsPerLine - 1) / kMaxPointsPerLine);
    for (int i = 0; i < n; i += stride) f(i);
    if (n > 0 && (n - 1) % stride != 0) f(n - 1);
}

// The points of one axis of a sequence: time [s] against the coordinate in millimetres.
QList<QPointF> linePoints(const apps::ZmpPlotData& data, const std::vector<Vector3>& seq, int axis,
                          const std::vector<Vector3>* minus = nullptr)
{
    QList<QPointF> points;
    int n = static_cast<int>(seq.size());
    if (minus) n = std::min(n, static_cast<int>(minus->size()));
    if (n == 0 || !(data.frameRate > 0.0)) return points;
    points.reserve(std::min(n, kMaxPointsPerLine) + 2);
    forThinned(n, [&](int i) {
        const double v = minus ? seq[i][axis] - (*minus)[i][axis] : seq[i][axis];
        points.append(QPointF((data.firstFrame + i) / data.frameRate, 1000.0 * v));
    });
    return points;
}

// A tick interval of 1, 2 or 5 times a power of ten giving about six intervals over `span`.
double niceInterval(double span)
{
    const double raw = std::max(span, 1e-9) / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    return power * (m < 1.5 ? 1.0 : m < 3.5 ? 2.0 : m < 7.5 ? 5.0 : 10.0);
}

// Decimals that tell consecutive ticks `step` apart (step is 1, 2 or 5 times a power of ten).
int decimalsFor(double step) { return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9))); }

// The value axis over lo … hi widened to whole tick intervals, with one label per tick
// written from the tick's index, so that no two labels repeat and zero is never "-0".
void setNiceTicks(QCategoryAxis* axis, double lo, double hi)
{
    if (!(hi > lo)) hi = lo + 1.0;
    const double step = niceInterval(hi - lo);
    const int first = static_cast<int>(std::lround(std::floor(lo / step + 1e-9)));
    const int last = static_cast<int>(std::lround(std::ceil(hi / step - 1e-9)));
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    const int decimals = decimalsFor(step);
    axis->setRange(first * step, last * step);
    axis->setStartValue(first * step);
    for (int k = first; k <= last; ++k) {
        const double value = k * step;
        axis->append(k == 0 ? QStringLiteral("0") : QString::number(value, 'f', decimals), value);
    }
}

void showInLegend(QChart* chart, QAbstractSeries* series, bool shown)
{
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(shown);
}

// Colours and pens of the lines: the desired ZMP thin, dashed and underneath; the balanced
// one wide; the unbalanced one thin on top, so that it stays visible where it coincides with
// the others (standing still at the walk's ends it equals both).
QPen linePen(ZmpChartView::Line line)
{
    switch (line) {
    case ZmpChartView::Desired: {
        QPen pen(QColor(0x30, 0x30, 0x30), 1.2, Qt::DashLine);
        return pen;
    }
    case ZmpChartView::Unbalanced: return QPen(QColor(0xd6, 0x27, 0x28), 1.3);
    case ZmpChartView::Balanced: return QPen(QColor(0x1f, 0x77, 0xb4), 3.0);
    }
    return QPen();
}

}  // namespace

std::vector<std::pair<double, double>> ZmpChartExtras::smootherWindowsOf(const FrameWindows& w)
{
    std::vector<std::pair<double, double>> out;
    if (w.smootherFrames <= 0 || !(w.frameRate > 0.0)) return out;
    // Frames filterBeginFrame … + n − 1 and endFrame − n + 1 … endFrame.
    out.emplace_back(w.filterBeginFrame / w.frameRate,
                     (w.filterBeginFrame + w.smootherFrames - 1) / w.frameRate);
    out.emplace_back((w.endFrame - w.smootherFrames + 1) / w.frameRate, w.endFrame / w.frameRate);
    return out;
}

ZmpChartView::ZmpChartView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    for (int axis = 0; axis < kNumAxes; ++axis) {
        AxisChart& c = charts_[axis];
        c.chart = new QChart;
        c.chart->setMargins(QMargins(4, 4, 4, 4));
        c.chart->legend()->setAlignment(Qt::AlignRight);
        c.timeAxis = new QValueAxis;
        c.timeAxis->setLabelFormat(QStringLiteral("%.1f"));
        c.valueAxis = new QCategoryAxis;
        c.valueAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        c.errorAxis = new QCategoryAxis;
        c.errorAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        c.errorAxis->setGridLineVisible(false);
        c.errorAxis->setLabelsColor(QColor(0x9a, 0x4d, 0x00));
        c.chart->addAxis(c.timeAxis, Qt::AlignBottom);
        c.chart->addAxis(c.valueAxis, Qt::AlignLeft);
        c.chart->addAxis(c.errorAxis, Qt::AlignRight);
        // An area series keeps its two line series but does not own them: they are its children.
        auto newArea = [] {
            auto* area = new QAreaSeries;
            area->setUpperSeries(new QLineSeries(area));
            area->setLowerSeries(new QLineSeries(area));
            return area;
        };
        auto attach = [&c](QAbstractSeries* s, QAbstractAxis* valueAxis) {
            c.chart->addSeries(s); // the chart owns it
            s->attachAxis(c.timeAxis);
            s->attachAxis(valueAxis);
        };
        // Drawn in the order added: shading and band first, the cursor last.
        for (int w = 0; w < kMaxWindows; ++w) {
            c.windows[w] = newArea();
            c.windows[w]->setPen(Qt::NoPen);
            c.windows[w]->setBrush(QColor(0xf2, 0xc1, 0x4e, 70));
            attach(c.windows[w], c.valueAxis);
        }
        c.support = newArea();
        c.support->setPen(Qt::NoPen);
        c.support->setBrush(QColor(0x2c, 0xa0, 0x2c, 45));
        attach(c.support, c.valueAxis);
        const Line order[kNumLines] = {Desired, Balanced, Unbalanced};
        for (Line line : order) {
            auto* series = new QLineSeries;
            series->setPen(linePen(line));
            c.lines[line] = series;
        }
        for (Line line : order) attach(c.lines[line], c.valueAxis);
        c.error = new QLineSeries;
        c.error->setPen(QPen(QColor(0xff, 0x7f, 0x0e), 1.0));
        attach(c.error, c.errorAxis);
        c.cursor = new QLineSeries;
        c.cursor->setPen(QPen(QColor(0x10, 0x10, 0x10), 1.0));
        attach(c.cursor, c.valueAxis);
        showInLegend(c.chart, c.cursor, false);
        showInLegend(c.chart, c.windows[1], false);

        c.view = new QChartView(c.chart, this);  // the view owns the chart
        c.view->setObjectName(axis == 0 ? QStringLiteral("zmpXChart")
                                        : QStringLiteral("zmpYChart"));
        c.view->setRenderHint(QPainter::Antialiasing);
        c.view->setMinimumHeight(160);
        c.view->viewport()->installEventFilter(this);
        c.view->viewport()->setCursor(Qt::SizeHorCursor);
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
        c.errorAxis->setTitleText(tr("error [mm]"));
        for (int line = 0; line < kNumLines; ++line) c.lines[line]->setName(lineNames[line]);
        c.error->setName(tr("balanced − desired"));
        c.support->setName(tr("support polygon"));
        c.windows[0]->setName(tr("smoother windows"));
    }
}

void ZmpChartView::setData(const apps::ZmpPlotData& plot, const ZmpChartExtras& extras)
{
    title_ = plot.title;
    const std::vector<Vector3>* sequences[kNumLines] = {&plot.desired, &plot.unbalanced,
                                                        &plot.balanced};
    // Time runs from the first to the last frame of the longest sequence.
    int frames = 0;
    for (const std::vector<Vector3>* s : sequences) frames = std::max(frames, static_cast<int>(s->size()));
    const bool any = frames > 0 && plot.frameRate > 0.0;
    t0_ = any ? plot.firstFrame / plot.frameRate : 0.0;
    t1_ = any ? (plot.firstFrame + frames - 1) / plot.frameRate : 0.0;
    const double tEnd = t1_ > t0_ ? t1_ : t0_ + 1.0;
    const int numSupport = static_cast<int>(std::min(extras.supportMin.size(), extras.supportMax.size()));
    numWindows_ = 0;

    for (int axis = 0; axis < kNumAxes; ++axis) {
        AxisChart& c = charts_[axis];
        apps::PlotBounds box;
        for (int line = 0; line < kNumLines; ++line) {
            const QList<QPointF> points = linePoints(plot, *sequences[line], axis);
            for (const QPointF& p : points) box.add(p);
            c.lines[line]->replace(points);
        }
        const QList<QPointF> lower = linePoints(plot, std::vector<Vector3>(extras.supportMin.begin(),
                                                extras.supportMin.begin() + numSupport), axis);
        const QList<QPointF> upper = linePoints(plot, std::vector<Vector3>(extras.supportMax.begin(),
                                                extras.supportMax.begin() + numSupport), axis);
        for (const QPointF& p : lower) box.add(p);
        for (const QPointF& p : upper) box.add(p);
        // Series are emptied rather than hidden: hiding one shows its legend entry again.
        c.support->lowerSeries()->replace(lower);
        c.support->upperSeries()->replace(upper);
        showInLegend(c.chart, c.support, !lower.isEmpty());

        const QList<QPointF> error = linePoints(plot, plot.balanced, axis, &plot.desired);
        c.error->replace(error);
        double e0 = 0.0, e1 = 0.0;
        for (const QPointF& p : error) {
            if (!std::isfinite(p.y())) continue;
            e0 = std::min(e0, p.y());
            e1 = std::max(e1, p.y());
        }
        // The error scale symmetric about zero, at least ±1 mm.
        const double e = std::max({1.0, -e0, e1});
        setNiceTicks(c.errorAxis, -e, e);
        c.errorAxis->setVisible(!error.isEmpty());

        if (!box.any) box.v0 = -1.0, box.v1 = 1.0;
        // A margin of a tenth of the spread, and at least a millimetre, so that a flat line
        // does not lie on the chart's frame.
        const double pad = std::max(1.0, 0.1 * (box.v1 - box.v0));
        setNiceTicks(c.valueAxis, box.v0 - pad, box.v1 + pad);
        c.v0 = c.valueAxis->min();
        c.v1 = c.valueAxis->max();

        // The time axis ends at the motion's last frame; ticks on whole intervals from zero.
        const double step = niceInterval(tEnd - t0_);
        c.timeAxis->setRange(t0_, tEnd);
        c.timeAxis->setTickType(QValueAxis::TicksDynamic);
        c.timeAxis->setTickAnchor(0.0);
        c.timeAxis->setTickInterval(step);
        c.timeAxis->setLabelFormat(QStringLiteral("%.") + QString::number(decimalsFor(step)) +
                                   QStringLiteral("f"));

        const int nw = std::min(kMaxWindows, static_cast<int>(extras.smootherWindows.size()));
        numWindows_ = any ? nw : 0;
        for (int w = 0; w < kMaxWindows; ++w) {
            QList<QPointF> lo, hi;
            if (any && w < nw) {
                const auto [b, e2] = extras.smootherWindows[w];
                lo = {QPointF(b, c.v0), QPointF(e2, c.v0)};
                hi = {QPointF(b, c.v1), QPointF(e2, c.v1)};
            }
            c.windows[w]->lowerSeries()->replace(lo);
            c.windows[w]->upperSeries()->replace(hi);
        }
        showInLegend(c.chart, c.windows[0], numWindows_ > 0);
        showInLegend(c.chart, c.windows[1], false);
    }
    setTitles();
    setCursorTime(cursorTime_);
}

void ZmpChartView::clear(const QString& title)
{
    apps::ZmpPlotData empty;
    setData(empty);
    title_ = title;
    setTitles();
}

void ZmpChartView::setCursorTime(double seconds)
{
    const double hi = t1_ > t0_ ? t1_ : t0_;
    cursorTime_ = std::clamp(std::isfinite(seconds) ? seconds : t0_, t0_, hi);
    placeCursor();
}

void ZmpChartView::placeCursor()
{
    const bool shown = t1_ > t0_;
    for (AxisChart& c : charts_) {
        if (shown) {
            c.cursor->replace({QPointF(cursorTime_, c.v0), QPointF(cursorTime_, c.v1)});
        } else {
            c.cursor->clear();
        }
        showInLegend(c.chart, c.cursor, false);
    }
}

bool chartTimeAt(QObject* watched, QEvent* event, QChartView* view, QChart* chart,
                 QAbstractSeries* series, double* seconds)
{
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool move = event->type() == QEvent::MouseMove;
    if (!(press || move) || view->viewport() != watched) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!((press && mouse->button() == Qt::LeftButton) || (move && (mouse->buttons() & Qt::LeftButton)))) {
        return false;
    }
    const QPointF scene = view->mapToScene(mouse->position().toPoint());
    *seconds = chart->mapToValue(chart->mapFromScene(scene), series).x();
    return true;
}

bool ZmpChartView::eventFilter(QObject* watched, QEvent* event)
{
    double t = 0.0;
    for (AxisChart& c : charts_) {
        if (t1_ > t0_ && chartTimeAt(watched, event, c.view, c.chart, c.cursor, &t)) {
            setCursorTime(t);
            emit timeRequested(cursorTime_);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QStringList ZmpChartView::valueTickLabels(int axis) const
{
    return charts_[axis].valueAxis->categoriesLabels();
}

int ZmpChartView::numPoints(int axis, Line line) const
{
    return charts_[axis].lines[line]->count();
}

}  // namespace vlm::studio
