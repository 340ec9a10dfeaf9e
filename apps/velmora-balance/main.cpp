// velmora-balance: balances a motion (key poses or a dense trajectory) with the Balancer plug-in,
// as the host's motion generation tool bar does, writes the balanced motion as CSV and reports
// how closely the ZMP recomputed from the written motion follows the desired ZMP, before and
// after; with --batch, every clip of a folder or a list (Batch.h).
//
// Order of work, so that bad input costs nothing and loses nothing: options, input files,
// output files opened as temporary files beside their targets, the plug-in; then the run, the
// one every front door makes (job/RunPipeline.h), generating through the tool bar; the outputs
// are renamed into place together only when everything is complete.
//
// The program itself loads no Qt: --help, --version, bad options, bad input and a batch cost
// only the host's libraries. A run opens the Qt session (QApplication, the plug-in, the tool
// bar) from its module, and the pictures module only when a picture is asked for
// (ToolBarSession.h).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include "apps/velmora-balance/Batch.h"
#include "apps/velmora-balance/Options.h"
#include "apps/velmora-balance/ToolBarSession.h"
#include "job/ModuleLoader.h"
#include "job/ClipBatch.h"
#include "job/DatasetTable.h"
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

// The outputs of a run, opened before any work: -1 where an output is not asked for. Added in
// the order the summary lists them.
struct Outputs {
    OutputFiles files;
    RunFileSlots run;
    int plot = -1, physicsPlot = -1, metrics = -1;
};

bool openOutputs(const BalanceOptions& opt, Outputs& out, std::string* error)
{
    const std::vector<std::string> inputs = {opt.robotPath, opt.motionPath};
    auto add = [&](const std::string& path, int& slot) {
        return path.empty() || (slot = out.files.add(path, inputs, error)) >= 0;
    };
    return add(opt.outputPath, out.run.csv) && add(opt.plotPath, out.plot) &&
           add(opt.physicsPlotPath, out.physicsPlot) && add(opt.reportPath, out.run.report) &&
           add(opt.jsonPath, out.run.json) && add(opt.metricsPath, out.metrics);
}

// The run's files, and with --metrics its row of the dataset table as CSV (the batch's columns).
bool writeOutputs(const BalanceOptions& opt, Outputs& out, MotionJob& job, RunResult& result, std::string* error)
{
    std::string json;
    if (!writeRunFiles(out.files, out.run, job, result, opt.meshPaths, 0, error, &json)) return false;
    if (out.metrics >= 0) {
        DatasetRow row;
        datasetRowFromJson(json, row);
        row.clip = opt.motionPath;
        row.name = clipPaths(std::string(), opt.motionPath).name;
        row.state = ClipState::Balanced;
        std::string csv;
        datasetCsv({row}, csv);
        std::fwrite(csv.data(), 1, csv.size(), out.files.file(out.metrics));
    }
    return out.files.commit(error);
}

// 0, or with --strict 3 when the run has a warning that fails it or its verdict is not a pass
// (infeasible; under --check anything but feasible).
int exitStatusOf(const BalanceOptions& opt, const RunSummary& s)
{
    if (!opt.strict) return kExitDone;
    const Verdict v = s.verdict.verdict;
    const bool passed = s.checkOnly ? v == Verdict::Feasible : v != Verdict::Infeasible;
    return s.numStrictWarnings > 0 || !passed ? kExitStrict : kExitDone;
}

// The pictures, into their temporary files, from the pictures module.
bool writePictures(const BalanceOptions& opt, Outputs& out, const RunResult& run, std::string* error)
{
    if (out.plot < 0 && out.physicsPlot < 0) return true;
    const auto write = reinterpret_cast<WritePictures>(moduleFunction(kPicturesModule, kWritePictures, error));
    if (!write) return false;
    PictureFiles files;
    if (out.plot >= 0) files.plot = out.files.file(out.plot);
    if (out.physicsPlot >= 0) files.physicsPlot = out.files.file(out.physicsPlot);
    if (write(opt, run, files, error)) return true;
    // The file's own failure (a full disk: the system's reason) before the picture's account.
    for (const int slot : {out.plot, out.physicsPlot}) {
        if (slot >= 0 && !out.files.writeError(slot).empty()) {
            *error = out.files.writeError(slot);
            break;
        }
    }
    return false;
}

int run(const BalanceOptions& opt, std::ostream& report)
{
    const auto start = std::chrono::steady_clock::now();
    std::string error;

    MotionJob job;
    RunRequest request = runRequestOf(opt);
    request.start = start;
    RunResult result;
    if (!loadMotionJob(opt.robotPath, opt.motionPath, job, &error, opt.motion, opt.meshPaths)) {
        // --check measures frames that the provider refuses (a flight phase) as they are.
        if (!opt.check || job.loadError.empty() || !measureRefusedMotion(job, request, result, &error)) {
            return badInput(error);
        }
        Outputs out;
        if (!openOutputs(opt, out, &error) || !writeOutputs(opt, out, job, result, &error)) return badInput(error);
        report << formatSummaryText(result.summary) << std::flush;
        return exitStatusOf(opt, result.summary);
    }
    Outputs out;
    if (!openOutputs(opt, out, &error)) return badInput(error);

    const auto open = reinterpret_cast<OpenToolBarSession>(
        moduleFunction(kToolBarSessionModule, kOpenToolBarSession, &error));
    if (!open) return badInput(error);
    // Open until the pictures are drawn; closed (the plug-in first, then the application) when
    // the run returns.
    std::unique_ptr<ToolBarSession> session(open(opt, report, &error));
    if (!session) return badInput(error);

    RunFailure why = RunFailure::None;
    if (!runMotion(job, session->generation(), request, result, &error, &why)) {
        return why == RunFailure::BadInput ? badInput(error) : runFailed(error);
    }
    if (!writePictures(opt, out, result, &error) || !writeOutputs(opt, out, job, result, &error)) {
        return badInput(error);
    }
    report << formatSummaryText(result.summary) << std::flush;
    return exitStatusOf(opt, result.summary);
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

    // Standard output carries the CSV or the JSON when asked to: the report goes to standard
    // error then.
    std::ostream& stream =
        options.outputPath == "-" || options.jsonPath == "-" || options.metricsPath == "-" ? std::cerr : std::cout;
    // --quiet: the messages and the summary go nowhere, errors still to standard error.
    std::ostream nowhere(nullptr);
    std::ostream& report = options.quiet ? nowhere : stream;
    return options.batchSource.empty() ? run(options, report) : runBatch(options, report);
}
