#pragma once
// What one balance run reports: the robot and motion, the settings, the frames, the ZMP error
// before and after (and after each iteration count, when asked), the support polygon margin,
// the largest waist shift, time, memory and warnings. The command prints it as text and
// writes it as JSON (--json), the Python module returns it as a dict, the report shows it:
// every face reads the same struct, so their figures cannot differ.
#include <string>
#include <vector>
#include <nlohmann/json_fwd.hpp>
#include "balancer/BalancerSettings.h"
#include "balancer/FrameWindows.h"
#include "host/BodyMotion.h"
#include "host/ControllerVariants.h"
#include "host/GenerationSettings.h"
#include "job/ClipMetrics.h"
#include "job/ZmpReport.h"

namespace vlm::apps {

// The largest horizontal distance [m] between the root link's position in two motions of the
// same frames, and when it occurs: how far the balancer moved the waist.
struct WaistShift {
    double max = 0.0;  // [m]
    double time = 0.0; // [s]
    int frame = -1;    // −1 when the motions share no frame
};
WaistShift waistShift(const BodyMotion& balanced, const BodyMotion& unbalanced,
                      const FrameWindows& windows);
// The same against the unbalanced root link's positions alone (rootPositions), entry i
// belonging to frame windows.beginFrame + i, world [m].
WaistShift waistShift(const BodyMotion& balanced, const std::vector<Vector3>& unbalancedRoot,
                      const FrameWindows& windows);
// The root link's position of frames windows.beginFrame … endFrame (fewer where the motion ends
// first), world [m].
std::vector<Vector3> rootPositions(const BodyMotion& motion, const FrameWindows& windows);

// The JSON summary's schema version; docs/velmora-balance.md documents the schema.
constexpr int kSummarySchemaVersion = 1;

// What the physics check found of one motion in one engine (filled by job/PhysicsRun from the
// engines' libraries; plain figures here, so that the summary knows no physics engine).
struct PhysicsFigures {
    std::string label;               // "unbalanced", "balanced"
    std::string engine;              // "dart", "mujoco" (the names of --physics-engine)
    bool valid = false;
    std::string error;               // why not valid
    // Inverse dynamics of the written motion.
    bool feasible = false;           // centre of pressure inside the polygon, floor never pulls
    bool supportKnown = false;
    double minMargin = 0.0, minMarginTime = 0.0; // [m], [s]
    int framesOutside = 0;
    double maxFrictionRatio = 0.0;
    double minVerticalForce = 0.0, minVerticalForceTime = 0.0; // [N], [s]
    bool flight = false, nearLiftOff = false;
    // Forward simulation.
    bool simulated = false;
    bool upright = false;
    double fallTime = -1.0;          // [s], −1 when upright
    double maxTilt = 0.0;            // [rad]
    double maxFootLift = 0.0;        // [m]
    double maxRootDrift = 0.0;       // [m]
    // The simulation's verdict over the controller variants (host/ControllerVariants.h), the
    // default controller's run above among them.
    VariantVerdict variants;
    std::string text;                // the lines the physics library formats
};

// How --tolerance ended: the iteration count the run used and whether the error fell below it.
struct ToleranceResult {
    // Why the search ended: the error fell below the tolerance; it stopped falling (by less than
    // 1 % from one count to the next: what is left is not the iteration's to remove); or the cap
    // (--max-iterations) came first while it was still falling.
    enum class Stop { Reached, StoppedFalling, Cap };
    bool asked = false;
    double tolerance = 0.0;   // [m]
    int iterations = 0;       // used
    bool reached = false;
    Stop stop = Stop::Cap;
    double error = 0.0;       // [m] the largest horizontal error at that count
};

// "reached", "stopped falling", "max iterations": how the JSON says why the search ended.
const char* toleranceStopName(ToleranceResult::Stop stop);

struct RunSummary {
    std::string robotPath, motionPath;
    int numJoints = 0;
    double totalMass = 0.0; // [kg]
    BalancerSettings settings;
    GenerationSettings generation;
    FrameWindows windows;
    ZmpTrack unbalanced, balanced;   // the statistics; the ZMP sequences may be left empty
    std::vector<ZmpTrack> convergence; // after 0, 1, …, N iterations, when asked
    SupportMargin margin;
    SoleTilt soleTilt;
    WaistShift waistShift;
    double balanceSeconds = 0.0; // [s] the balanced generation
    double metricsSeconds = 0.0; // [s] the feasibility metrics, before and after (and the margin)
    double totalSeconds = 0.0;   // [s] the whole program, up to the summary
    double peakMemoryMiB = 0.0;
    ToleranceResult tolerance;
    // With --physics: per engine (in the order of --physics-engine's names), the unbalanced and
    // the balanced motion.
    std::vector<PhysicsFigures> physics;
    std::vector<std::string> notes;    // lines on the motion itself (e.g. a dense motion's contacts)
    std::vector<std::string> warnings; // printed, and in the JSON
    int numStrictWarnings = 0;         // of them, those that fail a --strict run (the first ones)
    std::vector<std::string> outputs;  // files written
    // What the clip shows of whether a robot can perform it, before and after (ClipMetrics.h),
    // and the verdict from it. Under --check only `before` is measured and nothing is balanced:
    // the balanced figures above stay empty.
    bool checkOnly = false;
    ClipMetrics metrics;
    VerdictThresholds thresholds;
    ClipVerdict verdict;
    std::string fingerprint; // of the run's inputs and settings, when a batch keeps results by it
};

// The summary as the command prints it, from the blank line after the hook's messages on.
std::string formatSummaryText(const RunSummary& s);
// The summary as one JSON document (lengths in metres, times in seconds), ending in a newline.
std::string formatSummaryJson(const RunSummary& s);
// Its "settings" part alone, on one line: every setting by its option name.
std::string formatSettingsJson(const BalancerSettings& s, const GenerationSettings& g);

// The one way the project writes JSON text: bytes that are not UTF-8 (a file name in another
// encoding) become U+FFFD instead of failing the write. `indent` as nlohmann::json::dump.
std::string dumpJson(const nlohmann::json& j, int indent);
// Whether the bytes are UTF-8 text (what dumpJson writes unchanged).
bool isUtf8(const std::string& text);

// The peak resident memory of this process so far [MiB].
double peakMemoryMiB();

}  // namespace vlm::apps
