// velmora-balance: balances a key-pose motion with the Balancer plug-in, as the host's motion
// generation tool bar does, writes the balanced motion as CSV and reports how closely the
// ZMP recomputed from the written motion follows the desired ZMP, before and after.
//
// Order of work, so that bad input costs nothing and loses nothing: flags, input files,
// output files opened as temporary files beside their targets, the plug-in; then the runs;
// the outputs are renamed into place only when everything is complete.
#include <sys/resource.h>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include "apps/common/MotionCsv.h"
#include "apps/common/HostSession.h"
#include "apps/common/ZmpChart.h"
#include "job/ZmpReport.h"
#include "apps/velmora-balance/Options.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/PluginLoader.h"

using namespace vlm;
using namespace vlm::apps;

namespace {

constexpr int kExitRunFailed = 1;
constexpr int kExitBadInput = 2;

int badInput(const std::string& what)
{
    std::cerr << "velmora-balance: " << what << std::endl;
    return kExitBadInput;
}

// Qt's own chatter (font or platform notes) stays off standard error, which carries the
// command's error line; critical and fatal messages still go there.
void qtMessageFilter(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << "velmora-balance: Qt: " << text.toStdString() << std::endl;
    }
}

// Opens a temporary file beside `path` that becomes `path` on commit.
bool openOutput(QSaveFile& file, const std::string& path, std::string* error)
{
    file.setFileName(QString::fromStdString(path));
    if (QFileInfo(file.fileName()).isDir()) {
        *error = path + ": cannot write the file: it is a folder";
        return false;
    }
    if (!file.open(QIODevice::WriteOnly)) {
        *error = path + ": cannot write the file: " + file.errorString().toStdString();
        return false;
    }
    return true;
}

std::string mm(double metres)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.2f", 1000.0 * metres);
    return buf;
}

std::string errorRow(const std::string& label, const ZmpTrack& t)
{
    std::string row = label;
    row.resize(34, ' ');
    return row + mm(t.x.max) + " " + mm(t.y.max) + " " + mm(t.x.rms) + " " + mm(t.y.rms) + " " +
           mm(t.maxHorizontal);
}

std::string ratio(double before, double after)
{
    char buf[32];
    if (after > 0.0) std::snprintf(buf, sizeof buf, "%7.1fx", before / after);
    else std::snprintf(buf, sizeof buf, "%8s", before > 0.0 ? "inf" : "-"); // both zero: no ratio
    return buf;
}

// One generation through the tool bar with the panel set to `settings`, analysed.
bool generateAndAnalyse(MotionJob& job, QWidget& panel, const PanelSettings& settings,
                        const FrameWindows& windows, const std::vector<Vector3>& desired,
                        bool putMessages, BodyMotionItemPtr& item, ZmpTrack& track,
                        double* seconds, std::string* error)
{
    if (!writePanel(panel, settings, error)) return false;
    item = new BodyMotionItem;
    if (!generateMotion(job, item, putMessages, seconds)) {
        *error = job.motionPath + ": the balancer failed on the motion";
        return false;
    }
    track = analyseZmp(job, *item->motion(), windows, desired, settings.gravity);
    if (!track.valid) {
        *error = job.motionPath + ": the generated motion does not cover its frames";
        return false;
    }
    return true;
}

