#include "job/RunSummary.h"
#include <sys/resource.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include "host/TextFormat.h"

namespace vlm::apps {

namespace {

std::string mm(double metres)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.2f", 1000.0 * metres);
    return buf;
}

std::string errorRow(const std::string& label, const ZmpTrack& t)
{
    std::string row = label;
    row.resize(34, ' ');
    return row + mm(t.x.max) + " " + mm(t.y.max) + " " + mm(t.x.rms) + " " + mm(t.y.rms) + " " +
           mm(t.maxHorizontal);
}

std::string ratio(double before, double after)
{
    char buf[32];
    if (after > 0.0) std::snprintf(buf, sizeof buf, "%7.1fx", before / after);
    else std::snprintf(buf, sizeof buf, "%8s", before > 0.0 ? "inf" : "-"); // both zero: no ratio
    return buf;
}

nlohmann::json errorsJson(const ZmpTrack& t)
{
    return {{"max_x", t.x.max}, {"max_y", t.y.max}, {"rms_x", t.x.rms}, {"rms_y", t.y.rms},
            {"max_xy", t.maxHorizontal}};
}

// JSON has no infinity or NaN: a figure that is not finite is null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// The feasibility metrics as a table: before and, unless the run only checked, after.
std::string metricsText(const RunSummary& s)
{
    const MotionMetrics& b = s.metrics.before;
    const MotionMetrics& a = s.metrics.after;
    if (!b.measured && !a.measured) return std::string();
    const bool both = a.measured;
    auto cell = [](const MotionMetrics& m, bool known, double v, const char* unit) {
        char buf[32];
        if (!m.measured || !known) std::snprintf(buf, sizeof buf, "%10s", "-");
        else if (unit[0] == '%') std::snprintf(buf, sizeof buf, "%8.1f %%", 100.0 * v);
        else std::snprintf(buf, sizeof buf, "%10.1f", 1000.0 * v);
        return std::string(buf);
    };
    std::string out = formatText("\n%-40s%10s%s\n", "Feasibility of the motion", both ? "before" : "as given",
                             both ? "     after" : "");
    auto row = [&](const char* label, bool knownBefore, double before, bool knownAfter, double after, const char* unit) {
        std::string line = "  ";
        line += label;
        line.resize(40, ' ');
        line += cell(b, knownBefore, before, unit);
        if (both) line += cell(a, knownAfter, after, unit);
        out += line + "\n";
    };
    row("ZMP outside the support polygon", b.supportKnown, b.zmpOutsideShare, a.supportKnown, a.zmpOutsideShare, "%");
    row("smallest support margin [mm]", b.supportKnown, b.supportMarginMin, a.supportKnown, a.supportMarginMin, "mm");
    row("largest ZMP error [mm]", b.errorKnown, b.zmpErrorMax, a.errorKnown, a.zmpErrorMax, "mm");
    row("deepest penetration [mm]", true, b.penetrationMax, true, a.penetrationMax, "mm");
    row(formatText("frames beyond %.0f mm of penetration", 1000.0 * kPenetrationTolerance).c_str(), true,
        b.penetrationShare, true, a.penetrationShare, "%");
    row("largest foot slide on the floor [mm]", true, b.footSlideMax, true, a.footSlideMax, "mm");
    row("frames with no foot on the floor", true, b.flightShare, true, a.flightShare, "%");
    out += "  (the share outside: of the frames with a foot on the floor)\n";
    const RepairMetrics& r = s.metrics.repair;
    if (r.measured) {
        out += formatText("  the repair moved the waist %.1f mm at most (%.1f mm RMS)", 1000.0 * r.waistShiftMax,
                      1000.0 * r.waistShiftRms);
        out += r.jointChangeJoint.empty()
                   ? std::string(", no revolute joint\n")
                   : formatText(" and joint \"%s\" %.2f deg\n", r.jointChangeJoint.c_str(), r.jointChangeMax * 180.0 / M_PI);
    }
    if (s.verdict.verdict != Verdict::None) {
        out += "Verdict   " + std::string(verdictName(s.verdict.verdict)) +
               (s.verdict.reason.empty() ? "" : ": " + s.verdict.reason) + "\n";
    }
    return out;
}

std::string writtenText(const RunSummary& s)
{
    if (s.outputs.empty()) return std::string();
    std::string files;
    for (const std::string& f : s.outputs) files += (files.empty() ? "" : ", ") + f;
    return "Written   " + files + "\n";
}

}  // namespace

