#pragma once
// One whole run of a motion without any GUI, as the command makes it through the plug-in: the
// frames and desired ZMP, the unbalanced motion (no iteration, no boundary CM adjustment), the
// balanced one, the ZMP recomputed from both, the support margin, the waist shift and the
// warnings, into a RunSummary. The balancer is the caller's (one per thread), configured as the
// plug-in's hook configures its own (balancer/BalancerSettings.h: configure, balance).
#include <string>
#include <vector>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

// A robot read once for many clips (a batch, the Python module): the file's text and its
// model. Every clip gets a body of its own, a copy of the model (copyUrdfModel), so clips
// neither parse the robot again nor share a body between threads.
struct ClipRobot {
    std::string path;   // the file, for messages and summaries
    std::string urdf;   // its text
    UrdfModel model;    // as parsed; never posed by a clip
    // The joint columns of headerless dense motions, from the text once; when the text gives
    // none, the dense clips fail with orderError.
    JointOrder order;
    std::string orderError;
};

// Reads and parses the robot; false with the loader's one line in *error.
bool loadClipRobot(const std::string& path, ClipRobot& out, std::string* error);
bool loadClipRobotFromString(const std::string& urdf, const std::string& sourceName, ClipRobot& out,
                             std::string* error);

// A model of the robot with a body of its own: a copy (copyUrdfModel), or the text parsed
// again when no copy can be made.
bool copyClipModel(const ClipRobot& robot, UrdfModel& out, std::string* error);

// A clip's job from the robot already read (loadMotionJob reads the robot, then loads this way).
bool loadClip(const ClipRobot& robot, const std::string& motionPath, MotionJob& out,
              std::string* error, const MotionReadOptions& options = MotionReadOptions());
// The same from the motion's text, of the kind given; `sourceName` stands for the file.
bool loadClipText(const ClipRobot& robot, const std::string& text, const std::string& sourceName,
                  MotionFileKind kind, MotionJob& out, std::string* error,
                  const MotionReadOptions& options = MotionReadOptions());

struct ClipRun {
    RunSummary summary;            // the figures; the ZMP tracks keep their sequences
    BodyMotion balanced, unbalanced;
    std::vector<Vector3> desired;  // desired ZMP of frames beginFrame … endFrame, world [m]
};

enum class ClipFailure { None, BadInput, Failed };

// The run; false with one line in *error (as the command words it) and the kind in *why.
bool runClip(MotionJob& job, WaistBalancer& balancer, const BalancerSettings& settings,
             const GenerationSettings& generation, ClipRun& out, std::string* error,
             ClipFailure* why);

// The columns of the balanced CSV of a run, as setJobColumns gives them, with the desired ZMP
// taken from the run's `desired` (desiredZmpSeq over `windows`) wherever the provider was
// sought at the row's own time (setDesiredZmpColumn), instead of seeking the provider (its
// limbs' inverse kinematics) once more per row. The options refer to `job` and `desired`.
void setRunColumns(MotionCsvOptions& options, MotionJob& job, const FrameWindows& windows,
                   const std::vector<Vector3>& desired);

// The warnings of a balanced motion (what --strict fails on): the ZMP outside the support
// polygon, a held link that moves on the floor, a joint written beyond its limits.
std::vector<std::string> balancedMotionWarnings(MotionJob& job, const BodyMotion& motion,
                                                const FrameWindows& windows,
                                                const SupportMargin& margin, int numThreads = 1);

}  // namespace vlm::apps
