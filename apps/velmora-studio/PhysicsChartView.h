#pragma once
// The window's physics chart: the picture of the last physics check (apps/common/PhysicsChart.h:
// the base tilt in the simulation, the centre of pressure against the support polygon), or a
// line that says why there is none (not asked for, running, failed). A cursor marks the current
// time in both charts; clicking or dragging on a chart asks for that time (timeRequested), as
// on the ZMP chart.
#include <vector>
#include <QString>
#include <QWidget>
#include "apps/common/PhysicsChart.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QVBoxLayout;

namespace vlm::studio {

class PhysicsChartView : public QWidget {
    Q_OBJECT
public:
    explicit PhysicsChartView(QWidget* parent = nullptr);

    // Draws the check's series (the charts are made afresh).
    void setData(const apps::PhysicsPlotData& data);
    // Removes the charts; `text` says why there are none.
    void clear(const QString& text);

    bool hasData() const { return charts_ != nullptr; }
    const apps::PhysicsPlotData& data() const { return data_; }
    QString text() const;  // the line shown without charts
    double cursorTime() const { return cursorTime_; }  // [s]
    int numCharts() const { return static_cast<int>(panels_.size()); }
    QChartView* chartView(int i) const { return panels_[i].view; }

public slots:
    // Moves the cursor to `seconds` [s].
    void setCursorTime(double seconds);

signals:
    // The user clicked or dragged on a chart at this time [s].
    void timeRequested(double seconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Panel {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QLineSeries* cursor = nullptr;
    };
    void placeCursor();

    std::vector<Panel> panels_;
    double cursorTime_ = 0.0;
    QVBoxLayout* layout_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* charts_ = nullptr;
    apps::PhysicsPlotData data_;
};

}  // namespace vlm::studio
