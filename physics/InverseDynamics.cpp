#include <array>
#include <cmath>
#include <limits>
#include "host/ZmpAnalysis.h"
#include "physics/PhysicsModelImpl.h"

namespace vlm::physics {

namespace {

// Poses idSkeleton in the host body's current state (engineState's coordinates), a joint at a
// time with the joints' fixed-size setters: no allocation, no per-DOF lookup. Gravity [m/s²]
// enters as an upward acceleration of the root (idSkeleton's bodies ignore the engine's gravity,
// see PhysicsModel::Impl): it reaches every body through the engine's own recursion, as
// gravity's body forces would, without the bodies' world transforms.
void setEngineState(const PhysicsModel::Impl& m, double gravity)
{
    const Link& root = *m.body->rootLink();
    Eigen::Vector6d q, dq, ddq;
    rootEngineState(root, q, &dq, &ddq);
    ddq.tail<3>() += root.attitude.transpose().col(2) * gravity; // Rᵀ·(0, 0, g)
    m.idRoot->setPositionsStatic(q);
    m.idRoot->setVelocitiesStatic(dq);
    m.idRoot->setAccelerationsStatic(ddq);
    const std::size_t nJ = m.idJoints.size();
    for (std::size_t i = 0; i < nJ; ++i) {
        const Link& j = *m.body->joint(static_cast<int>(i));
        auto* dj = m.idJoints[i];
        dj->setPositionsStatic(Eigen::Matrix<double, 1, 1>(j.jointValue));
        dj->setVelocitiesStatic(Eigen::Matrix<double, 1, 1>(j.jointVelocity));
        dj->setAccelerationsStatic(Eigen::Matrix<double, 1, 1>(j.jointAcceleration));
    }
}

}  // namespace

InverseDynamicsReport inverseDynamics(const PhysicsModel& model, const BodyMotion& motion,
                                      const ContactPlan& plan, const InverseDynamicsOptions& options)
{
    InverseDynamicsReport r;
    if (!model.isLoaded()) {
        r.error = "no physics model loaded";
        return r;
    }
    const PhysicsModel::Impl& m = model.impl();
    const int numFrames = motion.numFrames();
    if (numFrames < 2 || motion.numLinks() < 1 || !(motion.frameRate() > 0.0)) {
        r.error = "the motion needs at least two frames with a root pose and a positive frame rate";
        return r;
    }
    if (options.firstFrame < 0 || options.firstFrame > numFrames - 2) {
        r.error = "the first frame written, " + std::to_string(options.firstFrame) +
                  ", leaves fewer than two frames of the motion's " + std::to_string(numFrames);
        return r;
    }
    if (motion.numJoints() < m.body->numJoints()) {
        r.error = "the motion has " + std::to_string(motion.numJoints()) + " joints, the robot " +
                  std::to_string(m.body->numJoints());
        return r;
    }

    Body& body = *m.body;
    const dart::dynamics::SkeletonPtr& skel = m.idSkeleton;
    r.supportKnown = plan.linksWithoutSole.empty();
    beginWrenchFrames(r, numFrames, skel->getMass() * options.gravity);
    std::array<Vector3, kMaxSupportPoints> corners;

    for (int f = options.firstFrame; f < numFrames; ++f) {
        const double t = f / motion.frameRate();
        setMotionFrameState(body, motion, f, options.firstFrame);
        setEngineState(m, options.gravity);
        skel->computeInverseDynamics(false, false, false);
        // The free root joint's force: the wrench [moment; force] the world exerts on the root
        // body, in the root body's frame about its origin.
        Eigen::Vector6d w;
        for (std::size_t i = 0; i < 6; ++i) w[static_cast<Eigen::Index>(i)] = m.idRoot->getForce(i);
        const Link& root = *body.rootLink();
        FrameWrench& fw = r.frames[static_cast<std::size_t>(f)];
        fw.force = root.attitude * w.tail<3>();
        fw.moment = root.attitude * w.head<3>() + root.position.cross(fw.force);
        int k = 0;
        if (r.supportKnown && f < static_cast<int>(plan.frames.size())) {
            for (const SoleContact& c : plan.frames[static_cast<std::size_t>(f)]) {
                for (const Vector3& p : c.corners) {
                    if (k < kMaxSupportPoints) corners[static_cast<std::size_t>(k++)] = p;
                }
            }
        }
        addFrameWrench(r, fw, t, options.copHeight, corners.data(), k, [&] { return body.calcCM(); });
    }
    finishWrenchFrames(r, options);
    return r;
}

}  // namespace vlm::physics
