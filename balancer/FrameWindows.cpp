#include "balancer/FrameWindows.h"
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace vlm {

namespace {

// Whole frames from a time product, halves away from zero, as the balancer rounds; false when
// the result does not fit an int (also for NaN).
bool roundFrames(double x, int& frames)
{
    const double r = x > 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    if (!(r >= static_cast<double>(INT_MIN) && r < static_cast<double>(INT_MAX))) return false;
    frames = static_cast<int>(r);
    return true;
}

}  // namespace

double FrameWindows::seekTime(int f) const
{
    const double t = f / frameRate;
    const double t1 = endTime > t ? t : endTime;
    return t1 > beginTime ? t1 : beginTime;
}

FrameWindows frameWindows(const PoseProvider& provider, const BalancerSettings& s,
                          const GenerationSettings& g)
{
    FrameWindows w;
    w.frameRate = g.frameRate;
    double lower = 0.0, upper = DBL_MAX;
    if (g.timeBarRangeOnly) {
        lower = g.timeBarMin;
        upper = g.timeBarMax > g.timeBarMin ? g.timeBarMax : g.timeBarMin;
    }
    w.beginTime = std::max(provider.beginTime(), lower);
    w.endTime = provider.endTime() > upper ? upper : provider.endTime();
    // A span that starts before time 0 starts at frame 0, as in the run.
    const double beginFrames = (w.beginTime - g.preInitialDuration) * w.frameRate;
    int begin = 0, end = 0, margin = 0;
    if (std::isnan(beginFrames) || (beginFrames > 0.0 && !roundFrames(beginFrames, begin)) ||
        !roundFrames((w.endTime + g.postFinalDuration) * w.frameRate, end) ||
        !roundFrames(s.startingMargin * w.frameRate, margin) ||
        static_cast<long long>(std::max(0, begin)) + margin > INT_MAX) {
        w.representable = false;
        return w; // no frames
    }
    w.beginFrame = std::max(0, begin);
    w.endFrame = end;
    w.filterBeginFrame = w.beginFrame + margin;
    const long long numFiltered = static_cast<long long>(w.endFrame) - w.filterBeginFrame + 1;
    int n = 0;
    if (s.boundarySmootherType != 0 && s.boundaryConditionType == 0 &&
        roundFrames(s.boundarySmootherTime * w.frameRate, n) && n < numFiltered / 3) {
        w.smootherFrames = n;
    }
    // A frame's ZMP is taken from it and its two neighbours: the window begins a frame after the
    // smoother's and ends a frame before the other one, where no frame the smoothers change
    // counts.
    const int edge = w.smootherFrames > 0 ? w.smootherFrames + 1 : 0;
    w.statsBegin = w.filterBeginFrame + edge;
    w.statsEnd = w.endFrame - edge;
    return w;
}

}  // namespace vlm
