// velmora-balance: balances a key-pose motion with the Balancer plug-in, as the host's motion
// generation tool bar does, writes the balanced motion as CSV and reports how closely the
// ZMP recomputed from the written motion follows the desired ZMP, before and after.
//
// Order of work, so that bad input costs nothing and loses nothing: options, input files,
// output files opened as temporary files beside their targets, the plug-in; then the runs;
// the outputs are renamed into place together only when everything is complete.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include "host/FrameShares.h"
#include <vector>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include "apps/common/HostSession.h"
#include "apps/common/OutputFiles.h"
#include "apps/common/PhysicsChart.h"
#include "apps/common/PhysicsRun.h"
#include "job/ReportRun.h"
#include "apps/common/ZmpChart.h"
#include "apps/velmora-balance/Batch.h"
#include "apps/velmora-balance/Options.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/PluginLoader.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"
#include "balancer/WaistBalancer.h"
#include "job/ClipRun.h"
#include "job/RunSummary.h"
#include "job/ZmpReport.h"

using namespace vlm;
using namespace vlm::apps;

namespace {

// The threads that analyse a long motion (its desired ZMP, the ZMP recomputed from it, its
// support margin and held links): all the machine has; a short one stays on one.
int analysisThreads() { return machineThreads(); }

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

// Frees what a ZMP track holds per frame but its statistics, where no output needs it.
void keepZmpTrackSequences(ZmpTrack& track, bool zmp, bool cm)
{
    if (!zmp) std::vector<Vector3>().swap(track.zmp);
    if (!cm) std::vector<Vector3>().swap(track.cm);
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
        const std::string& why = BodyMotionGenerationBar::instance()->lastFailure();
        *error = job.motionPath + ": the balancer failed on the motion" + (why.empty() ? "" : ": " + why);
        return false;
    }
    track = analyseZmp(job, *item->motion(), windows, desired, settings.gravity, analysisThreads());
    if (!track.valid) {
        *error = job.motionPath + ": the generated motion does not cover its frames";
        return false;
    }
    return true;
}

// The outputs of a run, opened before any work: -1 where an output is not asked for.
struct Outputs {
    OutputFiles files;
    int csv = -1, plot = -1, physicsPlot = -1, json = -1, report = -1;
};

bool openOutputs(const BalanceOptions& opt, Outputs& out, std::string* error)
{
    const std::vector<std::string> inputs = {opt.robotPath, opt.motionPath};
    out.csv = out.files.add(opt.outputPath, inputs, error);
    if (out.csv < 0) return false;
    if (!opt.plotPath.empty() && (out.plot = out.files.add(opt.plotPath, inputs, error)) < 0) {
        return false;
    }
    if (!opt.physicsPlotPath.empty() &&
        (out.physicsPlot = out.files.add(opt.physicsPlotPath, inputs, error)) < 0) {
        return false;
    }
    if (!opt.jsonPath.empty() && (out.json = out.files.add(opt.jsonPath, inputs, error)) < 0) {
        return false;
    }
    if (!opt.reportPath.empty() && (out.report = out.files.add(opt.reportPath, inputs, error)) < 0) {
        return false;
    }
    return true;
}

