#pragma once
// The command line of velmora-balance: every flag, its unit, range and default, the parser
// and the --help text. The ten panel values default to the Balancer panel's own defaults and
// are checked against its ranges and decimals (the panel would silently clip or round them).
#include <string>
#include <vector>
#include "apps/common/HostSession.h"

namespace vlm::apps {

struct BalanceOptions {
    std::string robotPath;   // URDF
    std::string motionPath;  // key-pose YAML
    std::string outputPath;  // CSV of the balanced motion
    std::string plotPath;    // PNG of the ZMP over time; empty for none
    std::string pluginPath;  // the plug-in library; empty to search (findBalancerPlugin)
    bool convergence = false; // also report the error after 0 … numIterations iterations
    PanelSettings panel;
    BarSettings bar;
};

enum class ParseResult { Run, Help, Error };

// Parses args (without the program name). Flags take their value as the next argument or
// after '='. On Error, *error is one line naming the flag and what is wrong.
// `defaultDataDir` holds humanoid.urdf and motions/walk.yaml, the defaults of --robot and
// --motion; the default output is <motion file's base name>-balanced.csv in the current folder.
ParseResult parseBalanceOptions(const std::vector<std::string>& args,
                                const std::string& defaultDataDir, BalanceOptions& out,
                                std::string* error);

// The --help text: usage, then every flag with its unit, range and default.
std::string balanceHelpText(const std::string& defaultDataDir);

// What a flag of a panel value accepts, for --help and for checking the table against the
// panel itself.
struct PanelFlagRange {
    const char* flag;       // without the leading "--"
    const char* widget;     // objectName of the panel widget it sets
    double min, max;        // range, in the flag's unit
    int decimals;           // decimals the panel holds; -1 for switches and choices
    double defaultValue;    // as the panel starts (a choice: its index; a switch: 0 or 1)
};
const std::vector<PanelFlagRange>& panelFlagRanges();

}  // namespace vlm::apps
