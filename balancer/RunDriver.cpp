// The run driver: one call of apply() derives the run's time steps and frame range, decides
// the boundary handling, prepares the initial waist offsets, performs the filter iterations,
// writes the result into the motion and puts the body back into its pose from before.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include "balancer/WaistBalancer.h"

namespace vlm {

namespace {

// Puts the staged frames firstFrame … lastFrame of `staged` into `motion`, leaving it as
// writing them there directly after motion.setDimension(lastFrame + 1, …, true) would have.
// `staged` has lastFrame + 1 frames and the joints and links of the run.
void commitFrames(BodyMotion& staged, BodyMotion& motion, int firstFrame, int lastFrame)
{
    const int numFrames = lastFrame + 1;
    if (firstFrame == 0) {
        // Every entry of the joint and link tables is a staged one: take the tables whole.
        std::swap(staged.jointValueSeq(), motion.jointValueSeq());
        std::swap(staged.linkPositionSeq(), motion.linkPositionSeq());
        if (motion.relativeZmpSeq()->numFrames() < numFrames) {
            motion.relativeZmpSeq()->setNumFrames(numFrames, true);
        }
    } else {
        motion.setDimension(numFrames, staged.numJoints(), staged.numLinks(), true);
        for (int f = firstFrame; f <= lastFrame; ++f) {
            const MultiValueSeq::Row q = staged.jointValueSeq().frame(f);
            std::copy(q.begin(), q.end(), motion.jointValueSeq().frame(f).begin());
            for (int j = 0; j < staged.numLinks(); ++j) {
                motion.linkPositionSeq().at(f, j) = staged.linkPositionSeq().at(f, j);
            }
        }
    }
    const Vector3Seq& stagedZmp = *staged.relativeZmpSeq();
    Vector3Seq& zmp = *motion.relativeZmpSeq();
    for (int f = firstFrame; f <= lastFrame; ++f) zmp[f] = stagedZmp[f];
}

}  // namespace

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

    // Initial waist offsets: zeros, then a plain first pass or the boundary CM adjustment.
    waistOffsetSeq.assign(static_cast<std::size_t>(endFrame) + 1, Vector3::Zero());
    // A plain pass needs an iteration to perform it; a negative count runs none.
    if (numIterations_ > 0 && initialWaistTrajectoryMode != 1) {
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
    // The frames are staged in a motion of their own and handed to `motion` only when none
    // lacked a desired ZMP, so that a failed run leaves `motion` as it was. No earlier sweep
    // has met every frame as this one does: without an iteration none met any frame, and the
    // iterations sought the frames with the offsets from before their last correction, while
    // a provider's answers may depend on the waist translation. Handing the frames over costs
    // far less than a sweep of seeks to check them beforehand.
    BodyMotion staging;
    staging.setDimension(endFrame + 1, nJ, nL, true);
    MultiValueSeq& jointSeq = staging.jointValueSeq();
    MultiAffine3Seq& linkSeq = staging.linkPositionSeq();
    Vector3Seq& zmpSeq = *staging.relativeZmpSeq();
    const Link* root = body->rootLink();

    initBodyKinematics(beginFrame, waistOffsetSeq[beginFrame]);
    for (int f = beginFrame; f <= endFrame; ++f) {
        result = updateBodyKinematics(f) && result;

        MultiValueSeq::Row q = jointSeq.frame(f);
        for (int j = 0; j < nJ; ++j) q[j] = body->joint(j)->jointValue;
        // The computed ZMP in the root link's coordinates.
        zmpSeq[f] = root->attitude.transpose() * (zmp - root->position);
        // The frame's evaluation left the fixed links at the ends of the tree for who reads them.
        if (putAllLinkPositions) fkTraverse.updateDeferredLinks();
        for (int j = 0; j < nL; ++j) {
            const Link* link = body->link(j);
            Affine3& T = linkSeq.at(f, j);
            T.linear() = link->attitude;
            T.translation() = link->position;
        }
        setBodyPoseFromProvider();
    }
    // A desired ZMP missing in this sweep makes the run fail with `motion` untouched.
    if (!isDesiredZmpMissing) commitFrames(staging, motion, beginFrame, endFrame);
    return result && !isDesiredZmpMissing;
}

}  // namespace vlm
