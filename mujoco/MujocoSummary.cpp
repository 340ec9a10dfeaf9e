#include <cmath>
#include <cstdarg>
#include <cstdio>
#include "mujoco/MujocoCheck.h"

namespace vlm::mujoco {

namespace {

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

constexpr double kDegrees = 180.0 / M_PI;
constexpr double kMillimetres = 1000.0;

std::string inverseDynamicsLines(const std::string& head, const InverseDynamicsReport& id)
{
    if (!id.valid) return head + "inverse dynamics not run: " + id.error + "\n";
    std::string out = head + "inverse dynamics: ";
    if (id.supportKnown) {
        out += printed("centre of pressure %s the support polygon, margin %.1f mm at %.2f s, %d of %d frames outside\n",
                       id.framesOutside == 0 ? "inside" : "OUTSIDE", kMillimetres * id.minMargin, id.minMarginTime,
                       id.framesOutside, id.framesWithSupport);
    } else {
        out += "support polygon unknown (a link in contact has no sole size)\n";
    }
    const double share = id.weight > 0.0 ? id.minVerticalForce / id.weight : 0.0;
    out += head + printed("inverse dynamics: friction ratio up to %.3f at %.2f s, vertical force at least %.0f N "
                          "(%.2f of the weight) at %.2f s%s\n",
                          id.maxFrictionRatio, id.maxFrictionRatioTime, id.minVerticalForce, share,
                          id.minVerticalForceTime, id.flight ? ": FLIGHT" : id.nearLiftOff ? ": near lift-off" : "");
    return out;
}

std::string simulationLine(const std::string& head, const SimulationReport& sim)
{
    if (!sim.valid) return head + "simulation not run: " + sim.error + "\n";
    const std::string verdict = sim.upright ? std::string("upright") : printed("FALLS at %.2f s", sim.fallTime);
    const std::string lift = sim.firstLiftTime >= 0.0
                                 ? printed("a planned contact lifts from %.2f s (up to %.1f mm)", sim.firstLiftTime,
                                           kMillimetres * sim.maxFootLift)
                                 : std::string("no planned contact lifts");
    return head + "simulation: " + verdict +
           printed(", largest tilt %.1f deg at %.2f s, root drift up to %.1f mm (%.1f mm at the end), ",
                   kDegrees * sim.maxTilt, sim.maxTiltTime, kMillimetres * sim.maxRootDrift,
                   kMillimetres * sim.finalRootDrift) +
           lift + "\n";
}

}  // namespace

std::string formatMujocoSummary(const std::string& label, const InverseDynamicsReport& id, const SimulationReport& sim,
                                const VariantVerdict* variants)
{
    const std::string head = "Physics (" + label + ", MuJoCo): ";
    std::string out = inverseDynamicsLines(head, id) + simulationLine(head, sim);
    if (variants) {
        out += head + "controller variants: " + formatVariantSummary(*variants) + "\n";
    }
    const int warnings = id.engineWarnings + sim.engineWarnings;
    if (warnings > 0) {
        const std::string& first = id.engineWarnings > 0 ? id.firstEngineWarning : sim.firstEngineWarning;
        out += head + "MuJoCo warned " + std::to_string(warnings) + (warnings == 1 ? " time" : " times") +
               (first.empty() ? std::string() : ", first: " + first) + "\n";
    }
    return out;
}

}  // namespace vlm::mujoco
