#include "apps/velmora-balance/Options.h"
#include <memory>
#include <QFileInfo>

namespace vlm::apps {

namespace {

const char* kDescription =
    "Balances a key-pose motion with the Balancer plug-in, loaded through the host's plug-in\n"
    "loader: the motion is generated through the motion generation tool bar, the balanced\n"
    "motion is written as CSV, and a summary compares the ZMP recomputed from the motion with\n"
    "the desired ZMP, before and after balancing.";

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
    const std::string files = "Files and reports";
    app->add_option_function<std::string>(
           "--output",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--output: the file name is empty");
               o.outputPath = v;
           },
           "balanced motion as CSV (docs/motion-csv.md); - for standard output\n"
           "default <motion name>-balanced.csv")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->type_name("FILE")
        ->group(files);
    app->add_option_function<std::string>(
           "--plot",
           [&o](const std::string& v) {
               if (v.empty()) throw CLI::ValidationError("--plot: the file name is empty");
               if (QFileInfo(QString::fromStdString(v)).suffix().toLower() != "png") {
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
    app->add_flag("--strict", o.strict,
                  "exit with status 3 when the balanced ZMP leaves the support polygon, a held\n"
                  "foot moves or a written joint passes its limits (else these are warnings)\n"
                  "default off")
        ->group(files)
        ->disable_flag_override();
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
    if (o.outputPath.empty()) {
        o.outputPath =
            QFileInfo(QString::fromStdString(o.motionPath)).completeBaseName().toStdString() +
            "-balanced.csv";
    }
    if (o.outputPath == "-" && o.jsonPath == "-") {
        if (error) *error = "--output - and --json -: only one of them can go to standard output";
        return ParseResult::Error;
    }
    out = o;
    return ParseResult::Run;
}

std::string balanceHelpText(const std::string& defaultDataDir)
{
    BalanceOptions o;
    return makeApp(o, defaultDataDir)->help();
}

}  // namespace vlm::apps
