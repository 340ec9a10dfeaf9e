#include "host/ZmpAnalysis.h"
#include <algorithm>
#include "host/EigenUtil.h"

namespace vlm {

namespace {

// Poses the body at frame f of the motion (joint values and root pose, no velocities).
void setPose(Body& body, const BodyMotion& motion, int f)
{
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
    const Affine3& T = motion.linkPositionSeq().at(f, 0);
    body.rootLink()->position = T.translation();
    body.rootLink()->attitude = T.linear();
}

}  // namespace

MotionZmp calcMotionZmp(Body& body, const BodyMotion& motion, int fromFrame, int toFrame,
                        double gravity, double zmpHeight)
{
    MotionZmp out;
    const int numFrames = motion.numFrames();
    if (numFrames < 2 || motion.numLinks() < 1 || !(motion.frameRate() > 0.0)) return out;
    fromFrame = std::max(fromFrame, 0);
    toFrame = std::min(toFrame, numFrames - 1);
    if (toFrame < fromFrame) return out;
    const double dt = 1.0 / motion.frameRate();

    // Momentum at every frame from one before to one after the range.
    const int lo = std::max(fromFrame - 1, 0), hi = std::min(toFrame + 1, numFrames - 1);
    std::vector<Vector3> P(hi - lo + 1), L(hi - lo + 1), C(hi - lo + 1);
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    Link* root = body.rootLink();
    for (int f = lo; f <= hi; ++f) {
        const int a = std::max(f - 1, 0), b = std::min(f + 1, numFrames - 1);
        const double span = (b - a) * dt; // central difference, one-sided at the motion's ends
        const auto& q = motion.jointValueSeq();
        const Affine3& Ta = motion.linkPositionSeq().at(a, 0);
        const Affine3& Tb = motion.linkPositionSeq().at(b, 0);
        setPose(body, motion, f);
        for (int j = 0; j < nJ; ++j) body.joint(j)->jointVelocity = (q.at(b, j) - q.at(a, j)) / span;
        root->linearVelocity = (Tb.translation() - Ta.translation()) / span;
        // World angular velocity: the rotation from Ra to Rb expressed in world coordinates.
        root->angularVelocity = omegaFromRot(Tb.linear() * Ta.linear().transpose()) / span;
        // CM and momentum read no fixed link: those are posed once, after the last frame.
        body.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
        body.calcCMAndTotalMomentum(C[f - lo], P[f - lo], L[f - lo]);
    }
    body.updateDeferredLinks();

    const double mg = body.totalMass() * gravity;
    out.firstFrame = fromFrame;
    out.zmp.reserve(toFrame - fromFrame + 1);
    out.cm.reserve(toFrame - fromFrame + 1);
    for (int f = fromFrame; f <= toFrame; ++f) {
        const int a = std::max(f - 1, lo), b = std::min(f + 1, hi);
        const double span = (b - a) * dt;
        const Vector3 dP = (P[b - lo] - P[a - lo]) / span;
        const Vector3 dL = (L[b - lo] - L[a - lo]) / span;
        const Vector3& c = C[f - lo];
        const double fz = mg + dP.z();
        Vector3 z(c.x(), c.y(), zmpHeight);
        if (fz > 0.0) {
            z.x() = (mg * c.x() + zmpHeight * dP.x() - dL.y()) / fz;
            z.y() = (mg * c.y() + zmpHeight * dP.y() + dL.x()) / fz;
        }
        out.zmp.push_back(z);
        out.cm.push_back(c);
    }
    return out;
}

}  // namespace vlm
