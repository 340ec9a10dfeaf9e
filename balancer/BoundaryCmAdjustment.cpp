// Boundary CM adjustment: near both ends of the motion, shift the waist so that the CM stands
// over the desired ZMP of the boundary instant, held for N frames and ramped out over N more.
#include <climits>
#include <cmath>
#include "balancer/WaistBalancer.h"

namespace vlm {

void WaistBalancer::calcBoundaryCmAdjustment()
{
    boundaryCmAdjustmentSeq.resize(waistOffsetSeq.size());

    // The entries that the smoothers will read start at zero, so a failed side leaves the
    // blend a zero reference there.
    if (isBoundarySmootherEnabled) {
        const int size = static_cast<int>(boundaryCmAdjustmentSeq.size());
        for (int i = 0; i < numBoundarySmootherFrames; ++i) {
            const int a = filterBeginFrame + i, b = endFrame - i;
            if (a >= 0 && a < size) boundaryCmAdjustmentSeq[a].setZero();
            if (b >= 0 && b < size) boundaryCmAdjustmentSeq[b].setZero();
        }
    }

    // N: half the transition time in frames, halves away from zero. A count beyond an int
    // covers the whole motion anyway, since each side stops at the motion's edge.
    const double x = boundaryCmAdjustmentTransitionTime * 0.5 * frameRate;
    int N = 0;
    if (!roundToFrames(x, N)) N = (x > 0.0) ? INT_MAX : 0;
    numBoundaryCmAdjustmentFrames = N;

    calcBoundaryCmAdjustmentSide(0, +1);
    if (calcBoundaryCmAdjustmentSide(endFrame, -1)) smoothEndingBoundary = true;
}

bool WaistBalancer::calcBoundaryCmAdjustmentSide(int startFrame, int direction)
{
    const int N = numBoundaryCmAdjustmentFrames > 0.0 ? static_cast<int>(numBoundaryCmAdjustmentFrames) : 0;
    // Frames of this side within the motion: the window stops at frame 0 and at endFrame.
    const long long room = direction > 0 ? static_cast<long long>(endFrame) - startFrame + 1
                                         : static_cast<long long>(startFrame) + 1;
    const long long window = std::min<long long>(2LL * N, room);

    provider->seek(frameTime(startFrame));
    const boost::optional<Vector3> boundaryZmp = provider->zmp();

    auto fail = [&](long long k) {
        for (long long j = 0; j < k; ++j) {
            const int f = static_cast<int>(startFrame + j * direction);
            boundaryCmAdjustmentSeq[f].setZero();
            waistOffsetSeq[f].setZero();
        }
        return false;
    };
    if (!boundaryZmp) return fail(0);
    const Vector3 target = *boundaryZmp; // one target for every frame of the side

    // Ramp r = 1 − 3(u/T)² + 2(u/T)³ over the second N frames, u = (i − N)·timeStep.
    const double T = N / frameRate;
    const double b2 = -3.0 / (T * T);
    const double b3 = 2.0 / ((T * T) * T);
    Vector3 offset;
    for (long long i = 0; i < window; ++i) {
        const int f = static_cast<int>(startFrame + i * direction);
        if (!matchCmToTarget(f, target, offset)) return fail(i);
        if (i >= N) {
            const double u = static_cast<double>(i - N) * timeStep;
            offset *= (b3 * u + b2) * (u * u) + 1.0;
        }
        boundaryCmAdjustmentSeq[f] = offset;
        waistOffsetSeq[f] = offset;
    }
    return true;
}

bool WaistBalancer::matchCmToTarget(int frame, const Vector3& target, Vector3& waistOffset)
{
    waistOffset.setZero();
    const double time = frameTime(frame);
    provider->seek(time, waistLinkIndex, waistOffset);

    Link* fixed = providerBaseLink();
    if (!fixed) return false;
    baseLink = fixed;
    fkTraverse.find(baseLink, true, true);
    const int n = body->numJoints();

    // Add the whole horizontal CM error to the waist offset until it is below 1 µm.
    for (int k = 0; k < 50; ++k) {
        provider->getBaseLinkPosition(baseLink->position, baseLink->attitude);
        provider->getJointPositions(jointValues);
        for (int j = 0; j < n; ++j) {
            const double* q = providedJointValue(j);
            body->joint(j)->jointValue = q ? *q : 0.0;
        }
        fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
        cm = body->calcCM();
        const double ex = target.x() - cm.x();
        const double ey = target.y() - cm.y();
        if (std::sqrt(ex * ex + ey * ey) < 1e-6) return true;
        waistOffset.x() += ex;
        waistOffset.y() += ey;
        provider->seek(time, waistLinkIndex, waistOffset);
    }
    return false;
}

}  // namespace vlm
