#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dart/collision/bullet/bullet.hpp>
#include "host/FrameShares.h"
#include "host/ZmpAnalysis.h"
#include "physics/PhysicsModelImpl.h"

namespace vlm::physics {

namespace {

using dart::dynamics::BodyNode;
using dart::dynamics::SkeletonPtr;

// A flat floor, its top face at z = 0: a fixed box of 100 m × 100 m × 0.2 m.
SkeletonPtr makeFloor(double friction)
{
    SkeletonPtr floor = dart::dynamics::Skeleton::create("floor");
    auto pair = floor->createJointAndBodyNodePair<dart::dynamics::WeldJoint>();
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.translation().z() = -0.1;
    pair.first->setTransformFromParentBodyNode(T);
    auto* shape = pair.second->createShapeNodeWith<dart::dynamics::CollisionAspect,
                                                   dart::dynamics::DynamicsAspect>(
        std::make_shared<dart::dynamics::BoxShape>(Eigen::Vector3d(100.0, 100.0, 0.2)));
    shape->getDynamicsAspect()->setFrictionCoeff(friction);
    return floor;
}

double angleBetween(const Vector3& a, const Vector3& b)
{
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0));
}

// What every run of one motion shares, from the calling thread: the frames simulated, the
// planned state of each in engine coordinates, the planned contacts.
struct Prepared {
    int first = 0;
    Eigen::MatrixXd qPlan, dqPlan; // engine coordinates per frame (columns), from the host's stencil
};

std::string prepare(const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
                    const SimulationOptions& options, Prepared& p)
{
    if (!model.isLoaded()) return "no physics model loaded";
    const PhysicsModel::Impl& m = model.impl();
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    if (numFrames < 2 || motion.numLinks() < 1 || !(rate > 0.0) || motion.numJoints() < m.body->numJoints()) {
        return "the motion needs at least two frames, a root pose, every joint and a positive frame rate";
    }
    const int first = options.firstFrame;
    if (first < 0 || first > numFrames - 2) {
        return "the first frame written, " + std::to_string(first) + ", leaves fewer than two frames of the motion's " +
               std::to_string(numFrames);
    }
    if (!(options.timeStep > 0.0) || options.timeStep > 0.5 / rate) {
        return "the time step must be positive and at most half a frame";
    }
    // A link planned on the floor must have contact geometry to stand on it.
    std::vector<char> checked(static_cast<std::size_t>(m.body->numLinks()), 0);
    for (const auto& contacts : plan.frames) {
        for (const SoleContact& c : contacts) {
            if (c.linkIndex < 0 || c.linkIndex >= m.body->numLinks()) {
                return "the contact plan names link " + std::to_string(c.linkIndex) + ", which the robot does not have";
            }
            if (checked[static_cast<std::size_t>(c.linkIndex)]) continue;
            checked[static_cast<std::size_t>(c.linkIndex)] = 1;
            if (!m.hasContact[static_cast<std::size_t>(c.linkIndex)]) {
                return "link \"" + m.body->link(c.linkIndex)->name + "\" is planned on the floor but has no sole or collision shape in " +
                       m.sourceName;
            }
        }
    }
    Body& body = *m.body;
    const auto n = static_cast<Eigen::Index>(m.skeleton->getNumDofs());
    p.first = first;
    p.qPlan = Eigen::MatrixXd::Zero(n, numFrames);
    p.dqPlan = Eigen::MatrixXd::Zero(n, numFrames);
    Eigen::VectorXd q = Eigen::VectorXd::Zero(n), dq = Eigen::VectorXd::Zero(n);
    for (int f = first; f < numFrames; ++f) {
        setMotionFrameState(body, motion, f, first);
        engineState(m, q, &dq, nullptr);
        p.qPlan.col(f) = q;
        p.dqPlan.col(f) = dq;
    }
    return std::string();
}

std::string checkController(const ControllerVariant& c)
{
    if (!(c.servoRate > 0.0) || !std::isfinite(c.servoRate)) return "the servo rate must be positive";
    if (!(c.positionGain >= 0.0) || !std::isfinite(c.positionGain)) return "the position gain must not be negative";
    if (!(c.friction >= 0.0) || !std::isfinite(c.friction)) return "the friction must not be negative";
    return std::string();
}