int run(const BalanceOptions& opt)
{
    QElapsedTimer total;
    total.start();
    std::string error;

    MotionJob job;
    if (!loadMotionJob(opt.robotPath, opt.motionPath, job, &error)) return badInput(error);

    QSaveFile csvFile, plotFile;
    if (!openOutput(csvFile, opt.outputPath, &error)) return badInput(error);
    if (!opt.plotPath.empty() && !openOutput(plotFile, opt.plotPath, &error)) return badInput(error);

    const std::string pluginPath = findBalancerPlugin(opt.pluginPath, &error);
    if (pluginPath.empty()) return badInput(error);
    PluginLoader loader; // unloads the plug-in when it goes, before the application object
    if (!loadBalancerPlugin(loader, pluginPath, &error)) return badInput(error);
    QWidget& panel = *BodyMotionGenerationBar::instance()->balancerPanel();
    if (!applyBarSettings(opt.bar, &error)) return badInput(error);

    const FrameWindows windows = frameWindows(*job.provider, opt.panel, opt.bar);
    if (windows.numFrames() < 3) {
        return badInput(opt.motionPath + ": the motion covers fewer than 3 frames");
    }
    int missing = -1;
    const std::vector<Vector3> desired = desiredZmpSeq(*job.provider, windows, &missing);
    if (missing >= 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", missing / windows.frameRate);
        return badInput(opt.motionPath + ": no desired ZMP at " + when +
                        " s (a key pose needs a zmp, or held links in contact to take it from)");
    }

    // Unbalanced: the provider's own motion over the same frames (no iteration, no CM
    // adjustment, so the waist is not moved at all).
    PanelSettings unbalancedSettings = opt.panel;
    unbalancedSettings.numIterations = 0;
    unbalancedSettings.boundaryCmAdjustment = false;
    BodyMotionItemPtr item;
    ZmpTrack before;
    if (!generateAndAnalyse(job, panel, unbalancedSettings, windows, desired, false, item, before,
                            nullptr, &error)) {
        std::cerr << "velmora-balance: " << error << std::endl;
        return kExitRunFailed;
    }

    std::vector<ZmpTrack> convergence;
    if (opt.convergence) {
        for (int n = 0; n <= opt.panel.numIterations; ++n) {
            PanelSettings s = opt.panel;
            s.numIterations = n;
            ZmpTrack t;
            if (!generateAndAnalyse(job, panel, s, windows, desired, false, item, t, nullptr, &error)) {
                std::cerr << "velmora-balance: " << error << std::endl;
                return kExitRunFailed;
            }
            t.zmp.clear();
            t.zmp.shrink_to_fit(); // only the statistics are kept
            convergence.push_back(std::move(t));
        }
    }

    // Balanced, with the messages of the hook on standard output.
    ZmpTrack after;
    double seconds = 0.0;
    if (!generateAndAnalyse(job, panel, opt.panel, windows, desired, true, item, after, &seconds,
                            &error)) {
        std::cerr << "velmora-balance: " << error << std::endl;
        return kExitRunFailed;
    }
    const BodyMotion& motion = *item->motion();
    const SupportMargin margin = supportMargin(job, motion, windows, after);

    if (!writeMotionCsv(csvFile, *job.body(), motion, windows.beginFrame, windows.endFrame)) {
        return badInput(opt.outputPath + ": cannot write the file: " +
                        csvFile.errorString().toStdString());
    }
    if (!opt.plotPath.empty()) {
        ZmpPlotData plot;
        plot.title = QFileInfo(QString::fromStdString(opt.motionPath)).fileName();
        plot.frameRate = windows.frameRate;
        plot.firstFrame = windows.beginFrame;
        plot.desired = desired;
        plot.unbalanced = before.zmp;
        plot.balanced = after.zmp;
        if (!renderZmpPlot(plot).save(&plotFile, "PNG")) {
            return badInput(opt.plotPath + ": cannot write the picture: " +
                            plotFile.errorString().toStdString());
        }
    }
    // Everything is complete: rename into place.
    if (!csvFile.commit()) {
        return badInput(opt.outputPath + ": cannot write the file: " + csvFile.errorString().toStdString());
    }
    if (!opt.plotPath.empty() && !plotFile.commit()) {
        return badInput(opt.plotPath + ": cannot write the picture: " +
                        plotFile.errorString().toStdString());
    }

    // Summary.
    const Body& body = *job.body();
    std::printf("\nMotion  %s on %s (%d joints, %.1f kg)\n", opt.motionPath.c_str(),
                opt.robotPath.c_str(), body.numJoints(), body.totalMass());
    std::printf("Frames  %d to %d at %g frames/s (%.2f s to %.2f s); errors over %.2f s to %.2f s,\n"
                "        outside the boundary smoother windows\n",
                windows.beginFrame, windows.endFrame, windows.frameRate,
                windows.beginFrame / windows.frameRate, windows.endFrame / windows.frameRate,
                windows.statsBegin / windows.frameRate, windows.statsEnd / windows.frameRate);
    std::printf("\nHorizontal ZMP error against the desired ZMP, recomputed from the motion [mm]\n");
    std::printf("%-34s%8s %8s %8s %8s %8s\n", "", "max x", "max y", "RMS x", "RMS y", "max xy");
    std::printf("%s\n", errorRow("  unbalanced (0 iterations)", before).c_str());
    std::printf("%s\n", errorRow("  balanced (" + std::to_string(opt.panel.numIterations) +
                                     " iterations)", after).c_str());
    std::printf("%-34s%s %s %17s %s\n", "  max before / max after", ratio(before.x.max, after.x.max).c_str(),
                ratio(before.y.max, after.y.max).c_str(), "",
                ratio(before.maxHorizontal, after.maxHorizontal).c_str());
    std::printf("  (max xy: the largest horizontal distance between the two ZMPs)\n");
    if (!convergence.empty()) {
        std::printf("\nConvergence: error after each number of iterations (one run each) [mm]\n");
        std::printf("%-34s%8s %8s %8s %8s %8s\n", "  iterations", "max x", "max y", "RMS x", "RMS y",
                    "max xy");
        for (std::size_t n = 0; n < convergence.size(); ++n) {
            char label[32];
            std::snprintf(label, sizeof label, "  %10zu", n);
            std::printf("%s\n", errorRow(label, convergence[n]).c_str());
        }
    }
    if (margin.known) {
        std::printf("\nSupport polygon margin of the balanced ZMP: %.1f mm at its smallest (t = %.2f s)%s\n",
                    1000.0 * margin.min, margin.time,
                    margin.min < 0.0 ? ", outside the polygon" : "");
    } else {
        std::printf("\nSupport polygon margin: unknown (a foot on the floor has no sole size)\n");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage); // ru_maxrss in KiB on Linux
    std::printf("\nRun time  %.3f s for the balanced generation, %.3f s in all; peak memory %.1f MiB\n",
                seconds, static_cast<double>(total.nsecsElapsed()) * 1e-9, static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("Written   %s%s%s\n", opt.outputPath.c_str(), opt.plotPath.empty() ? "" : ", ",
                opt.plotPath.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    BalanceOptions options;
    std::string error;
    const ParseResult parsed = parseBalanceOptions(args, defaultDataDir(), options, &error);
    if (parsed == ParseResult::Help || parsed == ParseResult::Version) {
        std::cout << error;
        return 0;
    }
    if (parsed == ParseResult::Error) return badInput(error);

    // A command: no window is ever shown, so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(qtMessageFilter);
    int qtArgc = 1; // our flags are not Qt's
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    MessageView::mainInstance()->setOutputStream(&std::cout);
    return run(options);
}
