// The run driver: one call of apply() derives the run's time steps and frame range, decides
// the boundary handling, prepares the initial waist offsets, performs the filter iterations,
// writes the result into the motion and puts the body back into its pose from before.
#include <climits>
#include <cmath>
#include "balancer/WaistBalancer.h"

namespace vlm {

bool WaistBalancer::roundToFrames(double x, int& frames)
{
    // Nearest whole number, halves away from zero; false when it does not fit an int
    // (also for NaN), instead of converting out of range.
    const double r = (x > 0.0) ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) return false;
    frames = static_cast<int>(r);
    return true;
}

bool WaistBalancer::apply(PoseProvider* provider_, BodyMotion& motion, bool putAllLinkPositions)
{
    if (!body || !provider_) return false;
    if (!waistLink) waistLink = body->rootLink();
    waistLinkIndex = waistLink->index;
    provider = provider_;

    frameRate = motion.frameRate();
    timeStep = 1.0 / frameRate;
    dynamicsTimeStep = 1.0 / (dynamicsTimeRatio * frameRate);
    dynamicsTimeStep2 = dynamicsTimeStep * dynamicsTimeStep;
    mg = body->totalMass() * gravity;
    plainPassPending = false;
    isDesiredZmpMissing = false;

    const int nJ = body->numJoints();
    orgJointValues.resize(nJ);
    for (int i = 0; i < nJ; ++i) orgJointValues[i] = body->joint(i)->jointValue;
    Link* root = body->rootLink();
    orgRootPosition = root->position;
    orgRootAttitude = root->attitude;

    bool result = runFilter();
    if (result) result = storeResult(motion, putAllLinkPositions);

    for (int i = 0; i < nJ; ++i) body->joint(i)->jointValue = orgJointValues[i];
    root->position = orgRootPosition;
    root->attitude = orgRootAttitude;
    body->calcForwardKinematics(false, false);
    provider = nullptr;
    return result;
}

bool WaistBalancer::hasDesiredZmpAt(int fromFrame, int toFrame)
{
    // Frames that share a time (those of the pre-initial and post-final durations) are
    // asked once.
    bool first = true;
    double lastTime = 0.0;
    for (int f = fromFrame; f <= toFrame; ++f) {
        const double t = frameTime(f);
        if (!first && t == lastTime) continue;
        first = false;
        lastTime = t;
        provider->seek(t);
        if (!provider->zmp()) return false;
    }
    return true;
}

bool WaistBalancer::runFilter()
{
    // Time steps that are not positive and finite (a frame rate or time ratio of zero,
    // negative or NaN) allow no run.
    if (!(timeStep > 0.0 && std::isfinite(timeStep) && dynamicsTimeStep > 0.0 &&
          std::isfinite(dynamicsTimeStep))) {
        return false;
    }

    beginTime = provider->beginTime();
    if (timeRangeLower > beginTime) beginTime = timeRangeLower;
    endTime = provider->endTime();
    if (endTime > timeRangeUpper) endTime = timeRangeUpper;

    // Frame indices; a span whose frame numbers do not fit an int is refused.
    const double beginFrames = (beginTime - preInitialDuration) * frameRate;
    if (std::isnan(beginFrames)) return false;
    beginFrame = 0;
    if (beginFrames > 0.0 && !roundToFrames(beginFrames, beginFrame)) return false;
    if (beginFrame < 0) beginFrame = 0;
    if (!roundToFrames((endTime + postFinalDuration) * frameRate, endFrame)) return false;
    if (endFrame == INT_MAX) return false; // endFrame + 1 entries must fit an int
    int marginFrames;
    if (!roundToFrames(startingMargin * frameRate, marginFrames)) return false;
    // A negative starting margin would begin the filter before the first written frame.
    if (marginFrames < 0) return false;
    const long long f0 = static_cast<long long>(beginFrame) + marginFrames;
    if (f0 > INT_MAX) return false;
    filterBeginFrame = static_cast<int>(f0);
    const long long n = static_cast<long long>(endFrame) - filterBeginFrame + 1;
    if (n < 3) return false;
    numFilteredFrames = static_cast<int>(n);

    // The last frame: its CM against its desired ZMP decides whether the ending boundary
    // is at rest.
    initBodyKinematics(endFrame, Vector3::Zero());
    if (!providerBaseLink()) return false;
    if (!provider->zmp()) return false;
    const double dx = cm.x() - desiredZmp.x();
    const double dy = cm.y() - desiredZmp.y();
    smoothEndingBoundary = std::sqrt(dx * dx + dy * dy) < 0.002;

    isBoundarySmootherEnabled = false;
    if (boundarySmootherType != 0 && boundaryConditionType == 0) {
        int frames;
        if (roundToFrames(boundarySmootherTime * frameRate, frames)) {
            numBoundarySmootherFrames = frames;
            isBoundarySmootherEnabled = numBoundarySmootherFrames < numFilteredFrames / 3;
        }
    }

    // Frames that no iteration will visit must have a desired ZMP too before anything is
    // written; the iterations check the frames they sweep.
    const int checkedTo = numIterations_ > 0 ? filterBeginFrame - 1 : endFrame;
    if (!hasDesiredZmpAt(beginFrame, checkedTo)) return false;

    // Initial waist offsets: zeros, then a plain first pass or the boundary CM adjustment.
    waistOffsetSeq.assign(static_cast<std::size_t>(endFrame) + 1, Vector3::Zero());
    if (numIterations_ != 0 && initialWaistTrajectoryMode != 1) {
        plainPassPending = true;
    } else if (isBoundaryCmAdjustmentEnabled) {
        calcBoundaryCmAdjustment();
    }

    rows.resize(numFilteredFrames);
    for (int i = 0; i < numIterations_; ++i) {
        if (!iterate()) return false;
    }
    return true;
}

bool WaistBalancer::storeResult(BodyMotion& motion, bool putAllLinkPositions)
{
    if (isBoundarySmootherEnabled) {
        boundarySmoother(filterBeginFrame, +1);
        if (smoothEndingBoundary) boundarySmoother(endFrame, -1);
    }

    bool result = true;
    const int nJ = body->numJoints();
    const int nL = putAllLinkPositions ? body->numLinks() : 1;
    motion.setDimension(endFrame + 1, nJ, nL, true);
    MultiValueSeq& jointSeq = motion.jointValueSeq();
    MultiAffine3Seq& linkSeq = motion.linkPositionSeq();
    Vector3Seq& zmpSeq = *motion.relativeZmpSeq();
    const Link* root = body->rootLink();

    initBodyKinematics(beginFrame, waistOffsetSeq[beginFrame]);
    for (int f = beginFrame; f <= endFrame; ++f) {
        result = updateBodyKinematics(f) && result;

        MultiValueSeq::Row q = jointSeq.frame(f);
        for (int j = 0; j < nJ; ++j) q[j] = body->joint(j)->jointValue;
        // The computed ZMP in the root link's coordinates.
        zmpSeq[f] = root->attitude.transpose() * (zmp - root->position);
        for (int j = 0; j < nL; ++j) {
            const Link* link = body->link(j);
            Affine3& T = linkSeq.at(f, j);
            T.linear() = link->attitude;
            T.translation() = link->position;
        }
        setBodyPoseFromProvider();
    }
    // A desired ZMP that went missing in this sweep (a provider whose answers changed since
    // they were checked) makes the run fail; every value written is still defined.
    return result && !isDesiredZmpMissing;
}

}  // namespace vlm
