#pragma once
// The physics check of a generated motion, as both programs run it: the robot loaded into the
// engine once, then inverse dynamics and a forward simulation of each motion, their figures
// into the summary. Built only with the physics library (BALANCER_WITH_PHYSICS); without it
// physicsAvailable() is false and the programs refuse --physics.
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
    // Loads the job's robot into the engine; false with one line in *error.
    bool load(MotionJob& job, std::string* error);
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

}  // namespace vlm::apps
