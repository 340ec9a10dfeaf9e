#pragma once
// The options both programs take, defined once (CLI11): the robot and the motion, the plug-in,
// the ten values of the Balancer's settings panel and the motion generation tool bar's
// settings. Ranges, decimals, defaults and help texts come from their owners' tables
// (balancer/BalancerSettings.h, host/GenerationSettings.h); every value is checked by the same
// rule in both programs, and a bad one is refused with one line that names the option.
#include <string>
#include <vector>
#include <CLI/CLI.hpp>
#include "balancer/BalancerSettings.h"
#include "host/GenerationSettings.h"
#include "job/MotionJob.h"
#include "job/PhysicsRun.h"
#include "job/ZmpReport.h"
#include "view/ViewOptions.h"
#include "job/ClipMetrics.h"

namespace vlm::apps {

struct CommonOptions {
    std::string robotPath;  // URDF; empty: the program's default
    std::string motionPath; // key poses (YAML) or a dense trajectory (CSV); empty: the program's default
    std::string pluginPath; // the plug-in library; empty to search (findBalancerPlugin)
    BalancerSettings panel;   // the panel's ten values
    GenerationSettings bar;   // the tool bar's and the time bar's settings
    MotionReadOptions motion; // how a dense motion is read and its contacts inferred
    std::vector<std::string> meshPaths; // folders of the packages that package:// mesh paths name
    // The tilt [deg] a sole on the floor may keep before --strict fails (soleTiltToleranceSetting).
    double soleTiltToleranceDeg = soleTiltToleranceSetting().defaultValue;
    bool physics = false;   // check the unbalanced and the balanced motion in the physics engine
    PhysicsEngine physicsEngine = kDefaultPhysicsEngine; // which engines (--physics-engine)
    double friction = 1.0;  // of the simulation's floor and soles (the physics library's default)
    VerdictThresholds thresholds; // of the verdict on a motion (job/ClipMetrics.h)
    bool frameRateGiven = false;  // --frame-rate given (else a dense motion keeps its own rate)
};

// Adds the shared options to `app`, storing into `o` as they are parsed. `robotDefault` and
// `motionDefault` are shown in --help. --physics is refused in a build without the engines of
// --physics-engine, once all options are read.
void addCommonOptions(CLI::App& app, CommonOptions& o, const std::string& robotDefault,
                      const std::string& motionDefault);

// Adds the options of a picture of the 3D view (--view-size, --view-camera, --view-follow,
// --view-ghost), named, described and read by the view library's table (view/ViewOptions.h),
// storing into `o`.
void addViewOptions(CLI::App& app, view::ViewSettings& o);

// The project's version, as --version prints it.
const char* versionText();

// The samples (humanoid.urdf, motions/): ../share/velmora/data from the executable (an
// installed tree), else the source tree's data/ folder the program was built from.
std::string defaultDataDir();

enum class ParseResult { Run, Help, Version, Error };

// Parses args (without the program name) into the options `app` holds. Help and Version
// leave the text to print in *text; Error leaves one line in *text that names the option and
// what is wrong (an unknown option: "unknown flag --x (see --help)").
ParseResult parseCommandLine(CLI::App& app, const std::vector<std::string>& args, std::string* text);

// A strict number: the whole text, finite. Throws CLI::ValidationError with the option's name.
double parseNumberOption(const std::string& option, const std::string& text);

}  // namespace vlm::apps
