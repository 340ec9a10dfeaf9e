// Boundary smoothers: fade the waist offsets toward zero (or blend them toward the boundary
// CM adjustment) over a short window that starts at a boundary frame and runs into the motion.
#include "balancer/WaistBalancer.h"

namespace vlm {

namespace {

// The shared loop: offset[f] = s·offset[f] + (1 − s)·reference[f] for i = 0 … N − 1,
// f = startFrame + i·direction, t = i·timeStep [s], with s = weight(t) rising from 0.
// The reference is zero (fade) when `reference` is null.
template <typename Weight>
void smoothWindow(std::vector<Vector3>& offsets, const std::vector<Vector3>* reference,
                  int startFrame, int direction, int numFrames, double timeStep, Weight weight)
{
    const int size = static_cast<int>(offsets.size());
    for (int i = 0; i < numFrames; ++i) {
        const double t = i * timeStep;
        const int f = startFrame + i * direction;
        if (f < 0 || f >= size) break; // the run keeps windows inside; never write outside
        const double s = weight(t);
        if (reference) {
            offsets[f] = s * offsets[f] + (1.0 - s) * (*reference)[f];
        } else {
            offsets[f] = s * offsets[f];
        }
    }
}

// The blend reads adjustment offsets only when this run computed them: the run driver does
// the adjustment only when the run starts from the provider's waist trajectory or performs
// no iteration. Otherwise (and for any entry out of the sequence) the window fades to zero.
bool blendAvailable(bool enabled, int numIterations, int initialMode,
                    const std::vector<Vector3>& seq, int startFrame, int direction, int n)
{
    if (!enabled || (numIterations > 0 && initialMode != 1) || n <= 0) return false;
    const int lastFrame = startFrame + (n - 1) * direction;
    const int lo = std::min(startFrame, lastFrame), hi = std::max(startFrame, lastFrame);
    return lo >= 0 && hi < static_cast<int>(seq.size());
}

}  // namespace

void WaistBalancer::applyCubicBoundarySmoother(int startFrame, int direction)
{
    const int N = numBoundarySmootherFrames;
    if (N <= 0) return;
    const double T = N / frameRate; // window length [s]
    // s = 3(t/T)² − 2(t/T)³
    const double c2 = 3.0 / (T * T);
    const double c3 = -2.0 / ((T * T) * T);
    const bool blend = blendAvailable(isBoundaryCmAdjustmentEnabled, numIterations_,
                                      initialWaistTrajectoryMode, boundaryCmAdjustmentSeq,
                                      startFrame, direction, N);
    smoothWindow(waistOffsetSeq, blend ? &boundaryCmAdjustmentSeq : nullptr, startFrame, direction,
                 N, timeStep, [=](double t) { return (c3 * t + c2) * (t * t); });
}

void WaistBalancer::applyQuinticBoundarySmoother(int startFrame, int direction)
{
    const int N = numBoundarySmootherFrames;
    if (N <= 0) return;
    const double T = N / frameRate; // window length [s]
    // s = 10(t/T)³ − 15(t/T)⁴ + 6(t/T)⁵
    const double T3 = (T * T) * T;
    const double T4 = T3 * T;
    const double T5 = T4 * T;
    const double c3 = 10.0 / T3;
    const double c4 = -15.0 / T4;
    const double c5 = 6.0 / T5;
    const bool blend = blendAvailable(isBoundaryCmAdjustmentEnabled, numIterations_,
                                      initialWaistTrajectoryMode, boundaryCmAdjustmentSeq,
                                      startFrame, direction, N);
    smoothWindow(waistOffsetSeq, blend ? &boundaryCmAdjustmentSeq : nullptr, startFrame, direction,
                 N, timeStep, [=](double t) { return ((c5 * t + c4) * t + c3) * ((t * t) * t); });
}

}  // namespace vlm
