// Frame kinematics and ZMP evaluation: poses the body at the provider's pose of each frame,
// gives it finite-difference velocities, and evaluates CM, momentum derivatives and ZMP.
#include <cmath>
#include "balancer/WaistBalancer.h"
#include "host/EigenUtil.h"

namespace vlm {

namespace {

// Below this share of the body's weight the vertical contact force is taken as absent
// (free fall or no gravity): the ZMP is undefined there.
constexpr double minSupportRatio = 1e-6;

}  // namespace

double WaistBalancer::frameTime(int frame) const
{
    // Limited first from above by endTime, then from below by beginTime, so a span with
    // beginTime > endTime gives beginTime everywhere.
    const double t = frame / frameRate;
    const double t1 = (endTime > t) ? t : endTime;
    return (t1 > beginTime) ? t1 : beginTime;
}

Link* WaistBalancer::providerBaseLink() const
{
    // An index outside the body counts as fixing no link.
    const int k = provider->baseLinkIndex();
    return (k >= 0 && k < body->numLinks()) ? body->link(k) : nullptr;
}

void WaistBalancer::fetchDesiredZmp()
{
    const boost::optional<Vector3> p = provider->zmp();
    if (p) {
        desiredZmp = *p;
    } else {
        isDesiredZmpMissing = true; // keep the last value; the run fails
    }
}

void WaistBalancer::initBodyKinematics(int frame, const Vector3& waistOffset)
{
    initSeekSucceeded_ = provider->seek(frameTime(frame), waistLinkIndex, waistOffset);

    if (Link* fixed = providerBaseLink()) {
        baseLink = fixed;
        provider->getBaseLinkPosition(baseLink->position, baseLink->attitude);
    } else {
        baseLink = body->rootLink();
        baseLink->position.setZero();
        baseLink->attitude.setIdentity();
    }
    baseLink->linearVelocity.setZero();
    baseLink->angularVelocity.setZero();
    // The whole body from the base link: up the leg through its joints in reverse, and down
    // every other branch.
    fkTraverse.find(baseLink, true, true);

    const int n = body->numJoints();
    provider->getJointPositions(jointValues);
    for (int j = 0; j < n; ++j) {
        Link* joint = body->joint(j);
        const double* q = providedJointValue(j);
        joint->jointValue = q ? *q : 0.0;
        joint->jointVelocity = 0.0;
    }
    calcZmp(frame);
    numRates_ = 0; // the evaluation at rest gives no momentum rates
}

bool WaistBalancer::updateBodyKinematics(int frame)
{
    bool result = true;
    const int next = frame + 1;
    ratesCarried_ = next > endFrame; // no next pose: the rates of the frames before go on
    if (next <= endFrame) {
        const double dt = dynamicsTimeStep;
        result = provider->seek(frameTime(next), waistLinkIndex, seekOffset(next));

        // A change of support foot re-roots the walk before velocities are taken; also in a
        // plain pass, where the next pose is copied into the new base link.
        Link* fixed = providerBaseLink();
        if (fixed && fixed != baseLink) {
            // The new base link's pose of this frame, from which its velocity is taken: a
            // fixed link (a sole) the last pass left for who reads it.
            fkTraverse.updateDeferredLink(fixed);
            baseLink = fixed;
            fkTraverse.find(baseLink, true, true);
        }

        if (!plainPassPending) {
            // Base link velocities from its pose now (p, R) and at the next frame (p', R'):
            // v = (p' − p) / dt, ω = omegaFromRot(Rᵀ·R') / dt.
            Vector3 p = baseLink->position;
            Matrix3 R = baseLink->attitude;
            provider->getBaseLinkPosition(p, R);
            baseLink->linearVelocity = (p - baseLink->position) / dt;
            // A base link that keeps its attitude (a foot standing) does not turn: exactly
            // zero, where Rᵀ·R' would leave rounding noise, and without the extraction.
            if (R == baseLink->attitude) {
                baseLink->angularVelocity.setZero();
            } else {
                baseLink->angularVelocity = omegaFromRot(baseLink->attitude.transpose() * R) / dt;
            }

            const int n = body->numJoints();
            provider->getJointPositions(jointValues);
            for (int j = 0; j < n; ++j) {
                Link* joint = body->joint(j);
                const double* q = providedJointValue(j);
                joint->jointVelocity = q ? (*q - joint->jointValue) / dt : 0.0;
            }
        }
    }
    calcZmp(frame);
    return result;
}

void WaistBalancer::setBodyPoseFromProvider()
{
    // Called right after updateBodyKinematics, which outside a plain pass fetched the joint
    // values of its seek already (or sought nothing, at the last frame): fetched again only
    // in a plain pass, whose updates fetch none.
    const int n = body->numJoints();
    if (plainPassPending) provider->getJointPositions(jointValues);
    for (int j = 0; j < n; ++j) {
        if (const double* q = providedJointValue(j)) body->joint(j)->jointValue = *q;
    }
    provider->getBaseLinkPosition(baseLink->position, baseLink->attitude);
}

void WaistBalancer::calcMidStepMomentum(Vector3& P, Vector3& L)
{
    // The pose halfway to the next: every joint and the base link moved on by half a step of
    // their velocities (the base link's turn as it was taken, Rᵀ·R' in its own coordinates),
    // the base link's angular velocity in world coordinates as forward kinematics reads it.
    const double half = 0.5 * dynamicsTimeStep;
    const int n = body->numJoints();
    poseJointValues_.resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        Link* joint = body->joint(j);
        poseJointValues_[static_cast<std::size_t>(j)] = joint->jointValue;
        joint->jointValue += half * joint->jointVelocity;
    }
    const Vector3 p = baseLink->position;
    const Matrix3 R = baseLink->attitude;
    const Vector3 w = baseLink->angularVelocity;
    baseLink->position = p + half * baseLink->linearVelocity;
    const double turn = w.norm();
    if (turn > 0.0) {
        baseLink->attitude = R * rotFromAxisAngle(w / turn, half * turn);
        baseLink->angularVelocity = R * w;
    }
    // The momentum needs no fixed link's pose: those are set only where read.
    fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
    body->calcTotalMomentum(P, L);

