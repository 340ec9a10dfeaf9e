#include "host/PhysicsReport.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "host/TextFormat.h"
#include "host/ZmpAnalysis.h"

namespace vlm {

namespace {

constexpr double kDegrees = 180.0 / M_PI;
constexpr double kMillimetres = 1000.0;

}  // namespace

void beginWrenchFrames(InverseDynamicsReport& r, int numFrames, double weight)
{
    r.weight = weight;
    r.frames.assign(static_cast<std::size_t>(std::max(numFrames, 0)), FrameWrench());
    r.minMargin = std::numeric_limits<double>::infinity();
    r.minVerticalForce = std::numeric_limits<double>::infinity();
}

void addWrenchSupport(InverseDynamicsReport& r, FrameWrench& fw, double t, const Vector3* corners, int numCorners)
{
    fw.hasSupport = numCorners > 0;
    if (!fw.hasSupport) return;
    fw.margin = signedDistanceToSupportHull(fw.cop, corners, numCorners);
    ++r.framesWithSupport;
    if (fw.margin < 0.0) ++r.framesOutside;
    if (fw.margin < r.minMargin) {
        r.minMargin = fw.margin;
        r.minMarginTime = t;
    }
}

void finishWrenchFrames(InverseDynamicsReport& r, const InverseDynamicsOptions& options)
{
    if (!r.supportKnown) {
        // One frame without a known polygon leaves the support of the motion unknown.
        for (FrameWrench& fw : r.frames) fw.hasSupport = false;
        r.framesWithSupport = 0;
        r.framesOutside = 0;
    }
    if (r.framesWithSupport == 0) r.minMargin = 0.0;
    if (!std::isfinite(r.minVerticalForce)) r.minVerticalForce = 0.0;
    r.nearLiftOff = r.minVerticalForce < options.nearLiftOffRatio * r.weight;
    r.valid = true;
}

std::string physicsCheckLines(const std::string& head, const InverseDynamicsReport& id, const SimulationReport& sim)
{
    std::string out;
    if (!id.valid) {
        out += head + "inverse dynamics not run: " + id.error + "\n";
    } else {
        out += head + "inverse dynamics: ";
        if (id.supportKnown) {
            out += formatText("centre of pressure %s the support polygon, margin %.1f mm at %.2f s, %d of %d frames "
                           "outside\n",
                           id.framesOutside == 0 ? "inside" : "OUTSIDE", kMillimetres * id.minMargin,
                           id.minMarginTime, id.framesOutside, id.framesWithSupport);
        } else {
            out += "support polygon unknown (a link in contact has no sole size)\n";
        }
        const double share = id.weight > 0.0 ? id.minVerticalForce / id.weight : 0.0;
        out += head + formatText("inverse dynamics: friction ratio up to %.3f at %.2f s, vertical force at least "
                              "%.0f N (%.2f of the weight) at %.2f s%s\n",
                              id.maxFrictionRatio, id.maxFrictionRatioTime, id.minVerticalForce, share,
                              id.minVerticalForceTime,
                              id.flight ? ": FLIGHT" : id.nearLiftOff ? ": near lift-off" : "");
    }
    if (!sim.valid) return out + head + "simulation not run: " + sim.error + "\n";
    const std::string verdict = sim.upright ? std::string("upright") : formatText("FALLS at %.2f s", sim.fallTime);
    const std::string lift = sim.firstLiftTime >= 0.0
                                 ? formatText("a planned contact lifts from %.2f s (up to %.1f mm)", sim.firstLiftTime,
                                           kMillimetres * sim.maxFootLift)
                                 : std::string("no planned contact lifts");
    return out + head + "simulation: " + verdict +
           formatText(", largest tilt %.1f deg at %.2f s, root drift up to %.1f mm (%.1f mm at the end), ",
                   kDegrees * sim.maxTilt, sim.maxTiltTime, kMillimetres * sim.maxRootDrift,
                   kMillimetres * sim.finalRootDrift) +
           lift + "\n";
}

}  // namespace vlm
