#pragma once
// The ten values of the Balancer's settings panel, in the panel's order: what each means, its
// unit, range, decimals, step and default. This is the one place these numbers live: the
// panel builds its widgets from this table, the balance hook and every application read a
// run's settings through it, and configure() hands them to a WaistBalancer.
#include <cstddef>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "host/PoseProvider.h"
#include "host/SettingSpec.h"
#include "balancer/WaistBalancer.h"

namespace vlm {


struct BalancerSettings {
    double startingMargin = 0.0;                     // [s]
    int numIterations = 2;
    bool plainInitial = false;                       // initial waist trajectory from the ZMP alone
    int boundaryConditionType = 0;                   // 0 "position", 1 "zero-velocity"
    int boundarySmootherType = 2;                    // 0 "off", 1 "cubic", 2 "quintic"
    double boundarySmootherTime = 0.5;               // [s]
    bool boundaryCmAdjustment = false;
    double boundaryCmAdjustmentTransitionTime = 1.0; // [s]
    double gravity = 9.8;                            // [m/s²]
    double dynamicsTimeRatio = 1.0;

    bool operator==(const BalancerSettings& o) const;
    bool operator!=(const BalancerSettings& o) const { return !(*this == o); }
};

// One panel value: its rule (key = option name) and the objectName of its panel widget.
struct BalancerSetting {
    SettingSpec rule;
    const char* widget;
    // The value in `s`, and setting it (a Count, Switch or Choice from a whole number).
    double (*get)(const BalancerSettings& s);
    void (*set)(BalancerSettings& s, double value);
};

// The ten, in the panel's order; the defaults are those of BalancerSettings{}.
const std::vector<BalancerSetting>& balancerSettings();
// The entry with this key ("gravity"); null when there is none.
const BalancerSetting* findBalancerSetting(const std::string& key);

// Every value within its range and decimals; otherwise false with "--KEY VALUE is ..." in *error.
bool checkBalancerSettings(const BalancerSettings& s, std::string* error);

// Gives a run's settings to the balancer through its parameter operations, as the balance
// hook does before every run: the panel's ten values (the plain-initial switch is initial
// waist trajectory mode 0, otherwise 1), the tool bar's margins and the time range (the time
// bar's range, or everything).
void configure(WaistBalancer& balancer, const BalancerSettings& s, const GenerationSettings& g);

// The parameters of a run's size (WaistBalancer::RunSpan) as configure() sets them from the
// settings; `maxRunBytes` 0 for the balancer's default limit.
WaistBalancer::RunSpan runSpan(const BalancerSettings& s, const GenerationSettings& g,
                               double maxRunBytes = 0.0);

// What a run of `provider` on `body` with these settings would cover and allocate, and whether
// it fits the limit (maxRunBytes, 0 for the balancer's default), as the balancer works it out
// before it allocates: a front end checks this before any run.
WaistBalancer::RunEstimate estimateRun(const Body& body, const PoseProvider& provider,
                                     const BalancerSettings& s, const GenerationSettings& g,
                                       double maxRunBytes = 0.0);

// One whole run without the host's GUI, as a generation through the tool bar makes it: the
// body, the settings, the motion's frame rate, then apply() into `motion` (every link's pose
// with g.se3, the root's alone otherwise). For programs that hold balancers of their own, one
// per thread (a batch, the Python module).
bool balance(WaistBalancer& balancer, const BodyPtr& body, PoseProvider& provider,
             const BalancerSettings& s, const GenerationSettings& g, BodyMotion& motion);

}  // namespace vlm