    // Back to this frame's pose (the links' velocities stay those of the step).
    for (int j = 0; j < n; ++j) body->joint(j)->jointValue = poseJointValues_[static_cast<std::size_t>(j)];
    baseLink->position = p;
    baseLink->attitude = R;
    baseLink->angularVelocity = w;
    fkTraverse.calcForwardKinematics(false, false, LinkTraverse::FixedLinks::Defer);
}

void WaistBalancer::calcZmp(int frame)
{
    const bool carried = ratesCarried_;
    ratesCarried_ = false;
    if (plainPassPending) {
        // The CM and the waist need no fixed link's pose: those are set only where read.
        fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
        // Plain evaluation: minus the waist's horizontal position as the offset, and the
        // desired ZMP itself as the error, so the iteration builds the waist trajectory
        // from the desired ZMP alone.
        cm = body->calcCM();
        fkTraverse.updateDeferredLink(waistLink);
        storePlainOffset(frame, Vector3(-waistLink->position.x(), -waistLink->position.y(), 0.0));
        fetchDesiredZmp();
        zmpError = desiredZmp;
        return;
    }

    const double dt = dynamicsTimeStep;
    if (carried) {
        // The last frame has no next pose: its momentum rates continue those of the frames
        // before, to second order (extrapolated from the last two) where there are two.
        fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
        cm = body->calcCM();
        const Vector3 rP = numRates_ >= 2 ? Vector3(2.0 * dP - olderDP_) : numRates_ == 1 ? dP : Vector3::Zero();
        const Vector3 rL = numRates_ >= 2 ? Vector3(2.0 * dL - olderDL_) : numRates_ == 1 ? dL : Vector3::Zero();
        olderDP_ = dP;
        olderDL_ = dL;
        dP = rP;
        dL = rL;
        prevP += dt * dP;
        prevL += dt * dL;
    } else {
        // The momentum of the step from this pose to the next, taken at its midpoint (the
        // momentum of the pose with the step's velocities is off by half a step along the
        // motion), so that the difference of two steps is the momentum rate at this frame to
        // second order, as the recomputation of a written motion has it (host/ZmpAnalysis.h).
        Vector3 P, L;
        calcMidStepMomentum(P, L);
        cm = body->calcCM();
        olderDP_ = dP;
        olderDL_ = dL;
        dP = (P - prevP) / dt;
        dL = (L - prevL) / dt;
        prevP = P;
        prevL = L;
    }
    ++numRates_;

    // ZMP of the whole-body motion at the height zd of the desired ZMP:
    //   x = (mg·cx + zd·dPx − dLy) / (mg + dPz),  y = (mg·cy + zd·dPy + dLx) / (mg + dPz).
    const double zd = desiredZmp.z();
    const double verticalForce = mg + dP.z();
    bool supported = mg > 0.0 && verticalForce > minSupportRatio * mg;
    if (supported) {
        zmp.x() = (mg * cm.x() + zd * dP.x() - dL.y()) / verticalForce;
        zmp.y() = (mg * cm.y() + zd * dP.y() + dL.x()) / verticalForce;
        supported = std::isfinite(zmp.x()) && std::isfinite(zmp.y());
    }
    if (!supported) {
        // No vertical support: the frame asks for no correction.
        zmp.x() = desiredZmp.x();
        zmp.y() = desiredZmp.y();
    }
    zmp.z() = zd;
    zmpError = desiredZmp - zmp;

    fetchDesiredZmp(); // for the next evaluation
}

}  // namespace vlm
