#pragma once
// The physics check's engines, each in a module of its own (libvelmora_dart_engine.so,
// libvelmora_mujoco_engine.so) that job/PhysicsRun.cpp loads the first time a check asks for
// that engine: a run without the check loads none of DART, MuJoCo and the libraries they pull
// in. A module exports one function, kEngineCheckEntry (NewEngineCheck), and calls nothing of
// the job library: what crosses is the host's body, soles and motions, the controller
// variants, plain numbers and the run's figures (job/RunSummary.h, plain data).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/ControllerVariants.h"
#include "host/EigenTypes.h"
#include "host/io/LinkGeometry.h"
#include "job/RunSummary.h"

namespace vlm::apps {

// What an engine loads: the robot as the job holds it.
struct EngineRobot {
    BodyPtr body;                       // the job's body; every check poses it
    const std::string* text = nullptr;  // the robot file's text (collision shapes, meshes)
    std::string path;                   // and its path (meshes are found beside it)
    std::vector<std::string> meshDirs;  // folders of the packages that package:// paths name
    // The contact links' soles, one per slot of the job (without size where a link has none).
    std::vector<Sole> soles;
};

// One check of a written motion.
struct EngineCheckRequest {
    const BodyMotion* motion = nullptr;
    std::string label;                  // "unbalanced", "balanced"
    // The contact plan: slot s (link soles[s].linkIndex) is on the floor at time t [s] where
    // isContact(s, t) says so, with soleOf(s) (null where the link has none). A frame's time is
    // held to beginTime … endTime [s], as the balancer seeks it.
    std::function<bool(int slot, double t)> isContact;
    std::function<const Sole*(int slot)> soleOf;
    double beginTime = 0.0, endTime = 0.0;
    int firstFrame = 0;                 // the first frame written
    int numFrames = 0;                  // the frames written
    bool series = false;                // the per-frame figures of the frames written too
    double gravity = 9.8;               // [m/s²]
    double copHeight = 0.0;             // [m] the floor: the desired ZMP's height at firstFrame
    double friction = 1.0;              // the run's, of the floor and the soles
    bool simulate = true;               // the simulations too (inverse dynamics always)
    // The controller variants to simulate under, the default controller first, each friction
    // scaled to the run's.
    std::vector<ControllerVariant> variants;
    int threads = 0;                    // threads the variants share; 0: every core
    bool keepTrajectory = false;        // keep the default controller's simulated motion
};

// What one check gives back.
struct EngineCheckResult {
    PhysicsFigures figures;             // all but the label and the engine's name
    // With request.series, per frame written (entry i belongs to motion frame firstFrame + i);
    // empty where that part did not run.
    std::vector<Vector3> cop;           // world [m]: the centre of pressure the motion needs
    std::vector<double> margin;         // [m] its signed distance to the polygon, positive inside
    std::vector<char> hasSupport;       // 1 where a link is planned in contact
    std::vector<double> tilt;           // [rad] the default controller's simulated root tilt
    double fallTilt = 0.0;              // [rad] the tilt that counts as a fall
    BodyMotion trajectory;              // the default controller's simulated motion, when kept
};

class EngineCheck {
public:
    virtual ~EngineCheck() = default;
    // Builds the engine's model of `robot`; what the engine said of the robot (shapes
    // converted, meshes left out) goes to *notes, one line each. False with one line in *error.
    virtual bool load(const EngineRobot& robot, std::vector<std::string>* notes, std::string* error) = 0;
    // Checks request.motion in the model loaded.
    virtual void check(const EngineCheckRequest& request, EngineCheckResult& out) = 0;
};

// The module's one export: a new check (the caller owns it).
using NewEngineCheck = EngineCheck* (*)();
constexpr const char* kEngineCheckEntry = "velmoraNewEngineCheck";

// The figures every engine's reports give alike, from its inverse dynamics report `id` and the
// default controller's simulation report `sim` (both over every frame of the motion).
template <class Id, class Sim>
void fillEngineFigures(const Id& id, const Sim& sim, const EngineCheckRequest& request, EngineCheckResult& result)
{
    PhysicsFigures& out = result.figures;
    out.valid = id.valid;
    out.error = id.valid ? sim.error : id.error;
    out.feasible = id.feasible();
    out.supportKnown = id.supportKnown;
    out.minMargin = id.minMargin;
    out.minMarginTime = id.minMarginTime;
    out.framesOutside = id.framesOutside;
    out.maxFrictionRatio = id.maxFrictionRatio;
    out.minVerticalForce = id.minVerticalForce;
    out.minVerticalForceTime = id.minVerticalForceTime;
    out.flight = id.flight;
    out.nearLiftOff = id.nearLiftOff;
    out.simulated = sim.valid;
    out.upright = sim.upright;
    out.fallTime = sim.fallTime;
    out.maxTilt = sim.maxTilt;
    out.maxFootLift = sim.maxFootLift;
    out.maxRootDrift = sim.maxRootDrift;
    if (!request.series || request.numFrames <= 0 || request.firstFrame < 0) return;
    const auto first = static_cast<std::size_t>(request.firstFrame);
    const auto n = static_cast<std::size_t>(request.numFrames);
    if (sim.valid && sim.tilt.size() >= first + n) {
        result.tilt.assign(sim.tilt.begin() + static_cast<std::ptrdiff_t>(first),
                           sim.tilt.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    if (!id.valid || id.frames.size() < first + n) return;
    result.cop.reserve(n);
    result.margin.reserve(n);
    result.hasSupport.reserve(n);
    for (std::size_t i = first; i < first + n; ++i) {
        result.cop.push_back(id.frames[i].cop);
        result.margin.push_back(id.frames[i].margin);
        result.hasSupport.push_back(id.frames[i].hasSupport ? 1 : 0);
    }
}

// An engine's inverse dynamics options from a request.
template <class Options>
Options engineInverseDynamicsOptions(const EngineCheckRequest& request)
{
    Options io;
    io.gravity = request.gravity;
    io.firstFrame = request.firstFrame;
    io.copHeight = request.copHeight;
    return io;
}

}  // namespace vlm::apps
