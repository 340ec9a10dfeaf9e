// The run driver: one call of apply() derives the run's time steps and frame range, decides
// the boundary handling, prepares the initial waist offsets, performs the filter iterations,
// writes the result into the motion and puts the body back into its pose from before.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include "balancer/WaistBalancer.h"

namespace vlm {

namespace {

// Copies the entries that `from` and `to` both have (the first frames and parts), as
// MultiSeq::setDimension keeps them.
template <typename T>
void keepEntries(const MultiSeq<T>& from, MultiSeq<T>& to)
{
    const int frames = std::min(from.numFrames(), to.numFrames());
    const int parts = std::min(from.numParts(), to.numParts());
    for (int f = 0; f < frames; ++f) {
        for (int j = 0; j < parts; ++j) to.at(f, j) = from.at(f, j);
    }
}

// Puts the staged frames firstFrame … lastFrame into `motion`, leaving it as writing them
// there directly after motion.setDimension(lastFrame + 1, …, true) would have. `staged`
// holds those frames only (its frame k is frame firstFrame + k) with the joints and links of
// the run. Everything that allocates comes before the first change of `motion`, so that a
// failed allocation leaves it as it was.
void commitFrames(BodyMotion& staged, BodyMotion& motion, int firstFrame, int lastFrame)
{
    const int numFrames = lastFrame + 1;
    MultiValueSeq q;
    MultiAffine3Seq links;
    if (firstFrame > 0) {
        q.setDimension(numFrames, staged.numJoints(), true, 0.0);
        links.setDimension(numFrames, staged.numLinks(), true, Affine3::Identity());
        keepEntries(motion.jointValueSeq(), q);
        keepEntries(motion.linkPositionSeq(), links);
        for (int f = firstFrame; f <= lastFrame; ++f) {
            const MultiValueSeq::Row row = staged.jointValueSeq().frame(f - firstFrame);
            std::copy(row.begin(), row.end(), q.frame(f).begin());
            for (int j = 0; j < staged.numLinks(); ++j) {
                links.at(f, j) = staged.linkPositionSeq().at(f - firstFrame, j);
            }
        }
    }
    Vector3Seq& zmp = *motion.relativeZmpSeq();
    if (zmp.numFrames() < numFrames) zmp.setNumFrames(numFrames, true); // all or nothing

    if (firstFrame > 0) {
        std::swap(q, motion.jointValueSeq());
        std::swap(links, motion.linkPositionSeq());
    } else {
        // The staged tables are whole: every entry is a staged one.
        std::swap(staged.jointValueSeq(), motion.jointValueSeq());
        std::swap(staged.linkPositionSeq(), motion.linkPositionSeq());
    }
    const Vector3Seq& stagedZmp = *staged.relativeZmpSeq();
    for (int f = firstFrame; f <= lastFrame; ++f) zmp[f] = stagedZmp[f - firstFrame];
}

std::string formatNumber(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// A memory size for messages: "2.0 GiB", "670.3 MiB", "12 KiB".
std::string formatBytes(double bytes)
{
    const double kiB = 1024.0, miB = kiB * 1024.0, giB = miB * 1024.0;
    if (bytes >= giB) return formatNumber("%.1f GiB", bytes / giB);
    if (bytes >= miB) return formatNumber("%.1f MiB", bytes / miB);
    return formatNumber("%.0f KiB", std::ceil(bytes / kiB));
}

std::string seconds(double t) { return formatNumber("%g s", t); }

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

bool WaistBalancer::fail(RunStatus status, const std::string& error)
{
    lastStatus_ = status;
    lastError_ = error;
    return false;
}

WaistBalancer::RunEstimate WaistBalancer::estimateRun(const PoseProvider& provider_,
                                                      double frameRate_,
                                                      bool putAllLinkPositions) const
{
    if (!body) {
        RunEstimate e;
        e.status = RunStatus::NoBody;
        e.error = "no body is set";
        return e;
    }
    RunSpan span;
    span.timeRangeLower = timeRangeLower;
    span.timeRangeUpper = timeRangeUpper;
    span.startingMargin = startingMargin;
    span.preInitialDuration = preInitialDuration;
    span.postFinalDuration = postFinalDuration;
    span.dynamicsTimeRatio = dynamicsTimeRatio;
    span.maxRunBytes = maxRunBytes_;
    return estimateRun(*body, provider_, frameRate_, putAllLinkPositions, span);
}

WaistBalancer::RunEstimate WaistBalancer::estimateRun(const Body& runBody, const PoseProvider& provider_,
                                                      double frameRate_, bool putAllLinkPositions,
                                                      const RunSpan& span)
{
    RunEstimate e;
    auto refuse = [&e](RunStatus status, const std::string& error) {
        e.status = status;
        e.error = error;
        return e;
    };
    // Time steps that are not positive and finite (a frame rate or time ratio of zero,
    // negative or NaN) allow no run.
    const double step = 1.0 / frameRate_;
    const double dynamicsStep = 1.0 / (span.dynamicsTimeRatio * frameRate_);
    if (!(step > 0.0 && std::isfinite(step) && dynamicsStep > 0.0 && std::isfinite(dynamicsStep))) {
        return refuse(RunStatus::InvalidTimeStep,
                      "the frame rate " + formatNumber("%g", frameRate_) +
                          " frames/s with the dynamics time ratio " +
                          formatNumber("%g", span.dynamicsTimeRatio) +
                          " gives no positive, finite time step");
    }

    double begin = provider_.beginTime();
    if (span.timeRangeLower > begin) begin = span.timeRangeLower;
    double end = provider_.endTime();
    if (end > span.timeRangeUpper) end = span.timeRangeUpper;

    // Frame indices; a span whose frame numbers do not fit an int is refused before any of
    // them is converted.
    auto tooLarge = [&](const char* what, double t) {
        return refuse(RunStatus::FrameRangeTooLarge,
                      std::string(what) + " " + seconds(t) + " at " +
                          formatNumber("%g", frameRate_) +
                          " frames/s is no frame number: frames are counted from 0 up to " +
                          std::to_string(INT_MAX - 1));
    };
    const double beginFrames = (begin - span.preInitialDuration) * frameRate_;
    if (std::isnan(beginFrames)) return tooLarge("the begin time", begin - span.preInitialDuration);
    e.beginFrame = 0;
    if (beginFrames > 0.0 && !roundToFrames(beginFrames, e.beginFrame)) {
        return tooLarge("the begin time", begin - span.preInitialDuration);
    }
    if (e.beginFrame < 0) e.beginFrame = 0;
    // endFrame + 1 entries must fit an int.
    if (!roundToFrames((end + span.postFinalDuration) * frameRate_, e.endFrame) || e.endFrame == INT_MAX) {
        return tooLarge("the end time", end + span.postFinalDuration);
    }
    int marginFrames;
    if (!roundToFrames(span.startingMargin * frameRate_, marginFrames)) {
        return tooLarge("the starting margin", span.startingMargin);
    }
    // A negative starting margin would begin the filter before the first written frame.
    if (marginFrames < 0) {
        return refuse(RunStatus::TooFewFrames,
                      "the starting margin " + seconds(span.startingMargin) + " is negative");
    }
    const long long f0 = static_cast<long long>(e.beginFrame) + marginFrames;
    if (f0 > INT_MAX) return tooLarge("the end of the starting margin", begin + span.startingMargin);
    const long long n = static_cast<long long>(e.endFrame) - f0 + 1;
    if (n < 3) {
        return refuse(RunStatus::TooFewFrames,
                      "the run filters " + std::to_string(std::max(n, 0LL)) + " frames (" +
                          seconds(begin) + " to " + seconds(end) + " at " +
                          formatNumber("%g", frameRate_) + " frames/s), fewer than 3");
    }

    // Memory: the staged output of the covered frames, the motion's tables when they must be
    // rebuilt around them (a run that starts after frame 0), its relative ZMPs, the waist
    // offsets and boundary CM adjustments (frames 0 … endFrame), per filtered frame the linear
    // systems of both axes with the solver's and a plain pass's scratch, and the waist
    // response's samples.
    e.motionFrames = static_cast<long long>(e.endFrame) + 1;
    e.coveredFrames = e.motionFrames - e.beginFrame;
    const double nJ = runBody.numJoints();
    const double nL = putAllLinkPositions ? runBody.numLinks() : 1;
    const double frameBytes = nJ * sizeof(double) + nL * sizeof(Affine3) + sizeof(Vector3);
    const double motionFrames = static_cast<double>(e.motionFrames);
    int stride = 1;
    roundToFrames(kResponseSampleTime * frameRate_, stride);
    e.bytes = static_cast<double>(e.coveredFrames) * frameBytes +
              (e.beginFrame > 0 ? motionFrames * (frameBytes - sizeof(Vector3)) : 0.0) +
              motionFrames * 3 * sizeof(Vector3) +
              static_cast<double>(n) * (sizeof(TridiagonalRow) + sizeof(AxisRow) + 2 * sizeof(double) +
                                        2 * sizeof(Vector3)) +
              static_cast<double>(numResponseSamples(n, std::max(stride, 1))) * sizeof(ResponseSample);
    if (!(e.bytes <= span.maxRunBytes)) {
        return refuse(RunStatus::RunTooLarge,
                      "the run needs about " + formatBytes(e.bytes) + " for " +
                          std::to_string(e.coveredFrames) + " frames (" + seconds(begin) + " to " +
                          seconds(end) + " at " + formatNumber("%g", frameRate_) +
                          " frames/s, motion frames 0 to " + std::to_string(e.endFrame) +
                          "), more than the limit of " + formatBytes(span.maxRunBytes) +
                          ": a shorter time range or a lower frame rate needs less");
    }
    return e;
}

std::string WaistBalancer::outOfMemoryError(const RunEstimate& e)
{
    return "out of memory: the run needs about " + formatBytes(e.bytes) + " for " + std::to_string(e.coveredFrames) +
           " frames, more than could be had: a shorter time range or a lower frame rate needs less";
}

bool WaistBalancer::apply(PoseProvider* provider_, BodyMotion& motion, bool putAllLinkPositions)
{
    lastStatus_ = RunStatus::Ok;
    lastError_.clear();
    lastPoseFailures_ = PoseFailures();
    if (!body) return fail(RunStatus::NoBody, "no body is set");
    if (!provider_) return fail(RunStatus::NoBody, "no pose provider is given");
    if (!waistLink) waistLink = body->rootLink();
    waistLinkIndex = waistLink->index;
    provider = provider_;
    workers_.clear();
    providerCopyRefused_ = false;
    widestSweep_ = 1;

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

    // The run's size is checked before it allocates; an allocation that fails all the same
    // fails the run (the output is committed all or nothing, so `motion` stays as it was).
    bool result;
    try {
        result = runFilter(putAllLinkPositions);
        if (result) result = storeResult(motion, putAllLinkPositions);
    } catch (const std::bad_alloc&) {
        result = fail(RunStatus::OutOfMemory, outOfMemoryError(estimateRun(*provider, frameRate, putAllLinkPositions)));
    }

    for (int i = 0; i < nJ; ++i) body->joint(i)->jointValue = orgJointValues[i];
    root->position = orgRootPosition;
    root->attitude = orgRootAttitude;
    body->calcForwardKinematics(false, false);
    provider = nullptr;
    workers_.clear(); // their providers are copies of this run's
    return result;
}

bool WaistBalancer::runFilter(bool putAllLinkPositions)
{
    const RunEstimate estimate = estimateRun(*provider, frameRate, putAllLinkPositions);
    if (estimate.status != RunStatus::Ok) return fail(estimate.status, estimate.error);

    beginTime = provider->beginTime();
    if (timeRangeLower > beginTime) beginTime = timeRangeLower;
    endTime = provider->endTime();
    if (endTime > timeRangeUpper) endTime = timeRangeUpper;
    beginFrame = estimate.beginFrame;
    endFrame = estimate.endFrame;
    int marginFrames = 0;
    roundToFrames(startingMargin * frameRate, marginFrames); // checked by the estimate
    filterBeginFrame = beginFrame + marginFrames;
    numFilteredFrames = endFrame - filterBeginFrame + 1;

    // The last frame: its CM against its desired ZMP decides whether the ending boundary
    // is at rest.
    initBodyKinematics(endFrame, Vector3::Zero());
    if (!providerBaseLink()) {
        return fail(RunStatus::NoBaseLink, "the pose provider fixes no link (no support foot) at " +
                                               seconds(frameTime(endFrame)) + ", the last frame");
    }
    if (!provider->zmp()) {
        return fail(RunStatus::NoDesiredZmp, "the pose provider gives no desired ZMP at " +
                                                 seconds(frameTime(endFrame)) + ", the last frame");
    }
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

    prepareRows();
    for (int i = 0; i < numIterations_; ++i) {
        if (!iterate()) {
            std::string why = " found no finite waist correction";
            if (isDesiredZmpMissing) {
                why = " met a frame without a desired ZMP";
            } else if (unsolvedFrame_ >= 0) {
                why += " at frame " + std::to_string(unsolvedFrame_) + " (" + seconds(frameTime(unsolvedFrame_)) +
                       "): " +
                       (unsolvedInputs_ ? "the CM height or the ZMP error there is not finite (a pose with a value "
                                          "that is not a number?)"
                                        : "the filter's equations have no solution there (the CM at or below the "
                                          "height of the floor?)");
            }
            return fail(RunStatus::IterationFailed,
                        "iteration " + std::to_string(i + 1) + " of " + std::to_string(numIterations_) + why);
        }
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
    // The staging holds the frames beginFrame … endFrame alone: its frame k is frame
    // beginFrame + k.
    BodyMotion staging;
    staging.setDimension(endFrame - beginFrame + 1, nJ, nL, true);
    MultiValueSeq& jointSeq = staging.jointValueSeq();
    MultiAffine3Seq& linkSeq = staging.linkPositionSeq();
    Vector3Seq& zmpSeq = *staging.relativeZmpSeq();
    // What the sweep's shares write into, held by reference in one place so that the sweep's
    // function holds two pointers and is stored without an allocation.
    struct Output {
        MultiValueSeq& joints;
        MultiAffine3Seq& links;
        Vector3Seq& zmps;
        int numJoints, numLinks;
        bool allLinks;
        // Frames whose seek failed: how many, the first and the last, over all shares.
        std::mutex* failedMutex;
        int numFailed, firstFailed, lastFailed;
    };
    std::mutex failedMutex;
    Output out{jointSeq, linkSeq, zmpSeq, nJ, nL, putAllLinkPositions, &failedMutex, 0, -1, -1};
    sweep(beginFrame, endFrame, [this, &out](WaistBalancer& self, int, int first, int last) {
        const Body& b = *self.body;
        const Link* root = b.rootLink();
        int numFailed = 0, firstFailed = -1, lastFailed = -1;
        auto failed = [&](int frame) {
            if (firstFailed < 0) firstFailed = frame;
            lastFailed = frame;
            ++numFailed;
        };
        // The first frame of the result was sought as the sweep began; every later one by the
        // update of the frame before it.
        if (first == beginFrame && !self.initSeekSucceeded_) failed(first);
        for (int f = first; f <= last; ++f) {
            if (!self.updateBodyKinematics(f)) failed(f + 1);

            const int k = f - beginFrame;
            MultiValueSeq::Row q = out.joints.frame(k);
            for (int j = 0; j < out.numJoints; ++j) q[j] = b.joint(j)->jointValue;
            // The computed ZMP in the root link's coordinates.
            out.zmps[k] = root->attitude.transpose() * (self.zmp - root->position);
            // The frame's evaluation left the fixed links at the ends of the tree for who reads them.
            if (out.allLinks) self.fkTraverse.updateDeferredLinks();
            for (int j = 0; j < out.numLinks; ++j) {
                const Link* link = b.link(j);
                Affine3& T = out.links.at(k, j);
                T.linear() = link->attitude;
                T.translation() = link->position;
            }
            self.setBodyPoseFromProvider();
        }
        if (numFailed == 0) return;
        const std::lock_guard<std::mutex> lock(*out.failedMutex);
        out.numFailed += numFailed;
        if (out.firstFailed < 0 || firstFailed < out.firstFailed) out.firstFailed = firstFailed;
        out.lastFailed = std::max(out.lastFailed, lastFailed);
    });
    if (out.numFailed > 0) result = false;
    // A desired ZMP missing in this sweep makes the run fail with `motion` untouched.
    if (isDesiredZmpMissing) {
        return fail(RunStatus::DesiredZmpMissing,
                    "a frame of the result has no desired ZMP; the motion is left as it was");
    }
    commitFrames(staging, motion, beginFrame, endFrame);
    if (!result) {
        // Why the first of them failed: the provider sought there once more explains it.
        PoseFailures& f = lastPoseFailures_;
        f.firstFrame = out.firstFailed;
        f.numFrames = out.numFailed;
        f.lastFrame = out.lastFailed;
        f.lastTime = frameTime(out.lastFailed);
        provider->clearSeekFailure();
        provider->seek(frameTime(f.firstFrame), waistLinkIndex, seekOffset(f.firstFrame));
        if (const boost::optional<PoseFailure> why = provider->seekFailure()) f.first = *why;
        f.first.time = frameTime(f.firstFrame);
        // What becomes of the motion (it holds those frames as near as the limbs came) is for
        // whoever runs the balancer to say.
        return fail(RunStatus::SeekFailed, formatPoseFailures(f, std::string()));
    }
    return true;
}

}  // namespace vlm
