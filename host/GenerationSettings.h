#pragma once
// The settings of one motion generation that belong to the host, not to the balancer: the
// motion generation tool bar's margins and SE3 switch, the time bar's range and frame rate.
// The tool bar, the time bar, the command line and the window all take their defaults and
// ranges from here.
#include <string>
#include <vector>
#include "host/Export.h"
#include "host/SettingSpec.h"

namespace vlm {

struct GenerationSettings {
    double preInitialDuration = 1.0; // [s] standing still before the motion
    double postFinalDuration = 1.0;  // [s] standing still after it
    bool timeBarRangeOnly = false;   // generate only timeBarMin … timeBarMax
    double timeBarMin = 0.0;         // [s] the time bar's range
    double timeBarMax = 30.0;        // [s]
    bool se3 = false;                // write the poses of all links, not only the root's
    double frameRate = 100.0;        // [frames/s] of the generated motion
};

// The memory one run may take [bytes] unless the user allows more (--max-run-memory): the
// balancer's run (WaistBalancer::maxRunBytes) and the reading of a dense motion each refuse,
// with their estimate, what would need more. 2 GiB holds a 10-minute motion of a 60-link
// robot at 100 frames/s with every link pose many times over.
constexpr double kDefaultRunMemoryBytes = 2.0 * 1024.0 * 1024.0 * 1024.0;

namespace generation {
// The numbers a user sets (the time range is checked against the motion, not a fixed range).
VLM_HOST_EXPORT const SettingSpec& frameRate();
VLM_HOST_EXPORT const SettingSpec& preInitialDuration();
VLM_HOST_EXPORT const SettingSpec& postFinalDuration();
}  // namespace generation

// One of those numbers: its rule (key = option name), the objectName and label of the window's
// control for it, and its value in a GenerationSettings.
struct GenerationSetting {
    const SettingSpec& rule;
    const char* widget;
    const char* label;
    double (*get)(const GenerationSettings& s);
    void (*set)(GenerationSettings& s, double value);
};

// The three, in the order every front end lists them (frame rate, pre-initial, post-final);
// the SE3 switch and the time range are not numbers of a fixed range and stand apart.
VLM_HOST_EXPORT const std::vector<GenerationSetting>& generationSettings();

// Whether BEGIN:END [s] is a time range a generation takes (0 <= BEGIN < END, both finite);
// otherwise false with "--time-range TEXT is out of range: it needs 0 <= BEGIN < END" in
// *error, TEXT as given (or BEGIN:END formatted when `text` is empty).
VLM_HOST_EXPORT bool checkTimeRange(double begin, double end, std::string* error,
                                    const std::string& text = std::string());

}  // namespace vlm
