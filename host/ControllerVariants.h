#pragma once
// The controller a physics simulation drives the robot's joints with, and the set of
// controllers a simulation's verdict is taken over. Engine-neutral and header only: what is
// here names no engine, so every engine's simulation reads the same set, the same reference
// between frames and the same wording of the verdict.
//
// A verdict taken with one controller says as much about the controller as about the motion
// (a stiffer servo or a smoother reference keeps a marginal motion up, or lets it fall). So a
// motion is simulated under each variant of the set, and the verdict is how many of them it
// falls in, and when first.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vlm {

// The joint reference between two frames of the motion.
enum class ReferenceInterpolation {
    Linear, // values and velocities each a straight line from frame to frame
    Cubic   // the cubic through both frames' values with both frames' velocities (C¹ in time)
};

struct ControllerVariant {
    ReferenceInterpolation interpolation = ReferenceInterpolation::Linear;
    // [Hz] How often the servos get a new reference (value and velocity); in between, each
    // carries the value forward with the velocity, as a drive does with its setpoint (the servo
    // loop itself runs at every step of the simulation). At or above the step rate: every step.
    double servoRate = 1000.0;
    // [1/s] Stiffness: each servo's velocity command is the reference velocity plus
    // positionGain × (reference − actual position).
    double positionGain = 50.0;
    double friction = 1.0; // Coulomb coefficient between the soles and the floor
};

// "linear reference, servo 1000 Hz, 50/s, friction 1.0"
inline std::string describeVariant(const ControllerVariant& v)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s reference, servo %.0f Hz, %.0f/s, friction %.1f",
                  v.interpolation == ReferenceInterpolation::Cubic ? "cubic" : "linear", v.servoRate,
                  v.positionGain, v.friction);
    return buf;
}

// The set a verdict is taken over: every combination of
//   reference interpolation   linear, cubic
//   servo rate                1000 Hz (every step at 1 ms), 250 Hz
//   stiffness                 50/s, 25/s
//   friction                  1.0, 0.7
// 16 variants; the first is the default controller (linear, 1000 Hz, 50/s, 1.0).
inline const std::vector<ControllerVariant>& controllerVariants()
{
    static const std::vector<ControllerVariant> variants = [] {
        std::vector<ControllerVariant> out;
        for (const ReferenceInterpolation interpolation : {ReferenceInterpolation::Linear, ReferenceInterpolation::Cubic}) {
            for (const double rate : {1000.0, 250.0}) {
                for (const double gain : {50.0, 25.0}) {
                    for (const double friction : {1.0, 0.7}) out.push_back({interpolation, rate, gain, friction});
                }
            }
        }
        return out;
    }();
    return variants;
}

// The reference at s ∈ [0, 1] of the way from frame f to frame f + 1, h [s] apart, from the
// frames' values q0, q1 and velocities v0, v1: value q and velocity v.
inline void referenceBetweenFrames(ReferenceInterpolation interpolation, double q0, double q1, double v0,
                                   double v1, double s, double h, double& q, double& v)
{
    if (interpolation == ReferenceInterpolation::Linear) {
        q = (1.0 - s) * q0 + s * q1;
        v = (1.0 - s) * v0 + s * v1;
        return;
    }
    // Cubic Hermite: the basis functions and their derivatives in s.
    const double s2 = s * s, s3 = s2 * s;
    const double h00 = 2.0 * s3 - 3.0 * s2 + 1.0, h10 = s3 - 2.0 * s2 + s;
    const double h01 = -2.0 * s3 + 3.0 * s2, h11 = s3 - s2;
    const double d00 = 6.0 * s2 - 6.0 * s, d10 = 3.0 * s2 - 4.0 * s + 1.0;
    const double d01 = -6.0 * s2 + 6.0 * s, d11 = 3.0 * s2 - 2.0 * s;
    q = h00 * q0 + h10 * h * v0 + h01 * q1 + h11 * h * v1;
    v = (d00 * q0 + d01 * q1) / h + d10 * v0 + d11 * v1;
}

// One variant's simulation, as the verdict needs it.
struct VariantOutcome {
    bool valid = false;     // the simulation ran (false: it was refused or failed)
    bool upright = false;
    double fallTime = -1.0; // [s], −1 when upright
    double maxTilt = 0.0;   // [rad]
    double maxRootDrift = 0.0; // [m]
};

// The verdict over a set of variants.
struct VariantVerdict {
    int variants = 0;       // simulated
    int failed = 0;         // of those, not run (refused, or the engine failed)
    int falls = 0;          // of those run, falling
    double firstFall = -1.0; // [s] earliest fall, −1 when none falls
    double maxTilt = 0.0;    // [rad] over the variants run
    double maxRootDrift = 0.0; // [m]

    bool allUpright() const { return variants > 0 && failed == 0 && falls == 0; }
};

inline VariantVerdict verdictOver(const std::vector<VariantOutcome>& outcomes)
{
    VariantVerdict v;
    v.variants = static_cast<int>(outcomes.size());
    for (const VariantOutcome& o : outcomes) {
        if (!o.valid) {
            ++v.failed;
            continue;
        }
        v.maxTilt = std::max(v.maxTilt, o.maxTilt);
        v.maxRootDrift = std::max(v.maxRootDrift, o.maxRootDrift);
        if (o.upright) continue;
        ++v.falls;
        if (v.firstFall < 0.0 || o.fallTime < v.firstFall) v.firstFall = o.fallTime;
    }
    return v;
}

// The verdict over the simulations of any engine: `runs` holds reports with the fields valid,
// upright, fallTime, maxTilt and maxRootDrift, one per variant.
template <class Runs>
VariantVerdict verdictOverRuns(const Runs& runs)
{
    std::vector<VariantOutcome> outcomes;
    outcomes.reserve(runs.size());
    for (const auto& r : runs) outcomes.push_back({r.valid, r.upright, r.fallTime, r.maxTilt, r.maxRootDrift});
    return verdictOver(outcomes);
}

// "upright in 16 of 16 variants", "FALLS in 5 of 16 variants, first at 3.62 s", with
// ", 2 not run" when some were not simulated.
inline std::string formatVariantVerdict(const VariantVerdict& v)
{
    const int run = v.variants - v.failed;
    char buf[160];
    if (v.falls == 0) {
        std::snprintf(buf, sizeof buf, "upright in %d of %d variants", run, v.variants);
    } else {
        std::snprintf(buf, sizeof buf, "FALLS in %d of %d variants, first at %.2f s", v.falls, v.variants,
                      v.firstFall);
    }
    std::string out = buf;
    if (v.failed > 0) out += ", " + std::to_string(v.failed) + " not run";
    return out;
}

// The verdict with the worst of the variants run: "upright in 16 of 16 variants, largest tilt
// 0.2 deg, root drift up to 3.4 mm", as every engine's summary line gives it.
inline std::string formatVariantSummary(const VariantVerdict& v)
{
    std::string out = formatVariantVerdict(v);
    if (v.variants > v.failed) {
        char buf[128];
        std::snprintf(buf, sizeof buf, ", largest tilt %.1f deg, root drift up to %.1f mm", v.maxTilt * 180.0 / M_PI,
                      1000.0 * v.maxRootDrift);
        out += buf;
    }
    return out;
}

}  // namespace vlm