const char* toleranceStopName(ToleranceResult::Stop stop)
{
    switch (stop) {
    case ToleranceResult::Stop::Reached: return "reached";
    case ToleranceResult::Stop::StoppedFalling: return "stopped falling";
    case ToleranceResult::Stop::Cap: break;
    }
    return "max iterations";
}

std::vector<Vector3> rootPositions(const BodyMotion& motion, const FrameWindows& w)
{
    std::vector<Vector3> out;
    const int first = std::max(0, w.beginFrame), last = std::min(w.endFrame, motion.numFrames() - 1);
    if (last < first) return out;
    out.reserve(static_cast<std::size_t>(last - first + 1));
    for (int f = first; f <= last; ++f) out.push_back(motion.linkPositionSeq().at(f, 0).translation());
    return out;
}

WaistShift waistShift(const BodyMotion& balanced, const std::vector<Vector3>& unbalancedRoot,
                      const FrameWindows& w)
{
    WaistShift out;
    const int first = std::max(0, w.beginFrame);
    const int last = std::min({w.endFrame, balanced.numFrames() - 1,
                               first + static_cast<int>(unbalancedRoot.size()) - 1});
    for (int f = first; f <= last; ++f) {
        const Vector3 d = balanced.linkPositionSeq().at(f, 0).translation() -
                          unbalancedRoot[static_cast<std::size_t>(f - first)];
        const double h = d.head<2>().norm();
        if (out.frame < 0 || h > out.max) {
            out.max = h;
            out.frame = f;
            out.time = f / w.frameRate;
        }
    }
    return out;
}

