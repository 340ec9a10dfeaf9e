#pragma once
// The picture of a balancing: desired, unbalanced and balanced ZMP over time, x above y, in
// millimetres, drawn with Qt Charts.
#include <vector>
#include <QImage>
#include <QString>
#include "host/EigenTypes.h"

class QWidget;

namespace vlm::apps {

struct ZmpPlotData {
    QString title;                  // e.g. the motion file's name
    double frameRate = 100.0;       // [frames/s]
    int firstFrame = 0;             // frame of entry 0 of every sequence
    std::vector<Vector3> desired;   // world [m]
    std::vector<Vector3> unbalanced;
    std::vector<Vector3> balanced;
};

// A widget with one chart per axis, owned by the caller (parent may be null).
QWidget* newZmpChartWidget(const ZmpPlotData& data, QWidget* parent = nullptr);

// The two charts drawn into an image of `width` × `height` pixels, without a window.
QImage renderZmpPlot(const ZmpPlotData& data, int width = 1200, int height = 800);

}  // namespace vlm::apps
