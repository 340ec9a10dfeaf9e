#pragma once
// One run of a motion, the same for every front door (the command, the studio, both batches and
// Python), from a loaded job (job/MotionJob.h) to the summary and the files:
//   1. the frames of the run and the desired ZMP of each, the run's size checked against its
//      memory limit before anything is allocated for it;
//   2. the unbalanced motion: the same run with no iteration and no boundary CM adjustment;
//   3. when asked, the error after 0, 1, ..., N iterations (--convergence), or the fewest
//      iterations that bring it below a tolerance (--tolerance);
//   4. the balanced motion, the run the user sees;
//   5. the ZMP recomputed from both (job/ZmpReport.h), the support polygon margin, the waist
//      shift and the warnings; the physics check of both when asked (job/PhysicsRun.h);
//   6. the summary, built once (job/RunSummary.h): the text, the JSON, Python's dict and the
//      report all read it;
//   7. the files: the balanced CSV, the report and the JSON summary (writeRunFiles).
// The generation itself is the one step that differs, and is passed in: the command and the
// studio generate through the host's tool bar, which calls the plug-in's balance hook
// (apps/common/HostSession.h), the batches and Python through a balancer of their own
// (BalancerGeneration). Every error is worded here once, whatever the door.
#include <chrono>
#include <string>
#include <vector>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "job/MotionJob.h"
#include "job/OutputFiles.h"
#include "job/PhysicsRun.h"
#include "job/RunSummary.h"

