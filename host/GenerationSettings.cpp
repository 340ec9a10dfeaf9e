#include "host/GenerationSettings.h"
#include <cmath>

namespace vlm::generation {

namespace {
const GenerationSettings kDefaults;
}

// Whole frames per second: the time bar's spin box shows no decimals, and every front end
// takes the same values.
const SettingSpec& frameRate()
{
    static const SettingSpec s{"frame-rate", SettingKind::Count, 1.0, 10000.0, 0, 10.0,
                               kDefaults.frameRate, "frames/s", "frame rate of the generated motion",
                               {}};
    return s;
}

const SettingSpec& preInitialDuration()
{
    static const SettingSpec s{"pre-initial", SettingKind::Number, 0.0, 100.0, 2, 0.1,
                               kDefaults.preInitialDuration, "s",
                               "time before the motion's begin, posed at its first pose (only "
                               "from time 0 on)",
                               {}};
    return s;
}

const SettingSpec& postFinalDuration()
{
    static const SettingSpec s{"post-final", SettingKind::Number, 0.0, 100.0, 2, 0.1,
                               kDefaults.postFinalDuration, "s",
                               "time after the motion's end, standing at its last pose", {}};
    return s;
}

}  // namespace vlm::generation

namespace vlm {

const std::vector<GenerationSetting>& generationSettings()
{
    static const std::vector<GenerationSetting> table = {
        {generation::frameRate(), "frameRateSpin", "Frame rate",
         [](const GenerationSettings& s) { return s.frameRate; },
         [](GenerationSettings& s, double v) { s.frameRate = v; }},
        {generation::preInitialDuration(), "preInitialSpin", "Pre-initial duration",
         [](const GenerationSettings& s) { return s.preInitialDuration; },
         [](GenerationSettings& s, double v) { s.preInitialDuration = v; }},
        {generation::postFinalDuration(), "postFinalSpin", "Post-final duration",
         [](const GenerationSettings& s) { return s.postFinalDuration; },
         [](GenerationSettings& s, double v) { s.postFinalDuration = v; }},
    };
    return table;
}

bool checkTimeRange(double begin, double end, std::string* error, const std::string& text)
{
    if (begin >= 0.0 && end > begin && std::isfinite(end)) return true;
    if (error) {
        const std::string given =
            text.empty() ? formatSettingNumber(begin) + ":" + formatSettingNumber(end) : text;
        *error = "--time-range " + given + " is out of range: it needs 0 <= BEGIN < END";
    }
    return false;
}

}  // namespace vlm
