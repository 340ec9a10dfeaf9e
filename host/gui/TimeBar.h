#pragma once
#include "host/Export.h"
#include "host/GenerationSettings.h"

namespace vlm {

// The host's time bar: the time range [s] the user works on and the frame rate [frames/s]
// that generated motions get. GUI thread only.
class VLM_HOST_EXPORT TimeBar {
public:
    static TimeBar* instance(); // never null

    TimeBar();
    TimeBar(const TimeBar&) = delete;
    TimeBar& operator=(const TimeBar&) = delete;

    double minTime() const { return minTime_; } // [s]
    double maxTime() const { return maxTime_; } // [s]
    double frameRate() const { return frameRate_; } // [frames/s]

    // Stores the range as given, also when maxTime is not above minTime (users of the range
    // decide what an empty range means). False, and nothing changed, for a non-finite bound.
    bool setTimeRange(double minTime, double maxTime);
    // False, and nothing changed, unless rate is finite and positive.
    bool setFrameRate(double rate);

private:
    double minTime_ = GenerationSettings().timeBarMin;
    double maxTime_ = GenerationSettings().timeBarMax;
    double frameRate_ = GenerationSettings().frameRate;
};

}  // namespace vlm