namespace vlm::apps {

// How a run's motions are generated.
class MotionGeneration {
public:
    virtual ~MotionGeneration() = default;
    // Generates `job`'s motion with these settings into `out` (a motion of its own). `shown`
    // marks the run the user sees (the balanced one), whose messages go out. False with the
    // generator's own reason in *why (may be left empty).
    virtual bool generate(MotionJob& job, const BalancerSettings& settings,
                          const GenerationSettings& generation, bool shown, BodyMotionPtr& out,
                          std::string* why) = 0;
    // After a generation that failed because the provider could not pose some of its frames:
    // which, and why (PoseProvider.h; firstFrame −1 otherwise), for the run to word them with
    // what became of its result.
    virtual PoseFailures poseFailures() const { return PoseFailures(); }
};

// Through a balancer of the caller's, configured as the plug-in's hook configures its own
// (balancer/BalancerSettings.h: configure, balance); one balancer per thread.
class BalancerGeneration : public MotionGeneration {
public:
    explicit BalancerGeneration(WaistBalancer& balancer, double maxRunBytes = 0.0)
        : balancer_(balancer), maxRunBytes_(maxRunBytes)
    {
    }
    bool generate(MotionJob& job, const BalancerSettings& settings, const GenerationSettings& generation,
                  bool shown, BodyMotionPtr& out, std::string* why) override;
    PoseFailures poseFailures() const override { return balancer_.lastPoseFailures(); }

private:
    WaistBalancer& balancer_;
    double maxRunBytes_;
};

// What a run is asked to do, and what it keeps beyond the summary's figures.
struct RunRequest {
    BalancerSettings settings;      // the panel's ten values; iterations: the balanced run's
    GenerationSettings generation;  // the tool bar's and the time bar's
    // A dense motion generated at its own frame rate (motionFrameRate) instead of
    // generation.frameRate: what the command, the batches and Python do when no rate is given.
    bool frameRateOfMotion = false;
    double maxRunBytes = 0.0;       // the memory one run may take [bytes]; 0: the balancer's limit
    bool convergence = false;       // also the error after 0, 1, ..., iterations (a run each)
    double tolerance = 0.0;         // [m] > 0: the fewest iterations, up to maxIterations, that
    int maxIterations = 10;         //   bring the largest horizontal error below it
    bool physics = false;           // the physics check of both motions
    PhysicsEngine physicsEngine = kDefaultPhysicsEngine; // in which engines
    double friction = 1.0;          // of the simulated floor and the robot's contact geometry
    // Folders of the packages that package:// mesh paths name, for the physics check's
    // collision meshes (after the model's folder and those above it).
    std::vector<std::string> meshPaths;
    bool keepUnbalanced = false;    // the unbalanced motion whole (else its root positions alone)
    bool keepZmp = false;           // the recomputed ZMP of every frame of both motions
    bool keepCm = false;            // the balanced motion's CM of every frame
    bool keepSimulated = false;     // the physics check's simulated motions
    int threads = 0;                // threads of the analyses of a long motion; 0: every core
    // The tilt [deg] a sole on the floor may keep before it is a warning (soleTiltToleranceSetting).
    double soleTiltToleranceDeg = soleTiltToleranceSetting().defaultValue;
    // Threads the physics check's controller variants share (0: every core), apart from
    // `threads`: a batch's clip runs on one thread, its variants still side by side.
    int physicsThreads = 0;
    // --check: measure the motion as given (job/ClipMetrics.h) and judge it, balance nothing.
    bool checkOnly = false;
    VerdictThresholds thresholds;   // of the verdict
    // When the run began, for its total time (the command counts from its own start).
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

struct RunResult {
    RunSummary summary;             // what every front door reports
    BodyMotionPtr balanced;         // frames 0 ... summary.windows.endFrame
    BodyMotionPtr unbalanced;       // null unless kept
    std::vector<Vector3> desired;   // desired ZMP of the written frames, world [m]
    RunPhysics physics;             // with request.physics: the series and simulated motions
};

enum class RunFailure { None, BadInput, Failed };

// The run. False with one line in *error that names the motion, and the kind of failure in
// *why: bad input (a time range outside the motion, a run too large, too few frames, no desired
// ZMP, a robot the physics engine refuses) or a failed generation. With request.checkOnly the
// motion is measured as given and nothing is generated but, for key poses, the unbalanced
// motion (out.balanced stays null); a dense motion whose frames were read but which its
// provider refused (a flight phase) is measured too (measureRefusedMotion).
bool runMotion(MotionJob& job, MotionGeneration& generation, const RunRequest& request,
               RunResult& out, std::string* error, RunFailure* why);

// A dense motion whose frames were read but which the provider refused (job.provider null,
// job.loadError its reason), measured as given: the summary with its metrics before and the
// verdict, Infeasible with the refusal when the frames show what balancing cannot remove
// (flight), else false with the refusal in *error (bad input).
bool measureRefusedMotion(MotionJob& job, const RunRequest& request, RunResult& out, std::string* error);

// The warnings of a balanced motion (what --strict fails on): the ZMP outside the support
// polygon, a held link that moves on the floor, a sole on the floor tilted beyond
// soleTiltToleranceDeg [deg] (soleTiltToleranceSetting), a joint written beyond its limits.
// The sole tilt found goes to *tilt.
std::vector<std::string> balancedMotionWarnings(MotionJob& job, const BodyMotion& motion,
                                                const FrameWindows& windows,
                                                const SupportMargin& margin, int numThreads = 1,
                                                double soleTiltToleranceDeg = soleTiltToleranceSetting().defaultValue,
                                                SoleTilt* tilt = nullptr);

// The balanced motion as the CSV of docs/motion-csv.md into `sink`, its written frames: with
// the contacts and the desired ZMP of the job's motion (the run's own desired ZMP, not sought
// again) and a dense motion's extra columns carried through. `threads` as
// MotionCsvOptions::threads.
bool writeRunCsv(const CsvSink& sink, MotionJob& job, const RunResult& run, int threads = 0);

// Where a run's files are in an OutputFiles (-1: not written).
struct RunFileSlots {
    int csv = -1, report = -1, json = -1;
};
// Writes the CSV, the report and, last, the JSON summary into their temporary files of `files`
// (the caller commits them); summary.outputs lists every file of `files` but standard output,
// in the order they were added; the JSON text also goes to *summaryJson. False with one line in
// *error.
bool writeRunFiles(OutputFiles& files, const RunFileSlots& slots, MotionJob& job, RunResult& run,
                   const std::vector<std::string>& meshPaths, int csvThreads, std::string* error,
                   std::string* summaryJson = nullptr);

}  // namespace vlm::apps
