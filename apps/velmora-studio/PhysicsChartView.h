#pragma once
// The window's physics chart: the picture of the last physics check (apps/common/PhysicsChart.h:
// the base tilt in the simulation, the centre of pressure against the support polygon), or a
// line that says why there is none (not asked for, running, failed).
#include <QString>
#include <QWidget>
#include "apps/common/PhysicsChart.h"

class QLabel;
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

private:
    QVBoxLayout* layout_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* charts_ = nullptr;
    apps::PhysicsPlotData data_;
};

}  // namespace vlm::studio