// The frames of the run and the desired ZMP of each; false with a reason for bad input.
bool prepareFrames(const BalanceOptions& opt, MotionJob& job, FrameWindows& windows,
                   std::vector<Vector3>& desired, std::string* error)
{
    const double begin = job.provider->beginTime(), end = job.provider->endTime();
    if (opt.bar.timeBarRangeOnly && (opt.bar.timeBarMin > end || opt.bar.timeBarMax < begin)) {
        char text[256];
        std::snprintf(text, sizeof text, "--time-range %s:%s lies outside the motion, which runs from %g s to %g s",
                      formatSettingNumber(opt.bar.timeBarMin).c_str(),
                      formatSettingNumber(opt.bar.timeBarMax).c_str(), begin, end);
        *error = text;
        return false;
    }
    // What the run will allocate, before anything is: the balancer's own estimate and limit.
    {
        WaistBalancer estimator;
        estimator.setBody(job.body());
        configure(estimator, opt.panel, opt.bar);
        if (opt.maxRunMiB > 0.0) estimator.setMaxRunBytes(opt.maxRunMiB * 1024.0 * 1024.0);
        const WaistBalancer::RunEstimate estimate =
            estimator.estimateRun(*job.provider, opt.bar.frameRate, opt.bar.se3);
        if (estimate.status != WaistBalancer::RunStatus::Ok) {
            *error = opt.motionPath + ": " + estimate.error;
            return false;
        }
    }
    windows = frameWindows(*job.provider, opt.panel, opt.bar);
    if (!windows.representable) {
        *error = opt.motionPath + ": the motion's frames at " +
                 formatSettingNumber(opt.bar.frameRate) +
                 " frames/s are too many to number (a time or a frame rate far too large)";
        return false;
    }
    if (windows.numFrames() < 3) {
        *error = opt.motionPath + ": the motion covers fewer than 3 frames";
        return false;
    }
    int missing = -1;
    desired = desiredZmpSeq(job, windows, &missing, analysisThreads());
    if (missing >= 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", missing / windows.frameRate);
        *error = opt.motionPath + ": no desired ZMP at " + when +
                 " s (a key pose needs a zmp, or held links in contact to take it from)";
        return false;
    }
    return true;
}

