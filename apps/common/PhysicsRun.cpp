#include "apps/common/PhysicsRun.h"
#include <QFileInfo>
#ifdef VELMORA_WITH_PHYSICS
#include "physics/PhysicsCheck.h"
#endif

namespace vlm::apps {

#ifdef VELMORA_WITH_PHYSICS

struct PhysicsRun::Impl {
    physics::PhysicsModel model;
    BodyMotion simulated;
};

bool physicsAvailable() { return true; }
double defaultFriction() { return physics::SimulationOptions().friction; }

PhysicsRun::PhysicsRun() : impl_(std::make_unique<Impl>()) {}
PhysicsRun::~PhysicsRun() = default;

bool PhysicsRun::load(MotionJob& job, std::string* error)
{
    return impl_->model.load(job.robotPath, job.body(), {}, error);
}

void PhysicsRun::check(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                       const std::string& label, const PhysicsSettings& settings, PhysicsFigures& out)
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
    if (settings.simulate && id.valid) {
        physics::SimulationOptions so;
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
    out.text = physics::formatPhysicsSummary(label, id, sim);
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

bool PhysicsRun::load(MotionJob&, std::string* error)
{
    if (error) *error = "the physics check is unavailable: this build has no physics engine (BALANCER_WITH_PHYSICS=OFF)";
    return false;
}

void PhysicsRun::check(MotionJob&, const BodyMotion&, const FrameWindows&, const std::string& label,
                       const PhysicsSettings&, PhysicsFigures& out)
{
    out = PhysicsFigures();
    out.label = label;
    out.error = "unavailable";
}

const BodyMotion& PhysicsRun::simulatedMotion() const { return impl_->simulated; }

#endif

}  // namespace vlm::apps
