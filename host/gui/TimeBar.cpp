#include "host/gui/TimeBar.h"
#include <cmath>

namespace vlm {

TimeBar* TimeBar::instance()
{
    static TimeBar bar;
    return &bar;
}

TimeBar::TimeBar() = default;

bool TimeBar::setTimeRange(double minTime, double maxTime)
{
    if (!std::isfinite(minTime) || !std::isfinite(maxTime)) return false;
    minTime_ = minTime;
    maxTime_ = maxTime;
    return true;
}

bool TimeBar::setFrameRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0.0) return false;
    frameRate_ = rate;
    return true;
}

}  // namespace vlm
