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
}

bool WaistBalancer::updateBodyKinematics(int frame)
{
    bool result = true;
    const int next = frame + 1;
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

void WaistBalancer::calcZmp(int frame)
{
    // The CM and momentum need no fixed link's pose: those are set only where read.
    fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);

    if (plainPassPending) {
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
    Vector3 P, L;
    body->calcCMAndTotalMomentum(cm, P, L);
    dP = (P - prevP) / dt;
    dL = (L - prevL) / dt;
    prevP = P;
    prevL = L;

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
