#pragma once
// One balance run of a motion as the command makes it, without Qt and without the plug-in's
// GUI: the frames and desired ZMP of the run, the unbalanced generation (no iteration, no CM
// adjustment), the balanced one, the ZMP recomputed from both and compared with the desired
// one, the support polygon margin, the CM and the contacts of every written frame. Each thread
// uses a WaistBalancer of its own; a MotionSource is used by one run at a time (its mutex).
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "balancer/BalancerSettings.h"
#include "balancer/FrameWindows.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "job/ClipRun.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"
#include "job/ZmpReport.h"
#include "python/src/ArrayPoseProvider.h"

namespace vlm::python {

// A robot as loaded: the model, and the text it came from, from which every motion builds a
// body of its own (so that motions of one robot balance on several threads at once); the
// model itself answers questions asked with the interpreter's lock held (CM, kinematics).
using RobotSource = apps::ClipRobot;

// A motion ready to balance: a body of its own, and a key-pose sequence or sampled arrays.
struct MotionSource {
    std::string path;                          // the file, or "arrays", for messages
    std::string robotPath;
    apps::MotionJob job;                       // the model, the motion and its provider
    std::unique_ptr<ArrayPoseProvider> arrays; // for sampled arrays (job.provider is then this)
    std::mutex mutex;                          // held by the run that uses the body and provider

    PoseProvider& provider() { return *job.provider; }
    // Link indices of the contact columns: the held links, or the arrays' contact links.
    std::vector<int> contactLinks() const;
};

enum class LoadFailure { None, File, Content };

// Loads a robot from a URDF file (LoadFailure::File when it cannot be read).
bool loadRobot(const std::string& path, RobotSource& out, std::string* error, LoadFailure* why);
bool loadRobotFromString(const std::string& urdf, const std::string& sourceName, RobotSource& out,
                         std::string* error);

// A motion file for `robot`, by its kind (motionFileKind): key poses (docs/motion-format.md) or
// a dense trajectory (docs/motion-dense.md).
bool loadMotion(const RobotSource& robot, const std::string& path, MotionSource& out,
                std::string* error, LoadFailure* why);
// A key-pose motion from its text; `sourceName` stands for the file in messages.
bool loadKeyPoseMotion(const RobotSource& robot, const std::string& yaml,
                       const std::string& sourceName, MotionSource& out, std::string* error);
// Sampled arrays (ArrayPoseProvider).
bool loadArrayMotion(const RobotSource& robot, ArrayMotion arrays, MotionSource& out,
                     std::string* error);

struct RunResult {
    std::string motionPath, robotPath;
    std::vector<std::string> jointNames; // Body::joint order
    std::vector<std::string> linkNames;  // Body::link order
    double mass = 0.0;                 // [kg]
    BalancerSettings settings;
    GenerationSettings generation;
    FrameWindows windows;
    BodyMotion motion;                 // the balanced motion, frames 0 … windows.endFrame
    BodyMotion unbalancedMotion;       // the same frames without balancing
    std::vector<Vector3> desired;      // desired ZMP, world [m], frames beginFrame … endFrame
    apps::ZmpTrack before, after;      // recomputed from the unbalanced and the balanced motion
    apps::SupportMargin margin;        // of the balanced ZMP
    std::vector<Vector3> cm;           // CM of the balanced motion, world [m], per written frame
    apps::WaistShift waistShift;       // of the balanced motion against the unbalanced one
    std::string csv;                   // the balanced motion as the command's CSV
    std::vector<int> contactLinks;     // link indices of the contact columns
    std::vector<unsigned char> contacts; // written frames × contact links, 1 on the floor
    double balanceSeconds = 0.0;       // wall time of the balanced generation
    double totalSeconds = 0.0;         // of the whole run with its analysis
};

enum class RunFailure { None, BadInput, Failed };

// The whole run. On failure false, one line in *error as the command prints it (without the
// command's name) and the kind of failure in *why. `threads` as WaistBalancer::setNumThreads
// (0: every core for a long motion; a batch's clips take 1, the batch sharing the cores out).
bool runBalance(MotionSource& motion, const BalancerSettings& s, const GenerationSettings& g,
                RunResult& out, std::string* error, RunFailure* why, int threads = 0);

// The balanced motion as the command's CSV (docs/motion-csv.md), frames beginFrame … endFrame.
std::string motionCsvText(const RunResult& r);

}  // namespace vlm::python
