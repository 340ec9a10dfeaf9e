#include "mujoco/MujocoCheck.h"

namespace vlm::mujoco {

std::string formatMujocoSummary(const std::string& label, const InverseDynamicsReport& id, const SimulationReport& sim,
                                const VariantVerdict* variants)
{
    const std::string head = "Physics (" + label + ", MuJoCo): ";
    std::string out = physicsCheckLines(head, id, sim);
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
