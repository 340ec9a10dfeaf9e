#include "apps/common/ZmpChart.h"
#include <algorithm>
#include <memory>
#include <QBuffer>
#include <QByteArray>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWidget>

namespace vlm::apps {

namespace {

// At most this many points per line: a long motion is thinned evenly, which a picture of a
// thousand pixels cannot show anyway.
constexpr int kMaxPointsPerLine = 4000;

QLineSeries* newSeries(const QString& name, const ZmpPlotData& data,
                       const std::vector<Vector3>& zmp, int axis, const QPen& pen)
{
    auto* series = new QLineSeries;
    series->setName(name);
    series->setPen(pen);
    const int n = static_cast<int>(zmp.size());
    const int stride = std::max(1, (n + kMaxPointsPerLine - 1) / kMaxPointsPerLine);
    QList<QPointF> points;
    points.reserve(n / stride + 2);
    for (int i = 0; i < n; i += stride) {
        points.append(QPointF((data.firstFrame + i) / data.frameRate, 1000.0 * zmp[i][axis]));
    }
    if (n > 0 && (n - 1) % stride != 0) {
        points.append(QPointF((data.firstFrame + n - 1) / data.frameRate, 1000.0 * zmp[n - 1][axis]));
    }
    series->replace(points);
    return series;
}

QChart* newAxisChart(const ZmpPlotData& data, int axis)
{
    auto* chart = new QChart;
    const char* axisName = axis == 0 ? "x" : "y";
    chart->setTitle(QStringLiteral("%1: ZMP %2").arg(data.title, QLatin1String(axisName)));
    QPen desired(QColor(0x20, 0x20, 0x20), 1.5, Qt::DashLine);
    QPen unbalanced(QColor(0xd6, 0x27, 0x28), 1.5);
    QPen balanced(QColor(0x1f, 0x77, 0xb4), 2.0);
    // The desired ZMP last, so that its dashes stay visible where the balanced ZMP follows it.
    QLineSeries* lines[] = {newSeries(QStringLiteral("unbalanced"), data, data.unbalanced, axis, unbalanced),
                            newSeries(QStringLiteral("balanced"), data, data.balanced, axis, balanced),
                            newSeries(QStringLiteral("desired"), data, data.desired, axis, desired)};
    auto* timeAxis = new QValueAxis;
    timeAxis->setTitleText(QStringLiteral("time [s]"));
    timeAxis->setLabelFormat(QStringLiteral("%.1f"));
    auto* valueAxis = new QValueAxis;
    valueAxis->setTitleText(QStringLiteral("ZMP %1 [mm]").arg(QLatin1String(axisName)));
    valueAxis->setLabelFormat(QStringLiteral("%.0f"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(valueAxis, Qt::AlignLeft);
    // The axes span every line (an attached axis does not widen itself for later lines).
    PlotBounds box;
    for (QLineSeries* s : lines) {
        if (s->count() == 0) {
            delete s;
            continue;
        }
        for (const QPointF& p : s->points()) box.add(p);
        chart->addSeries(s);
        s->attachAxis(timeAxis);
        s->attachAxis(valueAxis);
    }
    // At least 10 mm tall, so a still ZMP is a flat line rather than magnified noise.
    const double mid = 0.5 * (box.v0 + box.v1);
    const double half = std::max(0.5 * (box.v1 - box.v0) * 1.05, 5.0);
    timeAxis->setRange(box.t0, box.t1 > box.t0 ? box.t1 : box.t0 + 1.0);
    valueAxis->setRange(mid - half, mid + half);
    timeAxis->applyNiceNumbers();
    valueAxis->applyNiceNumbers();
    chart->legend()->setAlignment(Qt::AlignRight);
    return chart;
}

}  // namespace

QWidget* newChartStack(const std::vector<QChart*>& charts, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QChart* chart : charts) {
        auto* view = new QChartView(chart);
        view->setRenderHint(QPainter::Antialiasing);
        layout->addWidget(view);
    }
    return widget;
}

QImage renderChartWidget(std::unique_ptr<QWidget> widget, int width, int height)
{
    // The charts lay themselves out when their views are shown and events are processed; the
    // widget is shown without ever reaching a screen.
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(width, height);
    widget->show();
    QCoreApplication::processEvents();
    widget->layout()->activate();
    QCoreApplication::processEvents();
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    widget->render(&painter);
    return image;
}

QWidget* newZmpChartWidget(const ZmpPlotData& data, QWidget* parent)
{
    return newChartStack({newAxisChart(data, 0), newAxisChart(data, 1)}, parent);
}

QImage renderZmpPlot(const ZmpPlotData& data, int width, int height)
{
    return renderChartWidget(std::unique_ptr<QWidget>(newZmpChartWidget(data)), width, height);
}

bool writePngOutput(const QImage& picture, OutputFiles& files, int slot, const std::string& nothing,
                    std::string* error)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        if (error) *error = files.path(slot) + ": " + (nothing.empty() ? std::string("cannot make the picture") : nothing);
        return false;
    }
    if (files.sink(slot)(png.constData(), static_cast<std::size_t>(png.size()))) return true;
    if (error) *error = files.writeError(slot);
    return false;
}

}  // namespace vlm::apps