// One simulation of `robot` (a copy of the model's skeleton, made on the calling thread: the
// engine's skeleton updates caches of its own when read); `body` is posed (the model's, or a
// copy on another thread).
void run(const PhysicsModel::Impl& m, const SkeletonPtr& robot, Body& body, const BodyMotion& motion,
         const ContactPlan& plan, const Prepared& p, const SimulationOptions& options, SimulationReport& r)
{
    r = SimulationReport();
    r.error = checkController(options.controller);
    if (!r.error.empty()) return;
    const EngineConsole console(&r.engineWarnings, &r.firstEngineWarning);
    const auto wallStart = std::chrono::steady_clock::now();
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    const int nJ = body.numJoints();
    const int first = p.first;
    const ControllerVariant& c = options.controller;

    // The world: the robot with its contact geometry, servoed joints, on the floor.
    const auto n = static_cast<Eigen::Index>(robot->getNumDofs());
    auto world = dart::simulation::World::create("check");
    world->setTimeStep(options.timeStep);
    world->setGravity(Eigen::Vector3d(0.0, 0.0, -options.gravity));
    if (options.detector == CollisionDetector::Bullet) {
        world->getConstraintSolver()->setCollisionDetector(dart::collision::BulletCollisionDetector::create());
    } else {
        world->getConstraintSolver()->setCollisionDetector(dart::collision::DARTCollisionDetector::create());
    }
    for (std::size_t b = 0; b < robot->getNumBodyNodes(); ++b) {
        BodyNode* node = robot->getBodyNode(b);
        for (std::size_t i = 0; i < node->getNumShapeNodes(); ++i) {
            if (auto* dyn = node->getShapeNode(i)->getDynamicsAspect()) dyn->setFrictionCoeff(c.friction);
        }
    }
    for (std::size_t i = 1; i < robot->getNumJoints(); ++i) {
        dart::dynamics::Joint* joint = robot->getJoint(i);
        if (joint->getNumDofs() > 0) joint->setActuatorType(dart::dynamics::Joint::SERVO);
    }
    robot->setPositions(p.qPlan.col(first));
    robot->setVelocities(p.dqPlan.col(first));
    world->addSkeleton(robot);
    world->addSkeleton(makeFloor(c.friction));

    if (options.recordTrajectory) {
        r.trajectory.setFrameRate(rate);
        r.trajectory.setDimension(numFrames, nJ, 1);
        r.tilt.assign(static_cast<std::size_t>(numFrames), 0.0);
        // Frames before the first written one hold the motion's pose there.
        for (int f = 0; f < first; ++f) {
            r.trajectory.linkPositionSeq().at(f, 0) = motion.linkPositionSeq().at(first, 0);
            for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = motion.jointValueSeq().at(first, j);
        }
    }
    const BodyNode* rootNode = robot->getRootBodyNode();
    const double dt = options.timeStep;
    const double h = 1.0 / rate; // [s] between frames
    // The servos get a new reference (value and velocity) every stepsPerUpdate steps and, in
    // between, carry its value forward with its velocity, as a drive does with its setpoint.
    const double period = std::min(1.0 / (c.servoRate * dt), 1e9); // [steps]
    const int stepsPerUpdate = std::max(1, static_cast<int>(std::lround(period)));
    Eigen::VectorXd heldValue = Eigen::VectorXd::Zero(n), heldVelocity = Eigen::VectorXd::Zero(n);
    const int firstStep = static_cast<int>(std::lround(first / rate / dt));
    int step = firstStep;
    int updateStep = firstStep;
    int lastFrame = -1;          // last frame recorded from the simulation
    double stopTime = 1e300;     // [s] the simulation ends here after a fall
    Vector3 corner;
    for (int f = first; f < numFrames; ++f) {
        const double frameTime = f / rate;
        if (frameTime > stopTime) break;
        // Step until the frame's time, the servos tracking the plan between frames.
        const int target = static_cast<int>(std::lround(frameTime / dt));
        for (; step < target; ++step) {
            if ((step - firstStep) % stepsPerUpdate == 0) {
                const double u = step * dt * rate;
                const int f0 = std::clamp(static_cast<int>(std::floor(u)), first, numFrames - 2);
                const double s = std::clamp(u - f0, 0.0, 1.0);
                for (Eigen::Index k = 6; k < n; ++k) {
                    referenceBetweenFrames(c.interpolation, p.qPlan(k, f0), p.qPlan(k, f0 + 1), p.dqPlan(k, f0),
                                           p.dqPlan(k, f0 + 1), s, h, heldValue[k], heldVelocity[k]);
                }
                updateStep = step;
            }
            const double held = (step - updateStep) * dt; // [s] since the reference came
            for (Eigen::Index k = 6; k < n; ++k) {
                const auto dof = static_cast<std::size_t>(k);
                robot->setCommand(dof, heldVelocity[k] +
                                           c.positionGain * (heldValue[k] + heldVelocity[k] * held - robot->getPosition(dof)));
            }
            world->step();
        }
        lastFrame = f;

        // Record the frame: simulated joints and root pose.
        const Eigen::Isometry3d& T = rootNode->getWorldTransform();
        if (options.recordTrajectory) {
            Affine3& out = r.trajectory.linkPositionSeq().at(f, 0);
            out.linear() = T.linear();
            out.translation() = T.translation();
            for (int j = 0; j < nJ; ++j) {
                r.trajectory.jointValueSeq().at(f, j) = robot->getPosition(m.jointDofs[static_cast<std::size_t>(j)]);
            }
        }
        const Affine3& planned = motion.linkPositionSeq().at(f, 0);
        const double tilt = angleBetween(T.linear().col(2), planned.linear().col(2));
        if (options.recordTrajectory) r.tilt[static_cast<std::size_t>(f)] = tilt;
        if (tilt > r.maxTilt) {
            r.maxTilt = tilt;
            r.maxTiltTime = frameTime;
        }
        if (tilt >= options.fallTilt && r.fallTime < 0.0) {
            r.fallTime = frameTime;
            stopTime = frameTime + options.afterFall;
        }
        const double drift = (T.translation() - planned.translation()).head<2>().norm();
        r.maxRootDrift = std::max(r.maxRootDrift, drift);
        r.finalRootDrift = drift;

        // Planned contacts: the rise of each sole's lowest corner off its plan.
        if (f < static_cast<int>(plan.frames.size()) && !plan.frames[static_cast<std::size_t>(f)].empty()) {
            for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
            body.rootLink()->position = planned.translation();
            body.rootLink()->attitude = planned.linear();
            body.calcForwardKinematics(false, false);
            for (const SoleContact& sc : plan.frames[static_cast<std::size_t>(f)]) {
                const Link& link = *body.link(sc.linkIndex);
                const Eigen::Isometry3d& Ts =
                    robot->getBodyNode(m.linkNodes[static_cast<std::size_t>(sc.linkIndex)])->getWorldTransform();
                double lift = 1e300;
                for (const Vector3& pc : sc.corners) {
                    corner.noalias() = Ts * (link.attitude.transpose() * (pc - link.position));
                    lift = std::min(lift, corner.z() - pc.z());
                }
                r.maxFootLift = std::max(r.maxFootLift, lift);
                if (lift >= options.liftThreshold && r.firstLiftTime < 0.0) r.firstLiftTime = frameTime;
            }
        }
    }
    // After an early stop the remaining frames hold the last simulated pose.
    if (options.recordTrajectory) {
        for (int f = lastFrame + 1; f < numFrames; ++f) {
            r.trajectory.linkPositionSeq().at(f, 0) = r.trajectory.linkPositionSeq().at(lastFrame, 0);
            for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = r.trajectory.jointValueSeq().at(lastFrame, j);
            r.tilt[static_cast<std::size_t>(f)] = r.tilt[static_cast<std::size_t>(lastFrame)];
        }
    }
    r.simulatedTime = (step - firstStep) * dt;
    r.upright = r.fallTime < 0.0;
    r.wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    r.valid = true;
}

}  // namespace

