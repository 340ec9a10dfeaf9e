#include "apps/velmora-balance/Options.h"
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <QFileInfo>

namespace vlm::apps {

namespace {

using Setter = std::function<bool(const std::string& value, BalanceOptions& o, std::string* error)>;

struct Flag {
    std::string name;     // without "--"
    std::string metavar;  // empty for a switch, which takes no value
    std::string unit;     // shown in brackets after the description
    std::string range;    // text for --help
    std::string defaultText;
    std::string help;
    Setter set;
};

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

std::string formatNumber(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// The whole text as a finite number.
bool parseNumber(const std::string& flag, const std::string& text, double& out, std::string* error)
{
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) {
        return fail(error, "--" + flag + ": \"" + text + "\" is not a number");
    }
    out = v;
    return true;
}

// A number within [min, max] with at most `decimals` decimals (−1: any).
bool parseValue(const std::string& flag, const std::string& text, double min, double max,
                int decimals, const std::string& unit, double& out, std::string* error)
{
    double v = 0.0;
    if (!parseNumber(flag, text, v, error)) return false;
    const std::string u = unit.empty() ? "" : " " + unit;
    if (v < min || v > max) {
        return fail(error, "--" + flag + " " + text + " is out of range: " + formatNumber(min) +
                               " to " + formatNumber(max) + u);
    }
    if (decimals >= 0) {
        const double scaled = v * std::pow(10.0, decimals);
        // Relative to the scaled value: what decimal text conversion leaves of a whole number.
        if (std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, std::fabs(scaled))) {
            return fail(error, "--" + flag + " " + text + " has more than " +
                                   std::to_string(decimals) + " decimal" +
                                   (decimals == 1 ? "" : "s") + ", which the panel cannot hold");
        }
    }
    out = v;
    return true;
}

bool parseInt(const std::string& flag, const std::string& text, int min, int max, int& out,
              std::string* error)
{
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
        return fail(error, "--" + flag + ": \"" + text + "\" is not a whole number");
    }
    if (v < min || v > max) {
        return fail(error, "--" + flag + " " + text + " is out of range: " + std::to_string(min) +
                               " to " + std::to_string(max));
    }
    out = static_cast<int>(v);
    return true;
}

bool parseChoice(const std::string& flag, const std::string& text,
                 const std::vector<std::string>& choices, int& out, std::string* error)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (text == choices[i]) {
            out = static_cast<int>(i);
            return true;
        }
    }
    std::string list;
    for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
    return fail(error, "--" + flag + ": \"" + text + "\" is not one of " + list);
}

bool requirePath(const std::string& flag, const std::string& text, std::string& out,
                 std::string* error)
{
    if (text.empty()) return fail(error, "--" + flag + ": the file name is empty");
    out = text;
    return true;
}

const std::vector<std::string> kConditions = {"position", "zero-velocity"};
const std::vector<std::string> kSmoothers = {"off", "cubic", "quintic"};

// A panel value with a range and decimals, stored through `field`.
Flag panelNumber(const PanelFlagRange& r, const std::string& metavar, const std::string& unit,
                 const std::string& help, double PanelSettings::*field)
{
    Flag f{r.flag, metavar, unit, formatNumber(r.min) + " to " + formatNumber(r.max),
           formatNumber(r.defaultValue), help, nullptr};
    f.set = [r, unit, field](const std::string& v, BalanceOptions& o, std::string* e) {
        return parseValue(r.flag, v, r.min, r.max, r.decimals, unit, o.panel.*field, e);
    };
    return f;
}

const PanelFlagRange& rangeOf(const char* flag)
{
    for (const PanelFlagRange& r : panelFlagRanges()) {
        if (std::string(flag) == r.flag) return r;
    }
    std::abort(); // a flag of this file missing from the table: a programming error
}

