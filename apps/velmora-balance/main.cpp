// velmora-balance: balances a motion (key poses or a dense trajectory) with the Balancer plug-in,
// as the host's motion generation tool bar does, writes the balanced motion as CSV and reports
// how closely the ZMP recomputed from the written motion follows the desired ZMP, before and
// after; with --batch, every clip of a folder or a list (Batch.h).
//
// Order of work, so that bad input costs nothing and loses nothing: options, input files,
// output files opened as temporary files beside their targets, the plug-in; then the run, the
// one every front door makes (job/RunPipeline.h), generating through the tool bar; the outputs
// are renamed into place together only when everything is complete.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include "apps/common/HostSession.h"
#include "apps/common/PhysicsChart.h"
#include "apps/common/ZmpChart.h"
#include "apps/velmora-balance/Batch.h"
#include "apps/velmora-balance/Options.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/PluginLoader.h"
#include "job/MotionJob.h"
#include "job/OutputFiles.h"
#include "job/RunPipeline.h"

using namespace vlm;
using namespace vlm::apps;

namespace {

int badInput(const std::string& what)
{
    std::cerr << "velmora-balance: " << what << std::endl;
    return kExitBadInput;
}

int runFailed(const std::string& what)
{
    std::cerr << "velmora-balance: " << what << std::endl;
    return kExitRunFailed;
}

// Qt's own chatter (font or platform notes) stays off standard error, which carries the
// command's error line; critical and fatal messages still go there.
void qtMessageFilter(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << "velmora-balance: Qt: " << text.toStdString() << std::endl;
    }
}

// The outputs of a run, opened before any work: -1 where an output is not asked for. Added in
// the order the summary lists them.
struct Outputs {
    OutputFiles files;
    RunFileSlots run;
    int plot = -1, physicsPlot = -1;
};

bool openOutputs(const BalanceOptions& opt, Outputs& out, std::string* error)
{
    const std::vector<std::string> inputs = {opt.robotPath, opt.motionPath};
    auto add = [&](const std::string& path, int& slot) {
        return path.empty() || (slot = out.files.add(path, inputs, error)) >= 0;
    };
    return add(opt.outputPath, out.run.csv) && add(opt.plotPath, out.plot) &&
           add(opt.physicsPlotPath, out.physicsPlot) && add(opt.reportPath, out.run.report) &&
           add(opt.jsonPath, out.run.json);
}

QString fileTitle(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

// The pictures, into their temporary files.
bool writePictures(const BalanceOptions& opt, Outputs& out, const RunResult& run, std::string* error)
{
    if (out.plot >= 0) {
        const FrameWindows& w = run.summary.windows;
        ZmpPlotData plot;
        plot.title = fileTitle(opt.motionPath);
        plot.frameRate = w.frameRate;
        plot.firstFrame = w.beginFrame;
        plot.desired = run.desired;
        plot.unbalanced = run.summary.unbalanced.zmp;
        plot.balanced = run.summary.balanced.zmp;
        QFile png;
        png.open(out.files.file(out.plot), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        if (!renderZmpPlot(plot).save(&png, "PNG")) {
            *error = opt.plotPath + ": cannot write the picture";
            return false;
        }
    }
    if (out.physicsPlot >= 0) {
        PhysicsPlotData plot;
        plot.title = fileTitle(opt.motionPath);
        if (run.physics.series.size() == 2) {
            plot.unbalanced = run.physics.series[0];
            plot.balanced = run.physics.series[1];
        }
        QFile png;
        png.open(out.files.file(out.physicsPlot), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        if (!renderPhysicsPlot(plot).save(&png, "PNG")) {
            *error = opt.physicsPlotPath + ": cannot write the picture";
            return false;
        }
    }
    return true;
}

int run(const BalanceOptions& opt, std::ostream& report)
{
    const auto start = std::chrono::steady_clock::now();
    std::string error;

    MotionJob job;
    if (!loadMotionJob(opt.robotPath, opt.motionPath, job, &error, opt.motion, opt.meshPaths)) return badInput(error);
    Outputs out;
    if (!openOutputs(opt, out, &error)) return badInput(error);

    const std::string pluginPath = findBalancerPlugin(opt.pluginPath, &error);
    if (pluginPath.empty()) return badInput(error);
    PluginLoader loader; // unloads the plug-in when it goes, before the application object
    if (!loadBalancerPlugin(loader, pluginPath, &error)) return badInput(error);
    if (!applyBarSettings(opt.bar, &error)) return badInput(error);
    BodyMotionGenerationBar::instance()->setMaxRunBytes(opt.maxRunMiB * 1024.0 * 1024.0);

    RunRequest request = runRequestOf(opt);
    request.start = start;
    RunResult result;
    RunFailure why = RunFailure::None;
    {
        ToolBarGeneration generation(*BodyMotionGenerationBar::instance()->balancerPanel());
        if (!runMotion(job, generation, request, result, &error, &why)) {
            return why == RunFailure::BadInput ? badInput(error) : runFailed(error);
        }
    }
    if (!writePictures(opt, out, result, &error) ||
        !writeRunFiles(out.files, out.run, job, result, opt.meshPaths, 0, &error) || !out.files.commit(&error)) {
        return badInput(error);
    }
    report << formatSummaryText(result.summary) << std::flush;
    return opt.strict && result.summary.numStrictWarnings > 0 ? kExitStrict : kExitDone;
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
        return kExitDone;
    }
    if (parsed == ParseResult::Error) return badInput(error);

    // A command: no window is ever shown, so no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(qtMessageFilter);
    int qtArgc = 1; // our options are not Qt's
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    // Standard output carries the CSV or the JSON when asked to: the report goes to standard
    // error then.
    std::ostream& report = options.outputPath == "-" || options.jsonPath == "-" ? std::cerr : std::cout;
    MessageView::mainInstance()->setOutputStream(&report);
    return options.batchSource.empty() ? run(options, report) : runBatch(options, report);
}