SimulationReport simulate(const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
                          const SimulationOptions& options)
{
    SimulationReport r;
    Prepared p;
    r.error = prepare(model, motion, plan, options, p);
    if (!r.error.empty()) return r;
    run(model.impl(), model.impl().skeleton->cloneSkeleton(), *model.impl().body, motion, plan, p, options, r);
    return r;
}

VariantsReport simulateVariants(const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
                                const SimulationOptions& options, const std::vector<ControllerVariant>& variants,
                                int numThreads)
{
    VariantsReport out;
    out.variants = variants;
    out.runs.resize(variants.size());
    Prepared p;
    const std::string refused = prepare(model, motion, plan, options, p);
    if (!refused.empty()) {
        for (SimulationReport& r : out.runs) r.error = refused;
    } else if (!variants.empty()) {
        const PhysicsModel::Impl& m = model.impl();
        const int n = std::min(threadsOrMachine(numThreads), static_cast<int>(variants.size()));
        // The engine's copies of a robot share its shapes, and a copy connects to each shape's
        // signals when it is made and disconnects when it is destroyed: both change the shape,
        // so every copy is made here and destroyed here, on the calling thread, never on two
        // threads at once (destroying each on the thread that ran it corrupted the shapes'
        // connections when two ended together).
        std::vector<SkeletonPtr> robots;
        std::vector<BodyPtr> bodies; // each thread poses its own
        for (std::size_t v = 0; v < variants.size(); ++v) robots.push_back(m.skeleton->cloneSkeleton());
        for (int k = 0; k < n; ++k) bodies.push_back(m.body->clone());
        std::atomic<std::size_t> next{0}; // the next variant a thread takes
        runTasks(n, [&](int k) {
            for (std::size_t v = next++; v < variants.size(); v = next++) {
                SimulationOptions o = options;
                o.controller = variants[v];
                o.recordTrajectory = options.recordTrajectory && v == 0;
                run(m, robots[v], *bodies[static_cast<std::size_t>(k)], motion, plan, p, o, out.runs[v]);
            }
        });
        robots.clear();
    }
    out.verdict = verdictOverRuns(out.runs);
    return out;
}

}  // namespace vlm::physics