const std::vector<Flag>& flags()
{
    static const std::vector<Flag> table = [] {
        std::vector<Flag> t;
        // Files.
        t.push_back({"robot", "FILE", "", "", "<data>/humanoid.urdf", "robot model (URDF)",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return requirePath("robot", v, o.robotPath, e);
                     }});
        t.push_back({"motion", "FILE", "", "", "<data>/motions/walk.yaml",
                     "key-pose motion (YAML, docs/motion-format.md)",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return requirePath("motion", v, o.motionPath, e);
                     }});
        t.push_back({"output", "FILE", "", "", "<motion name>-balanced.csv",
                     "balanced motion as CSV (docs/motion-csv.md)",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return requirePath("output", v, o.outputPath, e);
                     }});
        t.push_back({"plot", "FILE.png", "", "", "none",
                     "draw desired, unbalanced and balanced ZMP over time (x, y) into a PNG",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         if (!requirePath("plot", v, o.plotPath, e)) return false;
                         if (QFileInfo(QString::fromStdString(v)).suffix().toLower() != "png") {
                             return fail(e, "--plot " + v + ": the picture must be a .png file");
                         }
                         return true;
                     }});
        t.push_back({"plugin", "FILE", "", "", "$VELMORA_BALANCER_PLUGIN, else beside the command",
                     "the Balancer plug-in library",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return requirePath("plugin", v, o.pluginPath, e);
                     }});
        t.push_back({"convergence", "", "", "", "off",
                     "also report the ZMP error after 0, 1, ..., N iterations (one run per count)",
                     [](const std::string&, BalanceOptions& o, std::string*) {
                         o.convergence = true;
                         return true;
                     }});

        // The ten values of the Balancer's settings panel.
        t.push_back(panelNumber(rangeOf("starting-margin"), "S", "s",
                                "time at the start during which the waist is not corrected",
                                &PanelSettings::startingMargin));
        {
            const PanelFlagRange& r = rangeOf("iterations");
            t.push_back({r.flag, "N", "", "0 to 99", "2", "number of filter iterations",
                         [](const std::string& v, BalanceOptions& o, std::string* e) {
                             return parseInt("iterations", v, 0, 99, o.panel.numIterations, e);
                         }});
        }
        t.push_back({"plain-initial", "", "", "", "off",
                     "build the initial waist trajectory from the desired ZMP alone",
                     [](const std::string&, BalanceOptions& o, std::string*) {
                         o.panel.plainInitial = true;
                         return true;
                     }});
        t.push_back({"boundary-condition", "TYPE", "", "position, zero-velocity", "position",
                     "boundary condition of the filter",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return parseChoice("boundary-condition", v, kConditions,
                                            o.panel.boundaryConditionType, e);
                     }});
        t.push_back({"boundary-smoother", "TYPE", "", "off, cubic, quintic", "quintic",
                     "boundary smoother trajectory type",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return parseChoice("boundary-smoother", v, kSmoothers,
                                            o.panel.boundarySmootherType, e);
                     }});
        t.push_back(panelNumber(rangeOf("smoother-time"), "S", "s",
                                "time length of the smooth connection at each boundary",
                                &PanelSettings::boundarySmootherTime));
        t.push_back({"cm-adjustment", "", "", "", "off",
                     "bring the CM over the desired ZMP around the boundaries first",
                     [](const std::string&, BalanceOptions& o, std::string*) {
                         o.panel.boundaryCmAdjustment = true;
                         return true;
                     }});
        t.push_back(panelNumber(rangeOf("transition-time"), "S", "s",
                                "transition time of the boundary CM adjustment",
                                &PanelSettings::boundaryCmAdjustmentTransitionTime));
        t.push_back(panelNumber(rangeOf("gravity"), "G", "m/s^2", "gravitational acceleration",
                                &PanelSettings::gravity));
        t.push_back(panelNumber(rangeOf("time-ratio"), "R", "",
                                "dynamics time ratio (divides the frame period)",
                                &PanelSettings::dynamicsTimeRatio));

        // The tool bar and the time bar.
        t.push_back({"frame-rate", "F", "frames/s", "1 to 10000", "100",
                     "frame rate of the generated motion",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return parseValue("frame-rate", v, 1.0, 10000.0, -1, "frames/s",
                                           o.bar.frameRate, e);
                     }});
        t.push_back({"pre-initial", "S", "s", "0 to 100", "1",
                     "time before the motion's begin, posed at its first pose (only from time 0 on)",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return parseValue("pre-initial", v, 0.0, 100.0, -1, "s",
                                           o.bar.preInitialDuration, e);
                     }});
        t.push_back({"post-final", "S", "s", "0 to 100", "1",
                     "time after the motion's end, standing at its last pose",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         return parseValue("post-final", v, 0.0, 100.0, -1, "s",
                                           o.bar.postFinalDuration, e);
                     }});
        t.push_back({"time-range", "BEGIN:END", "s", "0 <= BEGIN < END", "the whole motion",
                     "generate only this part of the motion (the time bar's range)",
                     [](const std::string& v, BalanceOptions& o, std::string* e) {
                         const std::size_t colon = v.find(':');
                         if (colon == std::string::npos) {
                             return fail(e, "--time-range: \"" + v + "\" is not BEGIN:END");
                         }
                         double lo = 0.0, hi = 0.0;
                         if (!parseNumber("time-range", v.substr(0, colon), lo, e) ||
                             !parseNumber("time-range", v.substr(colon + 1), hi, e)) {
                             return false;
                         }
                         if (lo < 0.0 || !(hi > lo)) {
                             return fail(e, "--time-range " + v +
                                                " is out of range: it needs 0 <= BEGIN < END");
                         }
                         o.bar.timeBarRangeOnly = true;
                         o.bar.timeBarMin = lo;
                         o.bar.timeBarMax = hi;
                         return true;
                     }});
        t.push_back({"se3", "", "", "", "off",
                     "generate the poses of all links, not only the root's",
                     [](const std::string&, BalanceOptions& o, std::string*) {
                         o.bar.se3 = true;
                         return true;
                     }});
        return t;
    }();
    return table;
}

}  // namespace

