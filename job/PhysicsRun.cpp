#include "job/PhysicsRun.h"
#include <algorithm>
#include <cstddef>
#include <cstdio>
#ifdef VELMORA_WITH_PHYSICS
#include "physics/PhysicsCheck.h"
#endif

namespace vlm::apps {

const char* physicsUnavailable()
{
    return "unavailable in this build (built without the physics engine, BALANCER_WITH_PHYSICS=OFF)";
}

#ifdef VELMORA_WITH_PHYSICS

struct PhysicsRun::Impl {
    physics::PhysicsModel model;
    BodyMotion simulated;
    std::string leftOut; // the collision meshes the model left out, said with the first check
};

bool physicsAvailable() { return true; }
double defaultFriction() { return physics::SimulationOptions().friction; }

PhysicsRun::PhysicsRun() : impl_(std::make_unique<Impl>()) {}
PhysicsRun::~PhysicsRun() = default;

bool PhysicsRun::load(MotionJob& job, std::string* error, const std::vector<std::string>& meshDirs)
{
    if (!job.robot) {
        if (error) *error = job.motionPath + ": the job has no robot for the physics check";
        return false;
    }
    if (!impl_->model.loadFromString(job.robot->urdf, job.robot->path, job.body(), meshDirs, error)) return false;
    impl_->leftOut.clear();
    for (const std::string& line : impl_->model.leftOutMeshes()) impl_->leftOut += line + "\n";
    return true;
}

namespace {

// The per-frame figures of both checks over the frames written.
void fillSeries(const physics::InverseDynamicsReport& id, const physics::SimulationReport& sim,
                const physics::SimulationOptions& so, const physics::ContactPlan& plan,
                const FrameWindows& windows, PhysicsSeries& s)
{
    s.frameRate = windows.frameRate;
    s.firstFrame = windows.beginFrame;
    s.fallTilt = so.fallTilt;
    s.fallTime = sim.valid ? sim.fallTime : -1.0;
    const auto n = static_cast<std::size_t>(std::max(0, windows.numFrames()));
    const auto first = static_cast<std::size_t>(windows.beginFrame);
    if (sim.valid && sim.tilt.size() >= first + n) {
        s.tilt.assign(sim.tilt.begin() + static_cast<std::ptrdiff_t>(first),
                      sim.tilt.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    if (!id.valid || id.frames.size() < first + n) return;
    s.cop.reserve(n);
    s.margin.reserve(n);
    s.hasSupport.reserve(n);
    s.supportMin.reserve(n);
    s.supportMax.reserve(n);
    Vector3 lo = Vector3::Zero(), hi = Vector3::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        const physics::FrameWrench& w = id.frames[first + i];
        s.cop.push_back(w.cop);
        s.margin.push_back(w.margin);
        s.hasSupport.push_back(w.hasSupport ? 1 : 0);
        if (first + i < plan.frames.size() && !plan.frames[first + i].empty()) {
            bool any = false;
            for (const physics::SoleContact& c : plan.frames[first + i]) {
                for (const Vector3& p : c.corners) {
                    if (!any) {
                        lo = hi = p;
                        any = true;
                    }
                    lo = lo.cwiseMin(p);
                    hi = hi.cwiseMax(p);
                }
            }
        }
        s.supportMin.push_back(lo);
        s.supportMax.push_back(hi);
    }
}

}  // namespace

void PhysicsRun::check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                       const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out,
                       PhysicsSeries* series)
{
    out = PhysicsFigures();
    out.label = label;
    std::vector<int> links;
    for (int slot = 0; slot < job.numContactLinks(); ++slot) links.push_back(job.contactLink(slot));
    const physics::ContactPlan plan = physics::contactPlanFrom(
        *job.body(), motion, links, [&](int slot, double t) { return job.isContact(slot, t); },
        [&](int slot) { return job.sole(slot); }, windows.beginTime, windows.endTime);

    physics::InverseDynamicsOptions io;
    io.gravity = settings.gravity;
    io.firstFrame = windows.beginFrame;
    if (job.provider->seek(windows.beginTime)) {
        if (const auto z = job.provider->zmp()) io.copHeight = z->z();
    }
    const physics::InverseDynamicsReport id = physics::inverseDynamics(impl_->model, motion, plan, io);
    physics::SimulationReport sim;
    physics::SimulationOptions so;
    if (settings.simulate && id.valid) {
        so.gravity = settings.gravity;
        so.friction = settings.friction;
        so.firstFrame = windows.beginFrame;
        sim = physics::simulate(impl_->model, motion, plan, so);
    }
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
    out.text = impl_->leftOut + physics::formatPhysicsSummary(label, id, sim);
    impl_->leftOut.clear();
    if (series) {
        *series = PhysicsSeries();
        series->label = label;
        fillSeries(id, sim, so, plan, windows, *series);
    }
    impl_->simulated = std::move(sim.trajectory);
}

const BodyMotion& PhysicsRun::simulatedMotion() const { return impl_->simulated; }

#else

struct PhysicsRun::Impl {
    BodyMotion simulated;
};

bool physicsAvailable() { return false; }
double defaultFriction() { return 1.0; }

PhysicsRun::PhysicsRun() : impl_(std::make_unique<Impl>()) {}
PhysicsRun::~PhysicsRun() = default;

bool PhysicsRun::load(MotionJob&, std::string* error, const std::vector<std::string>&)
{
    if (error) *error = std::string("the physics check: ") + physicsUnavailable();
    return false;
}

void PhysicsRun::check(MotionJob&, const BodyMotion&, const FrameWindows&, const std::string& label,
                       const PhysicsSettings&, PhysicsFigures& out, PhysicsSeries* series)
{
    out = PhysicsFigures();
    out.label = label;
    out.error = "unavailable";
    if (series) {
        *series = PhysicsSeries();
        series->label = label;
    }
}

const BodyMotion& PhysicsRun::simulatedMotion() const { return impl_->simulated; }

#endif

bool checkRunPhysics(MotionJob& job, const FrameWindows& windows, const BodyMotion* unbalanced,
                     const BodyMotion& balanced, const PhysicsSettings& settings, RunPhysics& out,
                     bool keepSimulated, std::string* error, const std::vector<std::string>& meshDirs)
{
    out = RunPhysics();
    PhysicsRun physics;
    if (!physics.load(job, error, meshDirs)) return false;
    const std::pair<const BodyMotion*, const char*> motions[] = {{unbalanced, "unbalanced"},
                                                                 {&balanced, "balanced"}};
    for (const auto& [motion, label] : motions) {
        if (!motion) continue;
        out.figures.emplace_back();
        out.series.emplace_back();
        physics.check(job, *motion, windows, label, settings, out.figures.back(), &out.series.back());
        out.simulated.emplace_back(keepSimulated ? physics.simulatedMotion() : BodyMotion());
    }
    return true;
}

void addPhysicsToSummary(RunSummary& s, const std::vector<PhysicsFigures>& figures)
{
    s.physics = figures;
    if (figures.empty()) return;
    const PhysicsFigures& b = figures.back(); // the balanced motion's
    std::vector<std::string> lines;
    char line[256];
    if (b.simulated && !b.upright) {
        std::snprintf(line, sizeof line, "the balanced motion falls in the physics simulation at t = %.2f s",
                      b.fallTime);
        lines.emplace_back(line);
    }
    if (b.valid && b.supportKnown && !b.feasible) {
        std::snprintf(line, sizeof line,
                      "in the physics check the balanced motion needs a centre of pressure outside "
                      "its support polygon on %d frames (by %.1f mm at most)",
                      b.framesOutside, b.minMargin < 0.0 ? -1000.0 * b.minMargin : 0.0);
        lines.emplace_back(line);
    }
    // After the run's own warnings that fail --strict, before those that do not.
    const auto at = s.warnings.begin() + std::min<std::ptrdiff_t>(s.numStrictWarnings, static_cast<std::ptrdiff_t>(s.warnings.size()));
    s.warnings.insert(at, lines.begin(), lines.end());
    s.numStrictWarnings += static_cast<int>(lines.size());
}

}  // namespace vlm::apps
