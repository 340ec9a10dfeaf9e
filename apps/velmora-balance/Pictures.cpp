// The command's pictures, the module libvelmora_balance_pictures.so (ToolBarSession.h): the ZMP
// plot and the physics check's plot drawn with Qt Charts into the files the command opened.
#include <cstdio>
#include <string>
#include <type_traits>
#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include "apps/common/PhysicsChart.h"
#include "apps/common/ZmpChart.h"
#include "apps/velmora-balance/ToolBarSession.h"

namespace vlm::apps {

namespace {

QString fileTitle(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

// Encoded in memory first, then written: a write that fails (a full disk) is the file's to tell
// with the system's reason, not the encoder's on standard error.
bool savePng(const QImage& picture, std::FILE* file)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return false;
    const auto size = static_cast<std::size_t>(png.size());
    return std::fwrite(png.constData(), 1, size, file) == size;
}

}  // namespace

}  // namespace vlm::apps

extern "C" __attribute__((visibility("default"))) bool velmoraWritePictures(const vlm::apps::BalanceOptions& opt,
                                                                            const vlm::apps::RunResult& run,
                                                                            const vlm::apps::PictureFiles& files,
                                                                            std::string* error)
{
    using namespace vlm::apps;
    if (files.plot) {
        const auto& w = run.summary.windows;
        ZmpPlotData plot;
        plot.title = fileTitle(opt.motionPath);
        plot.frameRate = w.frameRate;
        plot.firstFrame = w.beginFrame;
        plot.desired = run.desired;
        plot.unbalanced = run.summary.unbalanced.zmp;
        plot.balanced = run.summary.balanced.zmp;
        if (!savePng(renderZmpPlot(plot), files.plot)) {
            *error = opt.plotPath + ": cannot write the picture";
            return false;
        }
    }
    if (files.physicsPlot) {
        PhysicsPlotData plot;
        plot.title = fileTitle(opt.motionPath);
        if (run.physics.series.size() == 2) {
            plot.unbalanced = run.physics.series[0];
            plot.balanced = run.physics.series[1];
        }
        if (!savePng(renderPhysicsPlot(plot), files.physicsPlot)) {
            *error = opt.physicsPlotPath + ": cannot write the picture";
            return false;
        }
    }
    return true;
}
static_assert(std::is_same_v<decltype(&velmoraWritePictures), vlm::apps::WritePictures>);