const std::vector<PanelFlagRange>& panelFlagRanges()
{
    static const std::vector<PanelFlagRange> table = {
        {"starting-margin", "startingMarginSpin", 0.0, 1.0, 1, 0.0},
        {"iterations", "numIterationsSpin", 0, 99, 0, 2},
        {"plain-initial", "plainInitialCheck", 0, 1, -1, 0},
        {"boundary-condition", "boundaryConditionCombo", 0, 1, -1, 0},
        {"boundary-smoother", "boundarySmootherCombo", 0, 2, -1, 2},
        {"smoother-time", "boundarySmootherTimeSpin", 0.0, 9.9, 1, 0.5},
        {"cm-adjustment", "boundaryCmAdjustmentCheck", 0, 1, -1, 0},
        {"transition-time", "boundaryCmAdjustmentTransitionTimeSpin", 0.1, 9.9, 1, 1.0},
        {"gravity", "gravitySpin", 0.01, 99.99, 2, 9.8},
        {"time-ratio", "dynamicsTimeRatioSpin", 0.01, 9.99, 2, 1.0},
    };
    return table;
}

ParseResult parseBalanceOptions(const std::vector<std::string>& args,
                                const std::string& defaultDataDir, BalanceOptions& out,
                                std::string* error)
{
    BalanceOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") return ParseResult::Help;
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            fail(error, "unexpected argument \"" + arg + "\" (see --help)");
            return ParseResult::Error;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const Flag* flag = nullptr;
        for (const Flag& f : flags()) {
            if (f.name == name) flag = &f;
        }
        if (!flag) {
            fail(error, "unknown flag --" + name + " (see --help)");
            return ParseResult::Error;
        }
        std::string value;
        if (flag->metavar.empty()) {
            if (eq != std::string::npos) {
                fail(error, "--" + name + " takes no value");
                return ParseResult::Error;
            }
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            fail(error, "--" + name + " needs a value: --" + name + " " + flag->metavar);
            return ParseResult::Error;
        }
        if (!flag->set(value, o, error)) return ParseResult::Error;
    }
    if (o.robotPath.empty()) o.robotPath = defaultDataDir + "/humanoid.urdf";
    if (o.motionPath.empty()) o.motionPath = defaultDataDir + "/motions/walk.yaml";
    if (o.outputPath.empty()) {
        o.outputPath =
            QFileInfo(QString::fromStdString(o.motionPath)).completeBaseName().toStdString() +
            "-balanced.csv";
    }
    out = o;
    return ParseResult::Run;
}

std::string balanceHelpText(const std::string& defaultDataDir)
{
    std::ostringstream os;
    os << "Usage: velmora-balance [flags]\n"
          "\n"
          "Balances a key-pose motion with the Balancer plug-in, loaded through the host's\n"
          "plug-in loader: the motion is generated through the motion generation tool bar, the\n"
          "balanced motion is written as CSV, and a summary compares the ZMP recomputed from the\n"
          "motion with the desired ZMP, before and after balancing.\n"
          "\n"
          "Flags (a value follows the flag or comes after '='):\n";
    for (const Flag& f : flags()) {
        if (f.name == "robot") os << "\n Files and reports:\n";
        if (f.name == "starting-margin") {
            os << "\n The ten values of the Balancer's settings panel, defaults as on the panel:\n";
        }
        if (f.name == "frame-rate") os << "\n The motion generation tool bar and the time bar:\n";
        std::string head = "  --" + f.name + (f.metavar.empty() ? "" : " " + f.metavar);
        if (head.size() < 30) head.resize(30, ' ');
        else head += "\n" + std::string(30, ' ');
        os << head << f.help;
        if (!f.unit.empty()) os << " [" << f.unit << "]";
        os << "\n" << std::string(30, ' ');
        if (!f.range.empty()) os << (f.metavar == "TYPE" ? "one of " : "range ") << f.range << "; ";
        os << "default " << f.defaultText << "\n";
    }
    os << "\n  --help                      this text\n"
          "\n"
          "<data> is " << defaultDataDir << ".\n"
          "Exit status: 0 done; 1 the balancer failed on the motion; 2 a bad flag or input file,\n"
          "or an output that cannot be written (nothing is written then).\n";
    return os.str();
}

}  // namespace vlm::apps
