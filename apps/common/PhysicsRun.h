#pragma once
// The physics check of a generated motion, as both programs run it: the robot loaded into the
// engine once, then inverse dynamics and a forward simulation of each motion, their figures
// into the summary. Built only with the physics library (BALANCER_WITH_PHYSICS); without it
// physicsAvailable() is false and the programs refuse --physics.
#include <memory>
#include <string>
#include "balancer/FrameWindows.h"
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

class PhysicsRun {
public:
    PhysicsRun();
    ~PhysicsRun();
    // Loads the job's robot into the engine; false with one line in *error.
    bool load(MotionJob& job, std::string* error);
    // Checks `motion` (written over `windows`); the figures and their summary lines go to *out.
    void check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
               const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out);
    // The simulated motion of the last check (joints and root pose per frame), for playing
    // next to the planned one; empty without a simulation.
    const BodyMotion& simulatedMotion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vlm::apps
