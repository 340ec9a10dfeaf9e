#pragma once
// The command line of velmora-balance: the options both programs share (apps/common/
// CommonOptions.h) and the command's own (output, plot, convergence report), with the --help
// text.
#include <string>
#include <vector>
#include "apps/common/CommonOptions.h"
#include "job/RunPipeline.h"

namespace vlm::apps {

struct BalanceOptions : CommonOptions {
    std::string outputPath;   // CSV of the balanced motion; "-" for standard output
    std::string plotPath;     // PNG of the ZMP over time; empty for none
    std::string jsonPath;     // the summary as JSON; "-" for standard output; empty for none
    std::string reportPath;   // the HTML report; empty for none
    bool convergence = false; // also report the error after 0 … numIterations iterations
    bool strict = false;      // a warning of the summary fails the run (kExitStrict)
    std::string physicsPlotPath; // PNG of the physics check (needs physics); empty for none
    double toleranceMm = 0.0; // > 0: iterate until the largest horizontal error is below it [mm]
    int maxIterations = 10;   // the cap of --tolerance
    double maxRunMiB = 0.0;   // > 0: the memory a run may take [MiB]; 0: the balancer's limit
    std::string batchSource;  // --batch: a folder of motions or a list file; empty: one run
    std::string outputDir;    // --output-dir of a batch
    int jobs = 0;             // worker threads of a batch; 0: one per core
    bool force = false;       // a batch balances clips whose results are up to date too
    bool check = false;       // measure the motion as given and judge it; balance nothing
    std::string metricsPath;  // the metrics of every clip as CSV; "-" for standard output; empty for none
    int clipReports = 20;     // a batch's clips with a report of their own, the worst first; -1: all
    bool quiet = false;       // only errors on the terminal
};

// Exit status of the command.
constexpr int kExitDone = 0;
constexpr int kExitRunFailed = 1; // the balancer failed on the motion
constexpr int kExitBadInput = 2;  // a bad option or input file, or an output that cannot be written
constexpr int kExitStrict = 3;    // --strict: the balanced motion has a warning (written all the same)

// Parses args (without the program name). Options take their value as the next argument or
// after '='. On Error, *error is one line naming the option and what is wrong; on Help and
// Version it holds the text to print.
// `defaultDataDir` holds humanoid.urdf and motions/walk.yaml, the defaults of --robot and
// --motion; the default output is <motion file's base name>-balanced.csv in the current folder.
ParseResult parseBalanceOptions(const std::vector<std::string>& args,
                                const std::string& defaultDataDir, BalanceOptions& out,
                                std::string* error);

// What a run (or each clip of a batch) is asked to do and keep, from the options.
RunRequest runRequestOf(const BalanceOptions& options);

// The --help text: usage, then every option with its unit, range and default.
std::string balanceHelpText(const std::string& defaultDataDir);

}  // namespace vlm::apps
