#pragma once
// The picture of a physics check, drawn with Qt Charts in the look of the ZMP chart: above, the
// base tilt of the unbalanced and the balanced motion in the simulation with the fall threshold
// and the fall time marked; below, the lateral (y) coordinate of the centre of pressure that
// inverse dynamics requires, against the support polygon's extent in y (a band), with the
// frames whose centre of pressure lies outside the polygon marked.
#include <QImage>
#include <QString>
#include "job/PhysicsRun.h"

class QWidget;

namespace vlm::apps {

struct PhysicsPlotData {
    QString title;                  // e.g. the motion file's name
    PhysicsSeries unbalanced;       // PhysicsRun::check's series of each motion
    PhysicsSeries balanced;
};

// A widget with both charts, owned by the caller (parent may be null).
QWidget* newPhysicsChartWidget(const PhysicsPlotData& data, QWidget* parent = nullptr);

// Both charts drawn into an image of `width` × `height` pixels, without a window.
QImage renderPhysicsPlot(const PhysicsPlotData& data, int width = 1200, int height = 800);

}  // namespace vlm::apps