WaistShift waistShift(const BodyMotion& balanced, const BodyMotion& unbalanced,
                      const FrameWindows& w)
{
    return waistShift(balanced, rootPositions(unbalanced, w), w);
}

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage); // ru_maxrss in KiB on Linux
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string formatSummaryText(const RunSummary& s)
{
    const FrameWindows& w = s.windows;
    std::string out;
    out += formatText("\nMotion  %s on %s (%d joints, %.1f kg)\n", s.motionPath.c_str(),
                  s.robotPath.c_str(), s.numJoints, s.totalMass);
    out += formatText("Frames  %d to %d at %g frames/s (%.2f s to %.2f s); errors over %.2f s to %.2f s,\n"
                  "        outside the boundary smoother windows\n",
                  w.beginFrame, w.endFrame, w.frameRate, w.beginFrame / w.frameRate,
                  w.endFrame / w.frameRate, w.statsBegin / w.frameRate, w.statsEnd / w.frameRate);
    for (const std::string& note : s.notes) out += note + "\n";
    if (s.checkOnly) {
        // Measured as given, nothing balanced.
        out += metricsText(s);
        for (const std::string& warning : s.warnings) out += "Warning: " + warning + "\n";
        out += formatText("\nRun time  %.3f s in all; peak memory %.1f MiB\n", s.totalSeconds, s.peakMemoryMiB);
        return out + writtenText(s);
    }
    out += "\nHorizontal ZMP error against the desired ZMP, recomputed from the motion [mm]\n";
    out += formatText("%-34s%8s %8s %8s %8s %8s\n", "", "max x", "max y", "RMS x", "RMS y", "max xy");
    out += errorRow("  unbalanced (0 iterations)", s.unbalanced) + "\n";
    out += errorRow("  balanced (" + std::to_string(s.settings.numIterations) + " iterations)",
                    s.balanced) + "\n";
    out += formatText("%-34s%s %s %17s %s\n", "  max before / max after",
                  ratio(s.unbalanced.x.max, s.balanced.x.max).c_str(),
                  ratio(s.unbalanced.y.max, s.balanced.y.max).c_str(), "",
                  ratio(s.unbalanced.maxHorizontal, s.balanced.maxHorizontal).c_str());
    out += "  (max xy: the largest horizontal distance between the two ZMPs)\n";
    if (!s.convergence.empty()) {
        out += "\nConvergence: error after each number of iterations (one run each) [mm]\n";
        out += formatText("%-34s%8s %8s %8s %8s %8s\n", "  iterations", "max x", "max y", "RMS x",
                      "RMS y", "max xy");
        for (std::size_t n = 0; n < s.convergence.size(); ++n) {
            out += errorRow(formatText("  %10zu", n), s.convergence[n]) + "\n";
        }
    }
    if (s.tolerance.asked) {
        const ToleranceResult& t = s.tolerance;
        out += formatText("\nTolerance %g mm: %s after %d iteration%s (largest error %.3g mm)", 1000.0 * t.tolerance,
                      t.reached ? "reached" : "not reached", t.iterations, t.iterations == 1 ? "" : "s",
                      1000.0 * t.error);
        if (t.stop == ToleranceResult::Stop::StoppedFalling) {
            // What the iteration cannot remove: where the balancer's model of the motion and the
            // recomputation differ, partly by terms of the order of the time step squared (a limb
            // at its limit or out of reach, said in its own line, holds the waist too).
            out += "\n          the error stopped falling (one more iteration lowers it by less than 1 %): the rest is"
                   "\n          where the balancer's model and the recomputation differ (the time step's share"
                   "\n          falls with a higher --frame-rate)";
        } else if (t.stop == ToleranceResult::Stop::Cap && !t.reached) {
            out += formatText("\n          still falling at --max-iterations %d: more iterations lower it", t.iterations);
        }
        out += "\n";
    }
    if (s.margin.known) {
        out += formatText("\nSupport polygon margin of the balanced ZMP: %.1f mm at its smallest (t = %.2f s)%s\n",
                      1000.0 * s.margin.min, s.margin.time,
                      s.margin.min < 0.0 ? ", outside the polygon" : "");
    } else {
        out += "\nSupport polygon margin: unknown (a foot on the floor has no sole size: give it with --sole LINK=L,W)\n";
    }
    if (s.soleTilt.known) {
        out += formatText("Sole tilt on the floor: %.2f deg at its largest (%s, t = %.2f s)\n",
                      s.soleTilt.max * 180.0 / M_PI, s.soleTilt.link.c_str(), s.soleTilt.time);
    }
    if (s.waistShift.frame >= 0) {
        out += formatText("Waist shift of the balancer: %.1f mm at its largest (t = %.2f s)\n",
                      1000.0 * s.waistShift.max, s.waistShift.time);
    }
    if (!s.physics.empty()) out += "\n";
    for (const PhysicsFigures& p : s.physics) out += p.text;
    out += metricsText(s);
    for (const std::string& warning : s.warnings) out += "Warning: " + warning + "\n";
    out += formatText("\nRun time  %.3f s for the balanced generation, %.3f s in all; peak memory %.1f MiB\n",
                  s.balanceSeconds, s.totalSeconds, s.peakMemoryMiB);
    return out + writtenText(s);
}

