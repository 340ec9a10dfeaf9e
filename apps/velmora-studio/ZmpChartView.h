#pragma once
// The window's ZMP chart: desired, unbalanced and balanced ZMP over time, one chart for x and
// one for y, in millimetres (world coordinates). The charts and their lines are built once
// and refilled after every generation.
#include <QString>
#include <QWidget>
#include "apps/common/ZmpChart.h"

class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;

namespace vlm::studio {

class ZmpChartView : public QWidget {
    Q_OBJECT
public:
    enum Line { Desired = 0, Unbalanced = 1, Balanced = 2 };
    static constexpr int kNumLines = 3;
    static constexpr int kNumAxes = 2;  // 0: x, 1: y

    explicit ZmpChartView(QWidget* parent = nullptr);

    // Replaces every line by the data's sequences (an empty sequence leaves its line empty)
    // and fits the axes to them. The title names what was generated.
    void setData(const apps::ZmpPlotData& data);
    // Empties every line; the title says why (for example, that the generation failed).
    void clear(const QString& title);

    QString title() const { return title_; }
    // Number of points of a line (axis 0: x, 1: y); thinned when the motion is very long.
    int numPoints(int axis, Line line) const;
    QLineSeries* series(int axis, Line line) const { return charts_[axis].lines[line]; }

private:
    struct AxisChart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QValueAxis* timeAxis = nullptr;   // [s]
        QValueAxis* valueAxis = nullptr;  // [mm]
        QLineSeries* lines[kNumLines] = {};
    };

    void setTitles();

    AxisChart charts_[kNumAxes];
    QString title_;
};

}  // namespace vlm::studio
