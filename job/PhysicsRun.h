#pragma once
// The physics check of a generated motion, as every front door runs it (the command, the
// studio, both batches, Python): the robot loaded into the engines asked for (DART, MuJoCo or
// both) once per job, then in each the inverse dynamics of each motion and its simulation under
// every controller variant (host/ControllerVariants.h), their figures into the summary. Each
// engine's check is a module loaded at the first check that asks for it (job/EngineModule.h).
// Without an engine's library (BALANCER_WITH_PHYSICS=OFF, BALANCER_WITH_MUJOCO=OFF) the check
// refuses that engine with one line, and the front ends refuse it; a module missing from an
// installation fails the check with one line that names it.
#include <memory>
#include <string>
#include <vector>
#include "balancer/FrameWindows.h"
#include "host/EigenTypes.h"
#include "host/BodyMotion.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

// The engines a physics check runs in: the rule of --physics-engine, the studio's choice and
// Python's physics_engine (names, default, help), read by every front door.
enum class PhysicsEngine { Dart, Mujoco, Both };
// "dart", "mujoco", "both", in that order.
const std::vector<std::string>& physicsEngineNames();
const std::string& physicsEngineName(PhysicsEngine engine);
constexpr PhysicsEngine kDefaultPhysicsEngine = PhysicsEngine::Dart;
// The help of the choice, for --help and the studio's tooltip.
std::string physicsEngineHelp();
// The engine of `name`; false with one line in *error ("\"x\" is not an engine: dart, mujoco or
// both") when it is none.
bool parsePhysicsEngine(const std::string& name, PhysicsEngine& out, std::string* error);
// Whether this build has every engine of `engine`; false with the reason in *why
// ("mujoco: unavailable in this build (...)").
bool physicsEngineAvailable(PhysicsEngine engine, std::string* why = nullptr);

// Whether this build has the default engine (--physics without --physics-engine).
bool physicsAvailable();
// Why a build without the default engine cannot check: "unavailable in this build (...)",
// after the option or the check that asks.
const char* physicsUnavailable();

struct PhysicsSettings {
    PhysicsEngine engine = kDefaultPhysicsEngine;
    double gravity = 9.8;   // [m/s²]
    // Coulomb coefficient of the floor and the robot's contact geometry under the default
    // controller; the controller variants take it and their own share of it (0.7 of it).
    double friction = 1.0;
    bool simulate = true;   // also run the simulations (inverse dynamics always)
    bool variants = true;   // under every controller variant (else the default controller alone)
    int threads = 0;        // threads the variants share; 0: every core
};

// The default friction of the simulation, from the physics library (1 without it).
double defaultFriction();

// The per-frame figures of one check, for plots: entry i belongs to motion frame
// firstFrame + i, i.e. the time (firstFrame + i) / frameRate [s]; the frames written
// (FrameWindows::beginFrame … endFrame). The simulation is the default controller's.
struct PhysicsSeries {
    std::string label;             // "unbalanced", "balanced"
    std::string engine;            // "dart", "mujoco"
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
    // Loads the job's robot into the engines of `engine` for the job's body, its feet's soles
    // (the job's contact links) as their contact geometry, collision meshes found beside the
    // model and in `meshDirs` (the folders of the packages that package:// paths name); false
    // with one line in *error.
    bool load(MotionJob& job, PhysicsEngine engine, std::string* error,
              const std::vector<std::string>& meshDirs = {});
    // Checks `motion` (written over `windows`) in each engine loaded: its figures and summary
    // lines appended to *out, one per engine in the order of physicsEngineNames(), the first
    // engine's per-frame figures to *series when given.
    void check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
               const std::string& label, const PhysicsSettings& settings, std::vector<PhysicsFigures>& out,
               PhysicsSeries* series = nullptr);
    // The first engine's simulated motion of the last check (joints and root pose per frame,
    // the default controller), for playing next to the planned one; empty without a simulation.
    const BodyMotion& simulatedMotion() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The check of a run's two motions (unbalanced may be null: then the balanced one alone), the
// step of the run (job/RunPipeline.h): their figures per engine, with the first engine's
// per-frame series and simulated motions where asked. False with one line in *error when the
// robot cannot be loaded into an engine (or the build has none).
struct RunPhysics {
    // Per engine in the order of physicsEngineNames(): the unbalanced motion's, when checked,
    // then the balanced one's.
    std::vector<PhysicsFigures> figures;
    std::vector<PhysicsSeries> series;     // the first engine's, per motion in the same order
    std::vector<BodyMotion> simulated;     // the same order; empty motions without a simulation
};
bool checkRunPhysics(MotionJob& job, const FrameWindows& windows, const BodyMotion* unbalanced,
                     const BodyMotion& balanced, const PhysicsSettings& settings, RunPhysics& out,
                     bool keepSimulated, std::string* error,
                     const std::vector<std::string>& meshDirs = {});

// The figures of a check into the summary, and the warnings they give: about the balanced motion
// in each engine (it falls in a controller variant; it needs the floor to pull or a centre of
// pressure outside its polygon), among those that fail a --strict run; and where two engines
// disagree on a motion's verdict, one line, which does not.
void addPhysicsToSummary(RunSummary& summary, const std::vector<PhysicsFigures>& figures);

}  // namespace vlm::apps
