// Sweeps shared out among threads. A long sweep is cut into shares, swept by workers with a copy
// of the body and a provider of their own, and by this balancer on the calling thread. A share is
// taken up at a frame where the state a sweep carries from frame to frame can be rebuilt from
// the provider alone: the base link is the same at the frame before and at the frame, and every
// joint has a value at the frame before. From there on the share meets its frames exactly as
// one sweep from the begin would, so every number is the one of one thread.
#include <algorithm>
#include <atomic>
#include "balancer/WaistBalancer.h"
#include "host/FrameShares.h"

namespace vlm {

const Vector3& WaistBalancer::seekOffset(int frame) const
{
    const WaistBalancer& run = owner_ ? *owner_ : *this;
    if (run.plainSnapshot_) return (*run.plainSnapshot_)[static_cast<std::size_t>(frame - run.filterBeginFrame)];
    return run.waistOffsetSeq[static_cast<std::size_t>(frame)];
}

void WaistBalancer::storePlainOffset(int frame, const Vector3& offset)
{
    // A frame before the share's own is written by the share it belongs to.
    if (frame < ownFirstFrame_) return;
    (owner_ ? owner_->waistOffsetSeq : waistOffsetSeq)[static_cast<std::size_t>(frame)] = offset;
}

void WaistBalancer::startSweepAt(int frame, int sweepBegin)
{
    if (frame <= sweepBegin) {
        initBodyKinematics(frame, seekOffset(frame));
        if (!plainPassPending) primeSweepMomentum(frame);
        return;
    }
    // The frame before, evaluated as a sweep's first frame and then advanced as any other:
    // the pose, base link and momentum at `frame − 1` and the desired ZMP at `frame`. Its seek
    // of `frame` and its desired ZMPs are those the share before meets as well.
    initBodyKinematics(frame - 1, seekOffset(frame - 1));
    updateBodyKinematics(frame - 1);
    setBodyPoseFromProvider();
    numRates_ = 0; // the rates of `frame − 1` were taken against a body at rest
}

void WaistBalancer::primeSweepMomentum(int frame)
{
    // Nothing comes before a sweep's first frame: the momentum of the step into it is taken
    // from the steps after it, so that the first frame's momentum rates are those of the
    // frames after it carried back to second order (extrapolated from the next two), as the
    // recomputation of a written motion takes its first frame. Without it the first frame
    // would count the whole momentum of a motion that is moving there as a jump from rest.
    if (frame + 2 > endFrame) return;
    const double dt = dynamicsTimeStep;
    updateBodyKinematics(frame);
    setBodyPoseFromProvider();
    const Vector3 P = prevP, L = prevL; // of the step frame → frame + 1
    updateBodyKinematics(frame + 1);
    setBodyPoseFromProvider();
    Vector3 rP = dP, rL = dL;           // the rates at frame + 1
    if (frame + 3 <= endFrame) {
        updateBodyKinematics(frame + 2); // the rates at frame + 2
        rP = 2.0 * rP - dP;
        rL = 2.0 * rL - dL;
    }
    initBodyKinematics(frame, seekOffset(frame));
    prevP = P - dt * rP;
    prevL = L - dt * rL;
}

bool WaistBalancer::canStartSweepAt(int frame)
{
    if (frame < 1) return false;
    provider->seek(frameTime(frame - 1), waistLinkIndex, seekOffset(frame - 1));
    const Link* before = providerBaseLink();
    if (!before) return false;
    provider->getJointPositions(jointValues);
    for (int j = 0; j < body->numJoints(); ++j) {
        if (!providedJointValue(j)) return false;
    }
    provider->seek(frameTime(frame), waistLinkIndex, seekOffset(frame));
    return providerBaseLink() == before;
}

bool WaistBalancer::prepareWorkers(int n)
{
    if (providerCopyRefused_) return false;
    while (static_cast<int>(workers_.size()) < n) {
        auto w = std::make_unique<WaistBalancer>();
        w->body = body->clone();
        w->ownProvider_ = provider->cloneFor(w->body);
        if (!w->ownProvider_) {
            providerCopyRefused_ = true;
            return false;
        }
        w->provider = w->ownProvider_.get();
        w->waistLink = w->body->link(waistLinkIndex);
        w->jointValues.resize(static_cast<std::size_t>(body->numJoints()));
        workers_.push_back(std::move(w));
    }
    for (int i = 0; i < n; ++i) {
        WaistBalancer& w = *workers_[static_cast<std::size_t>(i)];
        w.owner_ = this;
        w.waistLinkIndex = waistLinkIndex;
        w.beginTime = beginTime;
        w.endTime = endTime;
        w.beginFrame = beginFrame;
        w.endFrame = endFrame;
        w.filterBeginFrame = filterBeginFrame;
        w.numFilteredFrames = numFilteredFrames;
        w.frameRate = frameRate;
        w.timeStep = timeStep;
        w.dynamicsTimeStep = dynamicsTimeStep;
        w.dynamicsTimeStep2 = dynamicsTimeStep2;
        w.gravity = gravity;
        w.mg = mg;
        w.plainPassPending = plainPassPending;
        w.isDesiredZmpMissing = false;
    }
    return true;
}

void WaistBalancer::sweep(int sweepBegin, int last, const SweepFn& fn)
{
    // Threads with at least minSweepShareFrames_ frames each, and a few shares per thread,
    // taken in turn by whichever thread is free: threads that run slower than others (a busy
    // core) then make no one wait at the end.
    constexpr int sharesPerThread = 4;
    const FrameShares perThread =
        splitFrames(sweepBegin, last, threadsOrMachine(numThreads_), minSweepShareFrames_);
    int threads = perThread.shares;
    if (threads == 1) {
        startSweepAt(sweepBegin, sweepBegin);
        fn(*this, 0, sweepBegin, last);
        return;
    }
    std::vector<int> firsts{sweepBegin};
    if (prepareWorkers(threads - 1)) {
        const FrameShares planned = splitFrames(sweepBegin, last, threads * sharesPerThread, 1);
        // Where each share begins: the first frame from its planned begin on where a sweep can
        // be taken up (a support switch may lie right there); a share without one joins the one
        // before.
        WaistBalancer& probe = *workers_.front();
        for (int k = 1; k < planned.shares; ++k) {
            const int from = std::max(planned.begin(k), firsts.back() + 2);
            const int to = std::min(planned.end(k), from + kSweepStartSearchFrames);
            for (int f = from; f <= to; ++f) {
                if (probe.canStartSweepAt(f)) {
                    firsts.push_back(f);
                    break;
                }
            }
        }
    }
    const int n = static_cast<int>(firsts.size());
    threads = std::min(threads, n);
    widestSweep_ = std::max(widestSweep_, n);

    std::atomic<int> next{0};
    runTasks(threads, [&](int t) {
        WaistBalancer& self = (t == threads - 1) ? *this : *workers_[static_cast<std::size_t>(t)];
        for (int k = next++; k < n; k = next++) {
            const int first = firsts[static_cast<std::size_t>(k)];
            const int lastOfShare = (k == n - 1) ? last : firsts[static_cast<std::size_t>(k) + 1] - 1;
            self.ownFirstFrame_ = first;
            self.startSweepAt(first, sweepBegin);
            fn(self, k, first, lastOfShare);
        }
    });
    ownFirstFrame_ = 0;
    for (int t = 0; t + 1 < threads; ++t) {
        if (workers_[static_cast<std::size_t>(t)]->isDesiredZmpMissing) isDesiredZmpMissing = true;
    }
}

}  // namespace vlm
