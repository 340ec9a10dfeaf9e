#include "balancer/BalancerSettings.h"
#include <algorithm>
#include "balancer/WaistBalancer.h"

namespace vlm {

bool BalancerSettings::operator==(const BalancerSettings& o) const
{
    return startingMargin == o.startingMargin && numIterations == o.numIterations &&
           plainInitial == o.plainInitial && boundaryConditionType == o.boundaryConditionType &&
           boundarySmootherType == o.boundarySmootherType &&
           boundarySmootherTime == o.boundarySmootherTime &&
           boundaryCmAdjustment == o.boundaryCmAdjustment &&
           boundaryCmAdjustmentTransitionTime == o.boundaryCmAdjustmentTransitionTime &&
           gravity == o.gravity && dynamicsTimeRatio == o.dynamicsTimeRatio;
}

namespace {

std::vector<const char*> names(const char* (*name)(int), int count)
{
    std::vector<const char*> out;
    for (int type = 0; type < count; ++type) out.push_back(name(type));
    return out;
}

}  // namespace

#define VLM_SETTING_FIELD(field, type)                                                     \
    [](const BalancerSettings& s) { return static_cast<double>(s.field); },                \
        [](BalancerSettings& s, double v) { s.field = static_cast<type>(v); }

const std::vector<BalancerSetting>& balancerSettings()
{
    static const BalancerSettings d;
    static const std::vector<BalancerSetting> table = {
        {{"starting-margin", SettingKind::Number, 0.0, 1.0, 1, 0.1, d.startingMargin, "s",
          "time at the start during which the waist is not corrected", {}},
         "startingMarginSpin", VLM_SETTING_FIELD(startingMargin, double)},
        {{"iterations", SettingKind::Count, 0, 99, 0, 1, double(d.numIterations), "",
          "number of filter iterations", {}},
         "numIterationsSpin", VLM_SETTING_FIELD(numIterations, int)},
        {{"plain-initial", SettingKind::Switch, 0, 1, 0, 1, d.plainInitial ? 1.0 : 0.0, "",
          "build the initial waist trajectory from the desired ZMP alone", {}},
         "plainInitialCheck", VLM_SETTING_FIELD(plainInitial, bool)},
        {{"boundary-condition", SettingKind::Choice, 0, 1, 0, 1, double(d.boundaryConditionType),
          "", "boundary condition of the filter",
          names(&WaistBalancer::boundaryConditionTypeName, 2)},
         "boundaryConditionCombo", VLM_SETTING_FIELD(boundaryConditionType, int)},
        {{"boundary-smoother", SettingKind::Choice, 0, 2, 0, 1, double(d.boundarySmootherType), "",
          "boundary smoother trajectory type", names(&WaistBalancer::boundarySmootherTypeName, 3)},
         "boundarySmootherCombo", VLM_SETTING_FIELD(boundarySmootherType, int)},
        {{"smoother-time", SettingKind::Number, 0.0, 9.9, 1, 0.1, d.boundarySmootherTime, "s",
          "time length of the smooth connection at each boundary", {}},
         "boundarySmootherTimeSpin", VLM_SETTING_FIELD(boundarySmootherTime, double)},
        {{"cm-adjustment", SettingKind::Switch, 0, 1, 0, 1, d.boundaryCmAdjustment ? 1.0 : 0.0, "",
          "bring the CM over the desired ZMP around the boundaries first", {}},
         "boundaryCmAdjustmentCheck", VLM_SETTING_FIELD(boundaryCmAdjustment, bool)},
        {{"transition-time", SettingKind::Number, 0.1, 9.9, 1, 0.1,
          d.boundaryCmAdjustmentTransitionTime, "s", "transition time of the boundary CM adjustment",
          {}},
         "boundaryCmAdjustmentTransitionTimeSpin",
         VLM_SETTING_FIELD(boundaryCmAdjustmentTransitionTime, double)},
        {{"gravity", SettingKind::Number, 0.01, 99.99, 2, 0.01, d.gravity, "m/s^2",
          "gravitational acceleration", {}},
         "gravitySpin", VLM_SETTING_FIELD(gravity, double)},
        {{"time-ratio", SettingKind::Number, 0.01, 9.99, 2, 0.01, d.dynamicsTimeRatio, "",
          "dynamics time ratio (divides the frame period)", {}},
         "dynamicsTimeRatioSpin", VLM_SETTING_FIELD(dynamicsTimeRatio, double)},
    };
    return table;
}

#undef VLM_SETTING_FIELD

const BalancerSetting* findBalancerSetting(const std::string& key)
{
    for (const BalancerSetting& s : balancerSettings()) {
        if (key == s.rule.key) return &s;
    }
    return nullptr;
}

bool checkBalancerSettings(const BalancerSettings& s, std::string* error)
{
    for (const BalancerSetting& setting : balancerSettings()) {
        if (!checkSetting(setting.rule, setting.get(s), error)) {
            if (error) *error = "--" + std::string(setting.rule.key) + " " + *error;
            return false;
        }
    }
    return true;
}

WaistBalancer::RunSpan runSpan(const BalancerSettings& s, const GenerationSettings& g, double maxRunBytes)
{
    WaistBalancer::RunSpan span;
    // The run covers the time bar's range or everything; apply intersects this with the
    // provider's own span (an upper end below the lower one is the lower one, as
    // WaistBalancer::setTimeRange takes it).
    if (g.timeBarRangeOnly) {
        span.timeRangeLower = g.timeBarMin;
        span.timeRangeUpper = std::max(g.timeBarMin, g.timeBarMax);
    }
    span.startingMargin = s.startingMargin;
    span.preInitialDuration = g.preInitialDuration;
    span.postFinalDuration = g.postFinalDuration;
    span.dynamicsTimeRatio = s.dynamicsTimeRatio;
    if (maxRunBytes > 0.0) span.maxRunBytes = maxRunBytes;
    return span;
}

WaistBalancer::RunEstimate estimateRun(const Body& body, const PoseProvider& provider,
                                       const BalancerSettings& s, const GenerationSettings& g,
                                       double maxRunBytes)
{
    return WaistBalancer::estimateRun(body, provider, g.frameRate, g.se3, runSpan(s, g, maxRunBytes));
}

void configure(WaistBalancer& balancer, const BalancerSettings& s, const GenerationSettings& g)
{
    const WaistBalancer::RunSpan span = runSpan(s, g);
    balancer.setTimeRange(span.timeRangeLower, span.timeRangeUpper);
    balancer.setMargins(span.startingMargin, span.preInitialDuration, span.postFinalDuration);
    balancer.setNumIterations(s.numIterations);
    balancer.setBoundaryConditionType(s.boundaryConditionType);
    balancer.setBoundarySmoother(s.boundarySmootherType, s.boundarySmootherTime);
    balancer.setBoundaryCmAdjustment(s.boundaryCmAdjustment, s.boundaryCmAdjustmentTransitionTime);
    balancer.setInitialWaistTrajectoryMode(s.plainInitial ? 0 : 1);
    balancer.setGravity(s.gravity);
    balancer.setDynamicsTimeRatio(span.dynamicsTimeRatio);
}

}  // namespace vlm

namespace vlm {

bool balance(WaistBalancer& balancer, const BodyPtr& body, PoseProvider& provider,
             const BalancerSettings& s, const GenerationSettings& g, BodyMotion& motion)
{
    balancer.setBody(body);
    configure(balancer, s, g);
    motion.setFrameRate(g.frameRate);
    return balancer.apply(&provider, motion, g.se3);
}

}  // namespace vlm