namespace {

// A setting's value as JSON: a switch as a boolean, a choice by its name, a count as a whole
// number.
nlohmann::json settingJson(const SettingSpec& rule, double v)
{
    switch (rule.kind) {
    case SettingKind::Switch: return v != 0.0;
    case SettingKind::Choice: return rule.choices[static_cast<std::size_t>(v)];
    case SettingKind::Count: return static_cast<int>(v);
    case SettingKind::Number: break;
    }
    return v;
}

nlohmann::json settingsObject(const BalancerSettings& s, const GenerationSettings& g)
{
    using nlohmann::json;
    json settings = json::object();
    for (const BalancerSetting& setting : balancerSettings()) {
        settings[setting.rule.key] = settingJson(setting.rule, setting.get(s));
    }
    for (const GenerationSetting& setting : generationSettings()) {
        settings[setting.rule.key] = settingJson(setting.rule, setting.get(g));
    }
    settings["time-range"] = g.timeBarRangeOnly ? json::array({g.timeBarMin, g.timeBarMax}) : json();
    settings["se3"] = g.se3;
    return settings;
}

// One motion's metrics under their fixed names, in millimetres and shares; null where not
// measured or unknown. With the physics check, every engine's verdict on the motion (its
// figures labelled `label`) aggregated: all feasible, all upright.
nlohmann::json motionMetricsJson(const MotionMetrics& m, const std::vector<PhysicsFigures>& physics,
                                 const char* label)
{
    using nlohmann::json;
    if (!m.measured) return json();
    auto mm = [](bool known, double metres) { return known ? number(1000.0 * metres) : json(); };
    json out = {{"frames", m.frames},
                {"zmp_outside_share", m.supportKnown ? number(m.zmpOutsideShare) : json()},
                {"support_margin_min_mm", mm(m.supportKnown, m.supportMarginMin)},
                {"zmp_error_max_mm", mm(m.errorKnown, m.zmpErrorMax)},
                {"penetration_share", number(m.penetrationShare)},
                {"penetration_max_mm", mm(true, m.penetrationMax)},
                {"foot_slide_max_mm", mm(true, m.footSlideMax)},
                {"flight_share", number(m.flightShare)}};
    // Per engine: its inverse dynamics' verdict and its simulation's (upright under every
    // controller variant where it ran them); then all of them.
    json feasible, upright, engines = json::object();
    for (const PhysicsFigures& p : physics) {
        if (p.label != label || !p.valid) continue;
        const bool up = p.variants.variants > 0 ? p.variants.allUpright() : p.upright;
        engines[p.engine] = {{"feasible", p.feasible}, {"upright", p.simulated ? json(up) : json()}};
        feasible = (feasible.is_null() || feasible.get<bool>()) && p.feasible;
        if (p.simulated) upright = (upright.is_null() || upright.get<bool>()) && up;
    }
    if (!physics.empty()) {
        out["physics"] = engines;
        out["physics_feasible"] = feasible;
        out["physics_upright"] = upright;
    }
    return out;
}

nlohmann::json metricsJson(const RunSummary& s)
{
    using nlohmann::json;
    const RepairMetrics& r = s.metrics.repair;
    return {{"before", motionMetricsJson(s.metrics.before, s.physics, "unbalanced")},
            {"after", motionMetricsJson(s.metrics.after, s.physics, "balanced")},
            {"waist_shift_max_mm", r.measured ? number(1000.0 * r.waistShiftMax) : json()},
            {"waist_shift_rms_mm", r.measured ? number(1000.0 * r.waistShiftRms) : json()},
            {"joint_change_max_deg", r.measured ? number(r.jointChangeMax * 180.0 / M_PI) : json()}};
}

nlohmann::json thresholdsJson(const VerdictThresholds& t)
{
    nlohmann::json out = nlohmann::json::object();
    for (const VerdictThreshold& v : verdictThresholds()) out[v.rule.key] = v.get(t);
    return out;
}

}  // namespace

std::string dumpJson(const nlohmann::json& j, int indent)
{
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isUtf8(const std::string& text)
{
    // What the JSON writer replaces is what it cannot write as it is: a string of just this text
    // comes out of the strict writer the same way the replacing one writes it.
    const nlohmann::json j = text;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore) == dumpJson(j, -1);
}

std::string formatSettingsJson(const BalancerSettings& s, const GenerationSettings& g)
{
    return dumpJson(settingsObject(s, g), -1);
}

