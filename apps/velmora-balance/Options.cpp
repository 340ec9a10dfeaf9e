#include "apps/velmora-balance/Options.h"
#include <cctype>
#include <cmath>
#include <memory>
#include "balancer/WaistBalancer.h"
#include "job/ClipBatch.h"
#include "job/ReportRun.h"

namespace vlm::apps {

namespace {

// Whether the file name of `path` ends in ".png", in any case.
bool isPngName(const std::string& path)
{
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    std::string suffix = name.substr(dot + 1);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == "png";
}

const char* kDescription =
    "Balances a key-pose motion with the Balancer plug-in, loaded through the host's plug-in\n"
    "loader: the motion is generated through the motion generation tool bar, the balanced\n"
    "motion is written as CSV, and a summary compares the ZMP recomputed from the motion with\n"
    "the desired ZMP, before and after balancing.";

// What --report without a name stands for until the options are all read.
const char* const kDefaultReport = "\x01" "default";

std::unique_ptr<CLI::App> makeApp(BalanceOptions& o, const std::string& dataDir)
{
    auto app = std::make_unique<CLI::App>(kDescription, "velmora-balance");
    app->set_version_flag("--version", versionText(), "the version of the program");
    app->set_help_flag("-h,--help", "this text");
    app->get_formatter()->column_width(30);
    app->footer("<data> is " + dataDir +
                ".\nExit status: 0 done; 1 the balancer failed on the motion; 2 a bad flag or input "
                "file,\nor an output that cannot be written (nothing is written then); 3 with "
                "--strict, the\nbalanced motion has a warning (its files are written all the same).");
    addCommonOptions(*app, o, "<data>/humanoid.urdf", "<data>/motions/walk.yaml");
    // The command writes a dense motion at its own rate unless given one (job/RunPipeline.h).
    CLI::Option* rate = app->get_option("--frame-rate");
    rate->description(rate->get_description() + "\n(a dense motion: its own rate, unless given)");
    CLI::Option* motion = app->get_option("--motion");
    motion->description(motion->get_description() + "\n- reads it from standard input (the output then goes to standard output)");
    const std::string files = "Files and reports";
    app->add_option_function<std::string>(
           "--output",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--output: the file name is empty");
               o.outputPath = v;
           },
           "balanced motion as CSV (docs/motion-csv.md), or as a NumPy archive when it ends in\n"
           ".npz (docs/motion-dense.md); - for standard output; default <motion name>-balanced.csv")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);
    app->add_option_function<std::string>(
           "--plot",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--plot: the file name is empty");
               if (!isPngName(v)) {
                   throw CLI::ValidationError("--plot " + v + ": the picture must be a .png file");
               }
               o.plotPath = v;
           },
           "draw desired, unbalanced and balanced ZMP over time (x, y) into a PNG\ndefault none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE.png")
        ->group(files);
    app->add_option_function<std::string>(
           "--json",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--json: the file name is empty");
               o.jsonPath = v;
           },
           "the summary as JSON (schema in docs/velmora-balance.md); - for standard output\n"
           "default none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);
    app->add_option_function<std::string>(
           "--report",
           [&o](const std::string& v) { o.reportPath = v.empty() ? kDefaultReport : v; },
           "one self-contained HTML file with the 3D playback, the charts and the summary\n"
           "(docs/report.md); without a name <motion name>.html; with --batch the dataset\n"
           "page, without a name <output dir>/index.html; default none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->expected(0, 1)
        ->default_str("")
        ->type_name("[FILE.html]")
        ->group(files);
    app->add_option_function<std::string>(
           "--metrics",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--metrics: the file name is empty");
               o.metricsPath = v;
           },
           "the feasibility metrics and verdict of the motion, or of every clip of a batch,\n"
           "as CSV (one row a clip); - for standard output; default none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE.csv")
        ->group(files);
    app->add_flag("-q,--quiet", o.quiet, "print only errors (no messages, summary or progress)\ndefault off")
        ->group(files)
        ->disable_flag_override();
    app->add_flag("--check", o.check,
                  "measure the motion as given (the feasibility metrics) and judge it, balancing\n"
                  "nothing: the JSON summary and, in a batch, the dataset's tables; default off")
        ->group(files)
        ->disable_flag_override();
    app->add_flag("--strict", o.strict,
                  "exit with status 3 when the balanced ZMP leaves the support polygon, a held\n"
                  "foot moves, a sole on the floor tilts beyond --sole-tilt-tolerance or a\n"
                  "written joint passes its limits (else these are warnings)\n"
                  "default off")
        ->group(files)
        ->disable_flag_override();
    const std::string batch = "Batches of motions";
    std::string endings;
    for (const std::string& e : clipExtensions()) endings += (endings.empty() ? "" : ", ") + e;
    app->add_option("--batch", o.batchSource,
                    "balance every motion of a folder (" + endings + ") or of a list file (one\n"
                    "path a line) with this robot and these settings, on several threads")
        ->type_name("DIR|LIST")
        ->group(batch);
    app->add_option("--output-dir", o.outputDir,
                    "where a batch writes <name>-balanced.csv and <name>-balanced.json per clip\n"
                    "(and <name>.html with index.html, with --report)")
        ->type_name("DIR")
        ->group(batch);
    app->add_option_function<std::string>(
           "-j,--jobs",
           [&o](const std::string& v) {
               const double n = parseNumberOption("--jobs", v);
               if (!(n >= 1.0 && n <= 1024.0 && n == std::floor(n))) {
                   throw CLI::ValidationError("--jobs " + v + " is out of range: a whole number from 1 to 1024");
               }
               o.jobs = static_cast<int>(n);
           },
           "worker threads of a batch\ndefault one per core")
        ->type_name("N")
        ->group(batch);
    app->add_flag("--force", o.force,
                  "run clips whose results are up to date too (made from the same robot, clip\n"
                  "and settings); default off")
        ->group(batch)
        ->disable_flag_override();
    app->add_option_function<std::string>(
           "--clip-reports",
           [&o](const std::string& v) {
               if (v == "all") {
                   o.clipReports = -1;
                   return;
               }
               const double n = parseNumberOption("--clip-reports", v);
               if (!(n >= 0.0 && n <= 1e6 && n == std::floor(n))) {
                   throw CLI::ValidationError("--clip-reports " + v + " is out of range: a whole number from 0, or all");
               }
               o.clipReports = static_cast<int>(n);
           },
           "with --report: how many clips get a report of their own, the worst first, or all\n"
           "default 20")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("N|all")
        ->group(batch);
    const std::string checks = "Convergence";
    app->add_option_function<std::string>(
           "--physics-plot",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--physics-plot: the file name is empty");
               if (!isPngName(v)) {
                   throw CLI::ValidationError("--physics-plot " + v + ": the picture must be a .png file");
               }
               o.physicsPlotPath = v;
           },
           "with --physics: draw the base tilt in the simulation and the centre of pressure\n"
           "against the support polygon, unbalanced and balanced, into a PNG; default none")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE.png")
        ->group("The physics check");
    app->add_option_function<std::string>(
           "--tolerance",
           [&o](const std::string& v) {
               const double mm = parseNumberOption("--tolerance", v);
               if (!(mm >= 0.001 && mm <= 1000.0)) {
                   throw CLI::ValidationError("--tolerance " + v + " is out of range: 0.001 to 1000 mm");
               }
               o.toleranceMm = mm;
           },
           "iterate until the largest horizontal ZMP error is below MM, or --max-iterations\n"
           "(instead of --iterations) [mm]; default off")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("MM")
        ->group(checks);
    app->add_option_function<std::string>(
           "--max-iterations",
           [&o](const std::string& v) {
               const SettingSpec& rule = findBalancerSetting("iterations")->rule;
               const double n = parseNumberOption("--max-iterations", v);
               std::string error;
               if (!checkSetting(rule, n, &error, v) || n < 1.0) {
                   throw CLI::ValidationError("--max-iterations " +
                                              (error.empty() ? v + " is out of range: 1 to 99" : error));
               }
               o.maxIterations = static_cast<int>(n);
           },
           "the cap of --tolerance\nrange 1 to 99; default 10")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("N")
        ->group(checks);
    app->add_option_function<std::string>(
           "--max-run-memory",
           [&o](const std::string& v) {
               const double mib = parseNumberOption("--max-run-memory", v);
               if (!(mib >= 1.0 && mib <= 1e9)) {
                   throw CLI::ValidationError("--max-run-memory " + v + " is out of range: 1 to 1e9 MiB");
               }
               o.maxRunMiB = mib;
               o.motion.dense.maxBytes = mib * 1024.0 * 1024.0; // reading a dense motion too
           },
           "the memory one run may take before it is refused [MiB]\ndefault " +
               formatSettingNumber(WaistBalancer::kDefaultMaxRunBytes / (1024.0 * 1024.0)))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("MIB")
        ->group(files);
    app->add_flag("--convergence", o.convergence,
                  "also report the ZMP error after 0, 1, ..., N iterations (one run per count)\n"
                  "default off")
        ->group(files)
        ->disable_flag_override();
    return app;
}

}  // namespace

