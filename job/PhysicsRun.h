#pragma once
// The physics check of a generated motion, as every front door runs it (the command, the
// studio, both batches, Python): the robot's text loaded into the engine once per job, then
// inverse dynamics and a forward simulation of each motion, their figures into the summary.
// Without the physics library (BALANCER_WITH_PHYSICS=OFF) physicsAvailable() is false, the
// check refuses with one line, and the front ends refuse --physics.
#include <memory>
#include <string>
#include <vector>
#include "balancer/FrameWindows.h"
#include "host/EigenTypes.h"
#include "host/BodyMotion.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

bool physicsAvailable();
// Why a build without the engine cannot check: "unavailable in this build (...)", after the
// option or the check that asks.
const char* physicsUnavailable();

struct PhysicsSettings {
    double gravity = 9.8;   // [m/s²]
    double friction = 1.0;  // Coulomb coefficient of the floor and the robot's shapes
    bool simulate = true;   // also run the forward simulation (inverse dynamics always)
};

// The default friction of the simulation, from the physics library (1 without it).
double defaultFriction();

// The per-frame figures of one check, for plots: entry i belongs to motion frame
// firstFrame + i, i.e. the time (firstFrame + i) / frameRate [s]; the frames written
// (FrameWindows::beginFrame … endFrame).
struct PhysicsSeries {
    std::string label;             // "unbalanced", "balanced"
    double frameRate = 100.0;      // [frames/s]
    int firstFrame = 0;
    // The simulation; tilt is empty without one.
    std::vector<double> tilt;      // [rad] angle between the simulated and the planned root z axis
    double fallTilt = 0.0;         // [rad] the tilt that counts as a fall
    double fallTime = -1.0;        // [s] first time the tilt reached fallTilt; −1 when upright
    // Inverse dynamics; empty when it did not run.
    std::vector<Vector3> cop;      // world [m]: the centre of pressure the motion needs
    std::vector<double> margin;    // [m] its signed distance to the support polygon's edge, positive inside
    std::vector<char> hasSupport;  // 1 where a link is planned in contact (margin is defined)
    // The support polygon's extent (its sole corners' box), world [m]; where there is no
    // support both are the previous frame's (zero before the first).
    std::vector<Vector3> supportMin, supportMax;

    int size() const { return static_cast<int>(cop.size()); }
};

class PhysicsRun {
public:
    PhysicsRun();
    ~PhysicsRun();
    // Loads the job's robot (the text it was read from, job.robot) into the engine for the
    // job's body, collision meshes found beside the model and in `meshDirs` (the folders of
    // the packages that package:// paths name); false with one line in *error.
    bool load(MotionJob& job, std::string* error, const std::vector<std::string>& meshDirs = {});
    // Checks `motion` (written over `windows`); the figures and their summary lines go to *out,
    // the per-frame figures to *series when given.
    void check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
               const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out,
               PhysicsSeries* series = nullptr);
    // The simulated motion of the last check (joints and root pose per frame), for playing
    // next to the planned one; empty without a simulation.
    const BodyMotion& simulatedMotion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The check of a run's two motions (unbalanced may be null: then the balanced one alone), the
// step of the run (job/RunPipeline.h): their figures, in that order, with their per-frame series
// and the simulated motions where asked. False with one line in *error when the robot cannot be
// loaded into the engine (or the build has none).
struct RunPhysics {
    std::vector<PhysicsFigures> figures;   // the unbalanced motion's first, when checked
    std::vector<PhysicsSeries> series;     // the same order
    std::vector<BodyMotion> simulated;     // the same order; empty motions without a simulation
};
bool checkRunPhysics(MotionJob& job, const FrameWindows& windows, const BodyMotion* unbalanced,
                     const BodyMotion& balanced, const PhysicsSettings& settings, RunPhysics& out,
                     bool keepSimulated, std::string* error,
                     const std::vector<std::string>& meshDirs = {});

// The figures of a check into the summary, and the warnings they give about the balanced motion
// (it falls in the simulation; it needs the floor to pull or a centre of pressure outside its
// polygon), among those that fail a --strict run.
void addPhysicsToSummary(RunSummary& summary, const std::vector<PhysicsFigures>& figures);

}  // namespace vlm::apps
