#include <cmath>
#include <cstdio>
#include "physics/PhysicsCheck.h"

namespace vlm::physics {

namespace {

std::string format(const char* fmt, double a, double b = 0.0, double c = 0.0, double d = 0.0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

}  // namespace

std::string formatPhysicsSummary(const std::string& label, const InverseDynamicsReport& id,
                                 const SimulationReport& sim, const VariantVerdict* variants)
{
    const std::string head = "Physics (" + label + "): ";
    std::string out;
    if (!id.valid) {
        out += head + "inverse dynamics not run: " + id.error + "\n";
    } else {
        if (!id.supportKnown) {
            out += head + "inverse dynamics: support polygon unknown (a link in contact has no sole size)\n";
        } else {
            out += head + "inverse dynamics: centre of pressure " +
                   (id.framesOutside == 0 ? std::string("inside") : std::string("OUTSIDE")) +
                   " the support polygon, margin " +
                   format("%.1f mm at %.2f s", 1000.0 * id.minMargin, id.minMarginTime) + ", " +
                   std::to_string(id.framesOutside) + " of " + std::to_string(id.framesWithSupport) +
                   " frames outside\n";
        }
        out += head + "inverse dynamics: friction ratio up to " +
               format("%.3f at %.2f s", id.maxFrictionRatio, id.maxFrictionRatioTime) +
               ", vertical force at least " +
               format("%.0f N (%.2f of the weight) at %.2f s", id.minVerticalForce,
                      id.weight > 0.0 ? id.minVerticalForce / id.weight : 0.0, id.minVerticalForceTime) +
               (id.flight ? ": FLIGHT" : id.nearLiftOff ? ": near lift-off" : "") + "\n";
    }
    if (!sim.valid) {
        out += head + "simulation not run: " + sim.error + "\n";
    } else {
        const double deg = 180.0 / M_PI;
        out += head + "simulation: " +
               (sim.upright ? std::string("upright") : format("FALLS at %.2f s", sim.fallTime)) +
               format(", largest tilt %.1f deg at %.2f s, root drift up to %.1f mm (%.1f mm at the end)",
                      deg * sim.maxTilt, sim.maxTiltTime, 1000.0 * sim.maxRootDrift, 1000.0 * sim.finalRootDrift) +
               (sim.firstLiftTime >= 0.0
                    ? format(", a planned contact lifts from %.2f s (up to %.1f mm)", sim.firstLiftTime,
                             1000.0 * sim.maxFootLift)
                    : std::string(", no planned contact lifts")) +
               "\n";
        if (sim.engineWarnings > 0) {
            out += head + "the engine printed " + std::to_string(sim.engineWarnings) +
                   (sim.engineWarnings == 1 ? " line" : " lines") + " during the simulation, first: " +
                   sim.firstEngineWarning + "\n";
        }
    }
    if (variants) out += head + "controller variants: " + formatVariantSummary(*variants) + "\n";
    return out;
}

}  // namespace vlm::physics
