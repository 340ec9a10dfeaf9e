#include <algorithm>
#include <chrono>
#include <cmath>
#include <dart/collision/bullet/bullet.hpp>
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

}  // namespace

SimulationReport simulate(const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
                          const SimulationOptions& options)
{
    SimulationReport r;
    if (!model.isLoaded()) {
        r.error = "no physics model loaded";
        return r;
    }
    const PhysicsModel::Impl& m = model.impl();
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    if (numFrames < 2 || motion.numLinks() < 1 || !(rate > 0.0) || motion.numJoints() < m.body->numJoints()) {
        r.error = "the motion needs at least two frames, a root pose, every joint and a positive frame rate";
        return r;
    }
    const int first = options.firstFrame;
    if (first < 0 || first > numFrames - 2) {
        r.error = "the first frame written, " + std::to_string(first) + ", leaves fewer than two frames of the motion's " +
                  std::to_string(numFrames);
        return r;
    }
    if (!(options.timeStep > 0.0) || options.timeStep > 0.5 / rate) {
        r.error = "the time step must be positive and at most half a frame";
        return r;
    }
    // A link planned on the floor must have a collision shape to stand on it.
    std::vector<char> checked(static_cast<std::size_t>(m.body->numLinks()), 0);
    for (const auto& contacts : plan.frames) {
        for (const SoleContact& c : contacts) {
            if (c.linkIndex < 0 || c.linkIndex >= m.body->numLinks()) {
                r.error = "the contact plan names link " + std::to_string(c.linkIndex) + ", which the robot does not have";
                return r;
            }
            if (checked[static_cast<std::size_t>(c.linkIndex)]) continue;
            checked[static_cast<std::size_t>(c.linkIndex)] = 1;
            const BodyNode* node = m.skeleton->getBodyNode(m.linkNodes[static_cast<std::size_t>(c.linkIndex)]);
            if (node->getNumShapeNodesWith<dart::dynamics::CollisionAspect>() == 0) {
                r.error = "link \"" + m.body->link(c.linkIndex)->name +
                          "\" is planned on the floor but has no collision shape in " + m.sourceName;
                return r;
            }
        }
    }
    const auto wallStart = std::chrono::steady_clock::now();
    Body& body = *m.body;
    const int nJ = body.numJoints();

    // The planned state of every frame in engine coordinates, with the host's stencil.
    SkeletonPtr robot = m.skeleton->cloneSkeleton();
    const auto n = static_cast<Eigen::Index>(robot->getNumDofs());
    Eigen::MatrixXd qPlan = Eigen::MatrixXd::Zero(n, numFrames), dqPlan = Eigen::MatrixXd::Zero(n, numFrames);
    Eigen::VectorXd q = Eigen::VectorXd::Zero(n), dq = Eigen::VectorXd::Zero(n);
    for (int f = first; f < numFrames; ++f) {
        setMotionFrameState(body, motion, f, first);
        engineState(m, q, &dq, nullptr);
        qPlan.col(f) = q;
        dqPlan.col(f) = dq;
    }

    // The world: the robot with its collision shapes, servoed joints, on the floor.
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
            if (auto* dyn = node->getShapeNode(i)->getDynamicsAspect()) dyn->setFrictionCoeff(options.friction);
        }
    }
    for (std::size_t i = 1; i < robot->getNumJoints(); ++i) {
        dart::dynamics::Joint* joint = robot->getJoint(i);
        if (joint->getNumDofs() > 0) joint->setActuatorType(dart::dynamics::Joint::SERVO);
    }
    robot->setPositions(qPlan.col(first));
    robot->setVelocities(dqPlan.col(first));
    world->addSkeleton(robot);
    world->addSkeleton(makeFloor(options.friction));

    r.trajectory.setFrameRate(rate);
    r.trajectory.setDimension(numFrames, nJ, 1);
    r.tilt.assign(static_cast<std::size_t>(numFrames), 0.0);
    const BodyNode* rootNode = robot->getRootBodyNode();
    const double dt = options.timeStep;
    const int firstStep = static_cast<int>(std::lround(first / rate / dt));
    int step = firstStep;
    int lastFrame = -1;          // last frame recorded from the simulation
    double stopTime = 1e300;     // [s] the simulation ends here after a fall
    Vector3 corner;
    // Frames before the first written one hold the motion's pose there.
    for (int f = 0; f < first; ++f) {
        r.trajectory.linkPositionSeq().at(f, 0) = motion.linkPositionSeq().at(first, 0);
        for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = motion.jointValueSeq().at(first, j);
    }
    for (int f = first; f < numFrames; ++f) {
        const double frameTime = f / rate;
        if (frameTime > stopTime) break;
        // Step until the frame's time, the servos tracking the plan interpolated within frames.
        const int target = static_cast<int>(std::lround(frameTime / dt));
        for (; step < target; ++step) {
            const double u = step * dt * rate;
            const int f0 = std::min(static_cast<int>(u), numFrames - 2);
            const double s = u - f0;
            for (Eigen::Index k = 6; k < n; ++k) {
                const double qd = (1.0 - s) * qPlan(k, f0) + s * qPlan(k, f0 + 1);
                const double vd = (1.0 - s) * dqPlan(k, f0) + s * dqPlan(k, f0 + 1);
                const auto dof = static_cast<std::size_t>(k);
                robot->setCommand(dof, vd + options.positionGain * (qd - robot->getPosition(dof)));
            }
            world->step();
        }
        lastFrame = f;

        // Record the frame: simulated joints and root pose.
        const Eigen::Isometry3d& T = rootNode->getWorldTransform();
        Affine3& out = r.trajectory.linkPositionSeq().at(f, 0);
        out.linear() = T.linear();
        out.translation() = T.translation();
        for (int j = 0; j < nJ; ++j) {
            r.trajectory.jointValueSeq().at(f, j) = robot->getPosition(m.jointDofs[static_cast<std::size_t>(j)]);
        }
        const Affine3& planned = motion.linkPositionSeq().at(f, 0);
        const double tilt = angleBetween(T.linear().col(2), planned.linear().col(2));
        r.tilt[static_cast<std::size_t>(f)] = tilt;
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
            for (const SoleContact& c : plan.frames[static_cast<std::size_t>(f)]) {
                const Link& link = *body.link(c.linkIndex);
                const Eigen::Isometry3d& Ts =
                    robot->getBodyNode(m.linkNodes[static_cast<std::size_t>(c.linkIndex)])->getWorldTransform();
                double lift = 1e300;
                for (const Vector3& p : c.corners) {
                    corner.noalias() = Ts * (link.attitude.transpose() * (p - link.position));
                    lift = std::min(lift, corner.z() - p.z());
                }
                r.maxFootLift = std::max(r.maxFootLift, lift);
                if (lift >= options.liftThreshold && r.firstLiftTime < 0.0) r.firstLiftTime = frameTime;
            }
        }
    }
    // After an early stop the remaining frames hold the last simulated pose.
    for (int f = lastFrame + 1; f < numFrames; ++f) {
        r.trajectory.linkPositionSeq().at(f, 0) = r.trajectory.linkPositionSeq().at(lastFrame, 0);
        for (int j = 0; j < nJ; ++j) r.trajectory.jointValueSeq().at(f, j) = r.trajectory.jointValueSeq().at(lastFrame, j);
        r.tilt[static_cast<std::size_t>(f)] = r.tilt[static_cast<std::size_t>(lastFrame)];
    }
    r.simulatedTime = (step - firstStep) * dt;
    r.upright = r.fallTime < 0.0;
    r.wallTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    r.valid = true;
    return r;
}

}  // namespace vlm::physics
