#include <cmath>
#include <limits>
#include "host/ZmpAnalysis.h"
#include "mujoco/MujocoModelImpl.h"

namespace vlm::mujoco {

InverseDynamicsReport inverseDynamics(const MujocoModel& model, const BodyMotion& motion,
                                      const ContactSchedule& contacts, const InverseDynamicsOptions& options)
{
    InverseDynamicsReport r;
    if (!model.isLoaded()) {
        r.error = "no MuJoCo model loaded";
        return r;
    }
    const MujocoModel::Impl& m = model.impl();
    const int numFrames = motion.numFrames();
    const double rate = motion.frameRate();
    if (numFrames < 2 || motion.numLinks() < 1 || !(rate > 0.0) || !std::isfinite(rate)) {
        r.error = "the motion needs at least two frames with a root pose and a positive frame rate";
        return r;
    }
    if (options.firstFrame < 0 || options.firstFrame > numFrames - 2) {
        r.error = "the first frame written, " + std::to_string(options.firstFrame) +
                  ", leaves fewer than two frames of the motion's " + std::to_string(numFrames);
        return r;
    }
    Body& body = *m.body;
    if (motion.numJoints() < body.numJoints()) {
        r.error = "the motion has " + std::to_string(motion.numJoints()) + " joints, the robot " +
                  std::to_string(body.numJoints());
        return r;
    }
    if (!std::isfinite(options.gravity) || !std::isfinite(options.copHeight)) {
        r.error = "gravity and the height of the centre of pressure must be finite";
        return r;
    }
    int bad = 0;
    if (!motionIsFinite(motion, body.numJoints(), options.firstFrame, numFrames - 1, &bad)) {
        r.error = "frame " + std::to_string(bad) + " of the motion has a joint value or root pose that is not finite";
        return r;
    }
    const int numSlots = static_cast<int>(contacts.soles.size());
    for (const Sole& s : contacts.soles) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) {
            r.error = "the contacts name link " + std::to_string(s.linkIndex) + ", which the robot does not have";
            return r;
        }
    }
    if (numSlots > 0 && !contacts.isContact) {
        r.error = "the contacts have soles but no function that says when they touch the floor";
        return r;
    }

    mjModel* mm = m.idModel;
    mjData* d = m.idData;
    mm->opt.gravity[0] = 0.0;
    mm->opt.gravity[1] = 0.0;
    mm->opt.gravity[2] = -options.gravity;
    for (int w = 0; w < mjNWARNING; ++w) d->warning[w] = mjWarningStat{};
    EngineMessages messages;
    beginWrenchFrames(r, numFrames, model.totalMass() * options.gravity);
    std::array<Vector3, kMaxSupportPoints> corners;
    const int root = engineBody(0);
    try {
        for (int f = options.firstFrame; f < numFrames; ++f) {
            const double t = f / rate;
            setMotionFrameState(body, motion, f, options.firstFrame);
            engineState(m, body, d->qpos, d->qvel, d->qacc);
            mj_inverse(mm, d);
            // The free joint's generalised force: the force on the root, world, and the moment
            // about the root's origin in the root's frame.
            const Eigen::Map<const Eigen::Matrix<mjtNum, 3, 3, Eigen::RowMajor>> R(d->xmat + 9 * root);
            const Eigen::Map<const Vector3> p(d->xpos + 3 * root);
            FrameWrench& fw = r.frames[static_cast<std::size_t>(f)];
            fw.force = Vector3(d->qfrc_inverse[0], d->qfrc_inverse[1], d->qfrc_inverse[2]);
            fw.moment = R * Vector3(d->qfrc_inverse[3], d->qfrc_inverse[4], d->qfrc_inverse[5]) + p.cross(fw.force);
            // The support polygon: the corners of the soles on the floor, where MuJoCo puts them.
            const double tc = contactTime(contacts, f, rate);
            int k = 0;
            bool unknown = false;
            for (int slot = 0; slot < numSlots; ++slot) {
                if (!contacts.isContact(slot, tc)) continue;
                const Sole& sole = contacts.soles[static_cast<std::size_t>(slot)];
                if (!hasSize(sole)) {
                    unknown = true;
                    continue;
                }
                const int b = engineBody(sole.linkIndex);
                const Eigen::Map<const Eigen::Matrix<mjtNum, 3, 3, Eigen::RowMajor>> Rb(d->xmat + 9 * b);
                const Eigen::Map<const Vector3> pb(d->xpos + 3 * b);
                for (const Vector3& c : soleCorners(sole)) {
                    if (k < kMaxSupportPoints) corners[static_cast<std::size_t>(k++)] = pb + Rb * c;
                }
            }
            if (unknown) {
                r.supportKnown = false;
                k = 0;
            }
            // Without upward force: MuJoCo's centre of mass of the whole robot (the root's subtree).
            addFrameWrench(r, fw, t, options.copHeight, corners.data(), k, [&] {
                return Vector3(d->subtree_com[3 * root], d->subtree_com[3 * root + 1], d->subtree_com[3 * root + 2]);
            });
        }
    } catch (const EngineError& e) {
        r = InverseDynamicsReport();
        r.error = "MuJoCo: " + std::string(e.what());
        r.engineWarnings = messages.count();
        r.firstEngineWarning = messages.first();
        return r;
    }
    countDataWarnings(d, messages, r.engineWarnings, r.firstEngineWarning);
    finishWrenchFrames(r, options);
    return r;
}

}  // namespace vlm::mujoco