std::string formatSummaryJson(const RunSummary& s)
{
    using nlohmann::json;
    const FrameWindows& w = s.windows;
    const json settings = settingsObject(s.settings, s.generation);

    json convergence = json::array();
    for (const ZmpTrack& t : s.convergence) convergence.push_back(errorsJson(t));

    json physics = json::array();
    for (const PhysicsFigures& p : s.physics) {
        physics.push_back(
            {{"motion", p.label},
             {"engine", p.engine},
             {"valid", p.valid},
             {"error", p.error.empty() ? json() : json(p.error)},
             {"inverse_dynamics",
              {{"feasible", p.feasible},
               {"support_known", p.supportKnown},
               {"min_margin", p.supportKnown ? number(p.minMargin) : json()},
               {"min_margin_time", p.minMarginTime},
               {"frames_outside", p.framesOutside},
               {"max_friction_ratio", number(p.maxFrictionRatio)},
               {"min_vertical_force", number(p.minVerticalForce)},
               {"min_vertical_force_time", p.minVerticalForceTime},
               {"flight", p.flight},
               {"near_lift_off", p.nearLiftOff}}},
             {"simulation",
              p.simulated ? json{{"upright", p.upright},
                                 {"fall_time", p.fallTime >= 0.0 ? json(p.fallTime) : json()},
                                 {"max_tilt", p.maxTilt},
                                 {"max_foot_lift", p.maxFootLift},
                                 {"max_root_drift", p.maxRootDrift}}
                          : json()},
             {"variants",
              p.variants.variants > 0
                  ? json{{"verdict", formatVariantVerdict(p.variants)},
                         {"variants", p.variants.variants},
                         {"not_run", p.variants.failed},
                         {"falls", p.variants.falls},
                         {"upright", p.variants.allUpright()},
                         {"first_fall", p.variants.firstFall >= 0.0 ? json(p.variants.firstFall) : json()},
                         {"max_tilt", p.variants.maxTilt},
                         {"max_root_drift", p.variants.maxRootDrift}}
                  : json()}});
    }

    json doc = {
        {"schema", kSummarySchemaVersion},
        {"robot", {{"path", s.robotPath}, {"joints", s.numJoints}, {"mass", s.totalMass}}},
        {"motion", s.motionPath},
        {"settings", settings},
        {"frames",
         {{"frame_rate", w.frameRate},
          {"begin", w.beginFrame},
          {"end", w.endFrame},
          {"begin_time", w.beginFrame / w.frameRate},
          {"end_time", w.endFrame / w.frameRate},
          {"errors_from", w.statsBegin / w.frameRate},
          {"errors_to", w.statsEnd / w.frameRate}}},
        {"zmp_error", {{"unbalanced", s.unbalanced.valid ? errorsJson(s.unbalanced) : json()},
                       {"balanced", s.balanced.valid ? errorsJson(s.balanced) : json()}}},
        {"convergence", convergence},
        {"tolerance", s.tolerance.asked ? json{{"tolerance", s.tolerance.tolerance},
                                               {"iterations", s.tolerance.iterations},
                                               {"reached", s.tolerance.reached},
                                               {"stop", toleranceStopName(s.tolerance.stop)},
                                               {"max_xy", s.tolerance.error}}
                                        : json()},
        {"physics", s.physics.empty() ? json() : physics},
        {"support_margin",
         s.margin.known && !s.checkOnly ? json{{"min", number(s.margin.min)}, {"time", s.margin.time},
                               {"inside", s.margin.min >= 0.0}}
                        : json()},
        {"sole_tilt_max_deg", s.soleTilt.known ? json(s.soleTilt.max * 180.0 / M_PI) : json()},
        {"waist_shift", s.waistShift.frame >= 0 && !s.checkOnly
                            ? json{{"max", s.waistShift.max}, {"time", s.waistShift.time}}
                            : json()},
        {"run_time", {{"balance", s.balanceSeconds}, {"metrics", s.metricsSeconds}, {"total", s.totalSeconds}}},
        {"peak_memory_mib", s.peakMemoryMiB},
        {"notes", s.notes},
        {"warnings", s.warnings},
        {"strict_warnings", s.numStrictWarnings},
        {"outputs", s.outputs},
        {"check", s.checkOnly},
        {"metrics", metricsJson(s)},
        {"thresholds", thresholdsJson(s.thresholds)},
        {"verdict", s.verdict.verdict == Verdict::None ? json() : json(verdictName(s.verdict.verdict))},
        {"verdict_reason", s.verdict.reason.empty() ? json() : json(s.verdict.reason)},
        {"fingerprint", s.fingerprint.empty() ? json() : json(s.fingerprint)},
    };
    return dumpJson(doc, 2) + "\n";
}

}  // namespace vlm::apps
