#pragma once
// The picture of a balancing: desired, unbalanced and balanced ZMP over time, x above y, in
// millimetres, drawn with Qt Charts.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include "host/EigenTypes.h"
#include "job/OutputFiles.h"

class QWidget;

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace vlm::apps {

struct ZmpPlotData {
    QString title;                  // e.g. the motion file's name
    double frameRate = 100.0;       // [frames/s]
    int firstFrame = 0;             // frame of entry 0 of every sequence
    std::vector<Vector3> desired;   // world [m]
    std::vector<Vector3> unbalanced;
    std::vector<Vector3> balanced;
};

// The box that holds every finite point of a chart's lines: time [t0, t1] × value [v0, v1];
// `any` tells whether it holds a point yet.
struct PlotBounds {
    double t0 = 0.0, t1 = 0.0, v0 = 0.0, v1 = 0.0;
    bool any = false;

    void add(const QPointF& p)
    {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return;
        if (!any) {
            t0 = t1 = p.x();
            v0 = v1 = p.y();
            any = true;
            return;
        }
        t0 = std::min(t0, p.x());
        t1 = std::max(t1, p.x());
        v0 = std::min(v0, p.y());
        v1 = std::max(v1, p.y());
    }
};

// A widget with the charts one above the other, each in its view (taking the charts), owned by
// the caller (parent may be null); what every chart widget of the programs is made of.
QWidget* newChartStack(const std::vector<QChart*>& charts, QWidget* parent = nullptr);

// A chart widget drawn into an image of `width` × `height` pixels without reaching a screen.
QImage renderChartWidget(std::unique_ptr<QWidget> widget, int width, int height);

// A widget with one chart per axis, owned by the caller (parent may be null).
QWidget* newZmpChartWidget(const ZmpPlotData& data, QWidget* parent = nullptr);

// The two charts drawn into an image of `width` × `height` pixels, without a window.
QImage renderZmpPlot(const ZmpPlotData& data, int width = 1200, int height = 800);

// A picture as PNG into output `slot` of `files` (encoded first, then written through the
// output's sink): false with one line in *error, "PATH: cannot write the file: no space left
// on device" or "PATH: <nothing>" for a picture that is empty (nothing drawn).
bool writePngOutput(const QImage& picture, OutputFiles& files, int slot, const std::string& nothing,
                    std::string* error);

}  // namespace vlm::apps
