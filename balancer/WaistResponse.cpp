// How the ZMP answers a shift of the waist: sampled along the motion once per run, it gives the
// filter iteration's rows their coefficients, so that a correction moves the ZMP as far as the
// error asks for.
//
// A point mass at the CM height z that moves with the waist answers a waist shift Δx with the
// ZMP change Δx − (z/g)·Δẍ. A robot does not: its feet stay where they are held, so its legs
// follow the waist only in part, and what moves turns as well. Its answer to first order is
//   Δzmp = r·Δx − (h/g)·Δẍ,
// r the share of the waist shift by which the CM moves (∂cm/∂x), and h the height the dynamic
// part acts at: the angular momentum about the desired ZMP that the displacement of every
// link per unit shift carries, taken as a velocity, over the mass,
//   h_x = L_y / M,  h_y = −L_x / M   (L of the links' displacements per unit shift about the
//   desired ZMP, computed as the body's momentum),
// which is z above the desired ZMP for the point mass. Each is measured by shifting the waist a
// tenth of a millimetre along x and along y and posing the body from the provider, at frames a
// tenth of a second apart, for each axis; frames in between take the straight line between the
// samples around them. Where the measurement is not usable (the provider fixes
// no link, leaves a joint free, ignores the shift, or cannot pose the shifted body), the rows
// keep the point mass.
#include <algorithm>
#include <cmath>
#include "balancer/WaistBalancer.h"
#include "host/EigenUtil.h"

namespace vlm {

namespace {

constexpr double kShift = 1e-4;      // [m] the waist shift of a measurement
// The shares of the CM's motion a measurement may give: outside, the provider does not move
// the body with the waist as a balancer can use.
constexpr double kMinShare = 0.05, kMaxShare = 20.0;

}  // namespace

int WaistBalancer::numResponseSamples(long long numFrames, int stride)
{
    // Every stride-th filtered frame from the first, and the last one.
    return numFrames < 1 ? 0 : static_cast<int>((numFrames - 1 + stride - 1) / stride) + 1;
}

int WaistBalancer::responseStride() const
{
    int frames = 1;
    roundToFrames(kResponseSampleTime * frameRate, frames);
    return std::max(frames, 1);
}

bool WaistBalancer::measureWaistResponse(int frame, ResponseSample& sample)
{
    sample = ResponseSample();
    const double t = frameTime(frame);
    const Vector3 offset = seekOffset(frame);
    if (!provider->seek(t, waistLinkIndex, offset)) return false;
    Link* base = providerBaseLink();
    const boost::optional<Vector3> target = provider->zmp();
    if (!base || !target) return false;
    baseLink = base;
    provider->getBaseLinkPosition(base->position, base->attitude);
    provider->getJointPositions(jointValues);
    const int n = body->numJoints();
    for (int j = 0; j < n; ++j) {
        // A joint the provider leaves free keeps, in a sweep, the value of the frames before:
        // unknown here, so the frame is not measured.
        const double* q = providedJointValue(j);
        if (!q) return false;
        body->joint(j)->jointValue = *q;
    }
    fkTraverse.find(base, true, true);
    fkTraverse.calcForwardKinematics(false, false, LinkTraverse::FixedLinks::Defer);

    const double M = body->totalMass();
    sample.valid = true;
    for (int axis = 0; axis < 2; ++axis) {
        Vector3 shifted = offset;
        shifted[axis] += kShift;
        if (!provider->seek(t, waistLinkIndex, shifted) || providerBaseLink() != base) return false;
        // The displacement per unit shift as the body's velocities: the base link's and every
        // joint's, the base link's turn in world coordinates.
        Vector3 p = base->position;
        Matrix3 R = base->attitude;
        provider->getBaseLinkPosition(p, R);
        provider->getJointPositions(jointValues);
        for (int j = 0; j < n; ++j) {
            Link* joint = body->joint(j);
            const double* q = providedJointValue(j);
            joint->jointVelocity = q ? (*q - joint->jointValue) / kShift : 0.0;
        }
        base->linearVelocity = (p - base->position) / kShift;
        base->angularVelocity = omegaFromRot(R * base->attitude.transpose()) / kShift;
        fkTraverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
        Vector3 c, P, L;
        body->calcCMAndTotalMomentum(c, P, L);
        const Vector3 Lz = L - target->cross(P); // about the desired ZMP
        const double share = P[axis] / M;
        const double height = (axis == 0 ? Lz.y() : -Lz.x()) / M;
        sample.share[axis] = share;
        sample.height[axis] = height;
        sample.valid = sample.valid && std::isfinite(share) && std::isfinite(height) &&
                       share >= kMinShare && share <= kMaxShare && height >= 0.0;
    }
    return sample.valid;
}

void WaistBalancer::calcWaistResponse()
{
    const int stride = responseStride();
    const int last = filterBeginFrame + numFilteredFrames - 1;
    responseSamples_.resize(static_cast<std::size_t>(numResponseSamples(numFilteredFrames, stride)));
    for (std::size_t k = 0; k < responseSamples_.size(); ++k) {
        const int f = std::min(filterBeginFrame + static_cast<int>(k) * stride, last);
        measureWaistResponse(f, responseSamples_[k]);
    }
    // The body's velocities are the measurement's: every sweep starts at rest again.
    for (int j = 0; j < body->numJoints(); ++j) body->joint(j)->jointVelocity = 0.0;
    responseKnown_ = true;
}

bool WaistBalancer::waistResponseAt(int frame, double share[2], double height[2]) const
{
    if (responseSamples_.empty()) return false;
    const int stride = responseStride();
    const int i = (frame - filterBeginFrame) / stride;
    const std::size_t k = static_cast<std::size_t>(std::clamp(i, 0, static_cast<int>(responseSamples_.size()) - 1));
    const ResponseSample& a = responseSamples_[k];
    const ResponseSample& b = responseSamples_[std::min(k + 1, responseSamples_.size() - 1)];
    if (!a.valid || !b.valid) return false;
    const int fa = filterBeginFrame + static_cast<int>(k) * stride;
    const int fb = std::min(fa + stride, filterBeginFrame + numFilteredFrames - 1);
    const double u = fb > fa ? std::clamp(static_cast<double>(frame - fa) / (fb - fa), 0.0, 1.0) : 0.0;
    for (int axis = 0; axis < 2; ++axis) {
        share[axis] = (1.0 - u) * a.share[axis] + u * b.share[axis];
        height[axis] = (1.0 - u) * a.height[axis] + u * b.height[axis];
    }
    return true;
}

}  // namespace vlm
