#pragma once
// The frames of a run, as the balancer derives them from the provider's span, the time range,
// the margins, the frame rate and the smoother settings: which frames are written, which are
// filtered, where the boundary smoother windows lie, and the frames between them over which a
// run's result is judged (the before/after comparison window: from the frame after the first
// window to the frame before the second, since the smoothers fade the correction in and out by
// design and a frame's ZMP is taken from it and its neighbours). The one statement of these
// rules outside the run itself; a test holds it to what apply() derives.
#include "balancer/BalancerSettings.h"
#include "host/GenerationSettings.h"
#include "host/PoseProvider.h"

namespace vlm {

struct FrameWindows {
    double frameRate = 100.0;   // [frames/s]
    int beginFrame = 0;         // first frame written
    int endFrame = -1;          // last frame written
    int filterBeginFrame = 0;   // first frame the filter corrects (after the starting margin)
    int smootherFrames = 0;     // frames of each boundary smoother window, 0 when it is off
    int statsBegin = 0;         // first frame of the comparison window
    int statsEnd = -1;          // last frame: the filtered frames whose ZMP (from the frame and
                                // its two neighbours) no smoother window touches
    double beginTime = 0.0;     // [s] the provider's span within the time range
    double endTime = 0.0;       // [s]
    bool representable = true;  // false when a frame number does not fit an int (then no frames)

    int numFrames() const { return endFrame - beginFrame + 1; }
    // The time [s] at which the balancer seeks frame f: f / frameRate held to beginTime … endTime.
    double seekTime(int f) const;
};

// The windows of a run of `provider` with these settings. The smoother windows are frames
// filterBeginFrame … + smootherFrames − 1 and endFrame − smootherFrames + 1 … endFrame.
FrameWindows frameWindows(const PoseProvider& provider, const BalancerSettings& s,
                          const GenerationSettings& g);

}  // namespace vlm