// Writes the CSV, the picture and the JSON summary into their temporary files and commits
// them all; false with a reason when anything cannot be written.
bool writeOutputs(const BalanceOptions& opt, Outputs& out, MotionJob& job, const BodyMotion& motion,
                  const BodyMotion* unbalanced, const FrameWindows& windows,
                  const std::vector<Vector3>& desired, const ZmpTrack& before,
                  const ZmpTrack& after, const PhysicsPlotData& physicsPlot, RunSummary& summary,
                  std::string* error)
{
    {
        // The CSV of docs/motion-csv.md: with the contacts and desired ZMP of the run's motion,
        // and a dense motion's own extra columns carried through.
        MotionCsvOptions columns;
        columns.se3 = opt.bar.se3;
        setRunColumns(columns, job, windows, desired);
        const CsvSink sink = out.files.sink(out.csv);
        if (!writeMotionCsv(sink, *job.body(), motion, windows.beginFrame, windows.endFrame, columns)) {
            *error = opt.outputPath + ": cannot write the motion (a frame without a desired ZMP?)";
            return false;
        }
    }
    if (out.plot >= 0) {
        ZmpPlotData plot;
        plot.title = QFileInfo(QString::fromStdString(opt.motionPath)).fileName();
        plot.frameRate = windows.frameRate;
        plot.firstFrame = windows.beginFrame;
        plot.desired = desired;
        plot.unbalanced = before.zmp;
        plot.balanced = after.zmp;
        QFile png;
        png.open(out.files.file(out.plot), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        if (!renderZmpPlot(plot).save(&png, "PNG")) {
            *error = opt.plotPath + ": cannot write the picture";
            return false;
        }
    }
    if (out.physicsPlot >= 0) {
        QFile png;
        png.open(out.files.file(out.physicsPlot), QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        if (!renderPhysicsPlot(physicsPlot).save(&png, "PNG")) {
            *error = opt.physicsPlotPath + ": cannot write the picture";
            return false;
        }
    }
    if (out.report >= 0) {
        std::string html;
        if (!renderRunReport(job, summary, motion, *unbalanced, desired, opt.meshPaths, html, error)) {
            *error = opt.reportPath + ": " + *error;
            return false;
        }
        std::fwrite(html.data(), 1, html.size(), out.files.file(out.report));
    }
    for (int i : {out.csv, out.plot, out.physicsPlot, out.report, out.json}) {
        if (i >= 0 && out.files.path(i) != "-") summary.outputs.push_back(out.files.path(i));
    }
    if (out.json >= 0) {
        const std::string json = formatSummaryJson(summary);
        std::fwrite(json.data(), 1, json.size(), out.files.file(out.json));
    }
    return out.files.commit(error);
}

// The iteration count for --tolerance: from 1 up to the cap, until the largest horizontal error
// falls below the tolerance or stops falling (by less than 1 % from one count to the next).
// iterations −1 with *error when a run fails.
ToleranceResult findIterations(const BalanceOptions& opt, MotionJob& job, QWidget& panel,
                               const FrameWindows& windows, const std::vector<Vector3>& desired,
                               std::string* error)
{
    ToleranceResult result;
    result.asked = true;
    result.tolerance = opt.toleranceMm / 1000.0;
    double previous = std::numeric_limits<double>::infinity();
    for (int n = 1; n <= opt.maxIterations; ++n) {
        PanelSettings s = opt.panel;
        s.numIterations = n;
        BodyMotionItemPtr item;
        ZmpTrack t;
        if (!generateAndAnalyse(job, panel, s, windows, desired, false, item, t, nullptr, error)) {
            result.iterations = -1;
            return result;
        }
        if (t.maxHorizontal >= 0.99 * previous) break; // no longer falling: the last count stays
        result.iterations = n;
        result.error = t.maxHorizontal;
        previous = t.maxHorizontal;
        if (t.maxHorizontal < result.tolerance) {
            result.reached = true;
            break;
        }
    }
    return result;
}

// --physics: both motions checked in the engine; their figures into the summary and their
// per-frame figures into *plot, a balanced motion that falls or needs the floor to pull as a
// warning. False with a reason when the robot cannot be loaded into the engine.
bool checkPhysics(const BalanceOptions& opt, MotionJob& job, const FrameWindows& windows,
                  const BodyMotion& unbalanced, const BodyMotion& balanced, RunSummary& summary,
                  PhysicsPlotData& plot, std::string* error)
{
    PhysicsRun physics;
    if (!physics.load(job, error)) return false;
    PhysicsSettings settings;
    settings.gravity = opt.panel.gravity;
    settings.friction = opt.friction;
    summary.physics.resize(2);
    plot.title = QFileInfo(QString::fromStdString(opt.motionPath)).fileName();
    physics.check(job, unbalanced, windows, "unbalanced", settings, summary.physics[0], &plot.unbalanced);
    physics.check(job, balanced, windows, "balanced", settings, summary.physics[1], &plot.balanced);
    const PhysicsFigures& b = summary.physics[1];
    char line[256];
    if (b.simulated && !b.upright) {
        std::snprintf(line, sizeof line, "the balanced motion falls in the physics simulation at t = %.2f s",
                      b.fallTime);
        summary.warnings.emplace_back(line);
    }
    if (b.valid && b.supportKnown && !b.feasible) {
        std::snprintf(line, sizeof line,
                      "in the physics check the balanced motion needs a centre of pressure outside "
                      "its support polygon on %d frames (by %.1f mm at most)",
                      b.framesOutside, b.minMargin < 0.0 ? -1000.0 * b.minMargin : 0.0);
        summary.warnings.emplace_back(line);
    }
    return true;
}

int run(const BalanceOptions& opt, std::ostream& report)
{
    QElapsedTimer total;
    total.start();
    std::string error;

    MotionJob job;
    if (!loadMotionJob(opt.robotPath, opt.motionPath, job, &error, opt.motion)) return badInput(error);
    Outputs out;
    if (!openOutputs(opt, out, &error)) return badInput(error);

    const std::string pluginPath = findBalancerPlugin(opt.pluginPath, &error);
    if (pluginPath.empty()) return badInput(error);
    PluginLoader loader; // unloads the plug-in when it goes, before the application object
    if (!loadBalancerPlugin(loader, pluginPath, &error)) return badInput(error);
    QWidget& panel = *BodyMotionGenerationBar::instance()->balancerPanel();
    if (!applyBarSettings(opt.bar, &error)) return badInput(error);
    BodyMotionGenerationBar::instance()->setMaxRunBytes(opt.maxRunMiB * 1024.0 * 1024.0);

    FrameWindows windows;
    std::vector<Vector3> desired;
    if (!prepareFrames(opt, job, windows, desired, &error)) return badInput(error);

    // Unbalanced: the provider's own motion over the same frames (no iteration, no CM
    // adjustment, so the waist is not moved at all).
    PanelSettings unbalancedSettings = opt.panel;
    unbalancedSettings.numIterations = 0;
    unbalancedSettings.boundaryCmAdjustment = false;
    BodyMotionItemPtr unbalancedItem;
    RunSummary summary;
    if (!generateAndAnalyse(job, panel, unbalancedSettings, windows, desired, false, unbalancedItem,
                            summary.unbalanced, nullptr, &error)) {
        return runFailed(error);
    }
    // What is kept of the unbalanced motion: all of it for the outputs that show or check it,
    // else its root positions (the waist shift), so that a long motion is held once, not twice.
    const bool keepUnbalanced = opt.physics || !opt.reportPath.empty();
    const bool keepZmp = !opt.plotPath.empty() || !opt.reportPath.empty();
    std::vector<Vector3> unbalancedRoot;
    if (!keepUnbalanced) {
        unbalancedRoot = rootPositions(*unbalancedItem->motion(), windows);
        unbalancedItem.reset();
    }
    keepZmpTrackSequences(summary.unbalanced, keepZmp, false);
    if (opt.convergence) {
        for (int n = 0; n <= opt.panel.numIterations; ++n) {
            PanelSettings s = opt.panel;
            s.numIterations = n;
            BodyMotionItemPtr item;
            ZmpTrack t;
            if (!generateAndAnalyse(job, panel, s, windows, desired, false, item, t, nullptr, &error)) {
                return runFailed(error);
            }
            keepZmpTrackSequences(t, false, false); // only the statistics are kept
            summary.convergence.push_back(std::move(t));
        }
    }
    // --tolerance: the fewest iterations that bring the error below it (or the cap, or where
    // the error stops falling), each count one silent run.
    PanelSettings balancedSettings = opt.panel;
    if (opt.toleranceMm > 0.0) {
        summary.tolerance = findIterations(opt, job, panel, windows, desired, &error);
        if (summary.tolerance.iterations < 0) return runFailed(error);
        balancedSettings.numIterations = summary.tolerance.iterations;
    }
    // Balanced, with the messages of the hook in the report.
    BodyMotionItemPtr item;
    if (!generateAndAnalyse(job, panel, balancedSettings, windows, desired, true, item, summary.balanced,
                            &summary.balanceSeconds, &error)) {
        return runFailed(error);
    }
    const BodyMotion& motion = *item->motion();

    const Body& body = *job.body();
    summary.robotPath = opt.robotPath;
    summary.motionPath = opt.motionPath;
    summary.numJoints = body.numJoints();
    summary.totalMass = body.totalMass();
    summary.settings = balancedSettings;
    summary.generation = opt.bar;
    summary.windows = windows;
    summary.margin = supportMargin(job, motion, windows, summary.balanced, analysisThreads());
    keepZmpTrackSequences(summary.balanced, keepZmp, !opt.reportPath.empty());
    summary.waistShift = keepUnbalanced ? waistShift(motion, *unbalancedItem->motion(), windows)
                                        : waistShift(motion, unbalancedRoot, windows);
    summary.warnings = balancedMotionWarnings(job, motion, windows, summary.margin, analysisThreads());
    PhysicsPlotData physicsPlot;
    if (opt.physics && !checkPhysics(opt, job, windows, *unbalancedItem->motion(), motion, summary,
                                     physicsPlot, &error)) {
        return badInput(error);
    }
    summary.numStrictWarnings = static_cast<int>(summary.warnings.size());
    const std::string note = denseMotionNote(job);
    if (!note.empty()) summary.notes.push_back("Contacts  " + note);
    if (!job.seq.jointsStartedAtALimit.empty()) {
        std::string names;
        for (const std::string& n : job.seq.jointsStartedAtALimit) names += (names.empty() ? "" : ", ") + n;
        summary.warnings.push_back("joints the motion never names start at the limit nearest to 0 "
                                   "(0 is outside their limits): " + names);
    }
    summary.totalSeconds = static_cast<double>(total.nsecsElapsed()) * 1e-9;
    summary.peakMemoryMiB = peakMemoryMiB();

    if (!writeOutputs(opt, out, job, motion, unbalancedItem ? unbalancedItem->motion().get() : nullptr,
                      windows, desired, summary.unbalanced, summary.balanced, physicsPlot, summary, &error)) {
        return badInput(error);
    }
    report << formatSummaryText(summary) << std::flush;
    return opt.strict && summary.numStrictWarnings > 0 ? kExitStrict : kExitDone;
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