ParseResult parseBalanceOptions(const std::vector<std::string>& args,
                                const std::string& defaultDataDir, BalanceOptions& out,
                                std::string* error)
{
    BalanceOptions o;
    const std::unique_ptr<CLI::App> app = makeApp(o, defaultDataDir);
    std::string text;
    const ParseResult result = parseCommandLine(*app, args, &text);
    if (result != ParseResult::Run) {
        if (error) *error = text;
        return result;
    }
    if (o.robotPath.empty()) o.robotPath = defaultDataDir + "/humanoid.urdf";
    if (o.motionPath.empty()) o.motionPath = defaultDataDir + "/motions/walk.yaml";
    if (o.check) {
        for (const auto& [given, name] : {std::pair{!o.outputPath.empty(), "--output"},
                                          std::pair{!o.plotPath.empty(), "--plot"},
                                          std::pair{!o.physicsPlotPath.empty(), "--physics-plot"},
                                          std::pair{o.physics, "--physics"},
                                          std::pair{o.toleranceMm > 0.0, "--tolerance"},
                                          std::pair{o.convergence, "--convergence"},
                                          std::pair{!o.reportPath.empty() && o.batchSource.empty(), "--report"}}) {
            if (given) {
                if (error) *error = std::string(name) + " is for a balanced motion: --check balances nothing";
                return ParseResult::Error;
            }
        }
    }
    if (o.reportPath == kDefaultReport) {
        o.reportPath = !o.batchSource.empty()
                           ? (o.outputDir.empty() ? std::string() : o.outputDir + "/" + kBatchIndexName + ".html")
                           : (o.motionPath == "-" ? std::string("standard-input") : clipPaths(std::string(), o.motionPath).name) +
                                 ".html";
    }
    if (o.outputPath.empty() && o.batchSource.empty() && !o.check) {
        // A motion from standard input goes on to standard output, unless the JSON or the
        // metrics take it.
        o.outputPath = o.motionPath != "-" ? clipPaths(std::string(), o.motionPath).name + "-balanced.csv"
                       : o.jsonPath == "-" || o.metricsPath == "-" ? std::string("standard-input-balanced.csv")
                                                                   : std::string("-");
    }
    if (!o.batchSource.empty()) {
        if (o.outputDir.empty()) {
            if (error) *error = "--batch needs --output-dir DIR, where the balanced clips go";
            return ParseResult::Error;
        }
        for (const auto& [given, name] : {std::pair{!o.outputPath.empty(), "--output"},
                                          std::pair{!o.plotPath.empty(), "--plot"},
                                          std::pair{!o.physicsPlotPath.empty(), "--physics-plot"},
                                          std::pair{o.toleranceMm > 0.0, "--tolerance"},
                                          std::pair{o.convergence, "--convergence"}}) {
            if (given) {
                if (error) *error = std::string(name) + " is for one motion, not for --batch";
                return ParseResult::Error;
            }
        }
        if (!o.reportPath.empty() && !htmlReportAvailable()) {
            if (error) *error = "--report: unavailable in this build (built without Node.js, BALANCER_WITH_REPORT=OFF)";
            return ParseResult::Error;
        }
        out = o;
        return ParseResult::Run;
    }
    if (!o.outputDir.empty() || o.jobs > 0 || o.force || o.clipReports != 20) {
        if (error) *error = "--output-dir, --jobs, --force and --clip-reports are for --batch";
        return ParseResult::Error;
    }
    if (o.metricsPath == "-" && (o.outputPath == "-" || o.jsonPath == "-")) {
        if (error) *error = "--metrics -: only one output can go to standard output";
        return ParseResult::Error;
    }
    if (!o.reportPath.empty() && !htmlReportAvailable()) {
        if (error) *error = "--report: unavailable in this build (built without Node.js, BALANCER_WITH_REPORT=OFF)";
        return ParseResult::Error;
    }
    if (!o.physicsPlotPath.empty() && !o.physics) {
        if (error) *error = "--physics-plot needs --physics (the picture is of the physics check)";
        return ParseResult::Error;
    }
    if (o.outputPath == "-" && o.jsonPath == "-") {
        if (error) *error = "--output - and --json -: only one of them can go to standard output";
        return ParseResult::Error;
    }
    out = o;
    return ParseResult::Run;
}

RunRequest runRequestOf(const BalanceOptions& o)
{
    RunRequest r;
    r.settings = o.panel;
    r.generation = o.bar;
    r.maxRunBytes = o.maxRunMiB * 1024.0 * 1024.0;
    r.convergence = o.convergence;
    r.tolerance = o.toleranceMm / 1000.0;
    r.maxIterations = o.maxIterations;
    r.physics = o.physics;
    r.physicsEngine = o.physicsEngine;
    r.friction = o.friction;
    r.meshPaths = o.meshPaths;
    r.soleTiltToleranceDeg = o.soleTiltToleranceDeg;
    r.checkOnly = o.check;
    r.frameRateOfMotion = !o.frameRateGiven;
    r.thresholds = o.thresholds;
    // What the outputs show beyond the figures: the report both motions, their ZMP and the CM;
    // the plot the ZMP.
    const bool report = !o.reportPath.empty();
    r.keepUnbalanced = report;
    r.keepZmp = report || !o.plotPath.empty();
    r.keepCm = report;
    return r;
}

std::string balanceHelpText(const std::string& defaultDataDir)
{
    BalanceOptions o;
    return makeApp(o, defaultDataDir)->help();
}

}  // namespace vlm::apps
