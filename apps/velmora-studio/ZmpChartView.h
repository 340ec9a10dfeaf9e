#pragma once
// The window's ZMP chart: desired, unbalanced and balanced ZMP over time, one chart for x and
// one for y, in millimetres (world coordinates), with the balanced error (balanced − desired)
// on a second scale, the support polygon's extent as a band, the boundary smoother windows
// shaded and a cursor at the current time. Clicking or dragging on a chart asks for that time
// (timeRequested). The charts and their lines are built once and refilled after every
// generation.
#include <utility>
#include <vector>
#include <QString>
#include <QStringList>
#include <QWidget>
#include "apps/common/ZmpChart.h"
#include "balancer/FrameWindows.h"

class QAreaSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

class QEvent;
class QObject;
class QAbstractSeries;

namespace vlm::studio {

// The studio's charts follow the left mouse button: when `event`, sent to `watched`, presses or
// drags it on `view`'s viewport, the time [s] under the pointer in `chart` (along `series`'s
// time axis) goes to *seconds and the result is true.
bool chartTimeAt(QObject* watched, QEvent* event, QChartView* view, QChart* chart,
                 QAbstractSeries* series, double* seconds);

// What a generation knows besides the three ZMP sequences.
struct ZmpChartExtras {
    std::vector<std::pair<double, double>> smootherWindows; // [s] begin, end of each window
    // The support polygon's extent per frame (same frames as the plot data), world [m]; empty
    // when unknown. A frame without a foot on the floor repeats the previous extent.
    std::vector<Vector3> supportMin, supportMax;

    // The boundary smoother windows of a generation's frames (none when the smoother is off).
    static std::vector<std::pair<double, double>> smootherWindowsOf(const FrameWindows& w);
};

class ZmpChartView : public QWidget {
    Q_OBJECT
public:
    enum Line { Desired = 0, Unbalanced = 1, Balanced = 2 };
    static constexpr int kNumLines = 3;
    static constexpr int kNumAxes = 2;  // 0: x, 1: y

    explicit ZmpChartView(QWidget* parent = nullptr);

    // Replaces every line by the data's sequences (an empty sequence leaves its line empty)
    // and fits the axes to them: time from the first to the last frame. The title names what
    // was generated.
    void setData(const apps::ZmpPlotData& data, const ZmpChartExtras& extras = {});
    // Empties every line; the title says why (for example, that the generation failed).
    void clear(const QString& title);

    QString title() const { return title_; }
    // Number of points of a line (axis 0: x, 1: y); thinned when the motion is very long.
    int numPoints(int axis, Line line) const;
    QLineSeries* series(int axis, Line line) const { return charts_[axis].lines[line]; }
    QLineSeries* errorSeries(int axis) const { return charts_[axis].error; }
    QAreaSeries* supportBand(int axis) const { return charts_[axis].support; }
    int numSmootherWindows() const { return numWindows_; }
    QValueAxis* timeAxis(int axis) const { return charts_[axis].timeAxis; }
    // The value axis's tick labels, bottom to top.
    QStringList valueTickLabels(int axis) const;
    QChartView* chartView(int axis) const { return charts_[axis].view; }

    // [s] the cursor's time; the motion's end (last frame), 0 without data.
    double cursorTime() const { return cursorTime_; }
    double endTime() const { return t1_; }
    double beginTime() const { return t0_; }

public slots:
    // Moves the cursor to `seconds`, held to the time axis.
    void setCursorTime(double seconds);

signals:
    // The user clicked or dragged on a chart at this time [s].
    void timeRequested(double seconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMaxWindows = 2;
    struct AxisChart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QValueAxis* timeAxis = nullptr;      // [s]
        QCategoryAxis* valueAxis = nullptr;  // [mm]
        QCategoryAxis* errorAxis = nullptr;  // [mm], right
        QLineSeries* lines[kNumLines] = {};
        QLineSeries* error = nullptr;
        QAreaSeries* support = nullptr;
        QAreaSeries* windows[kMaxWindows] = {};
        QLineSeries* cursor = nullptr;
        double v0 = -1.0, v1 = 1.0;          // value range [mm]
    };

    void setTitles();
    void placeCursor();

    AxisChart charts_[kNumAxes];
    QString title_;
    double t0_ = 0.0, t1_ = 0.0;
    double cursorTime_ = 0.0;
    int numWindows_ = 0;
};

}  // namespace vlm::studio
