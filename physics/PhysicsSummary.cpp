#include "physics/PhysicsCheck.h"

namespace vlm::physics {

std::string formatPhysicsSummary(const std::string& label, const InverseDynamicsReport& id,
                                 const SimulationReport& sim, const VariantVerdict* variants)
{
    const std::string head = "Physics (" + label + "): ";
    std::string out = physicsCheckLines(head, id, sim);
    if (sim.valid && sim.engineWarnings > 0) {
        out += head + "the engine printed " + std::to_string(sim.engineWarnings) +
               (sim.engineWarnings == 1 ? " line" : " lines") + " during the simulation, first: " +
               sim.firstEngineWarning + "\n";
    }
    if (variants) out += head + "controller variants: " + formatVariantSummary(*variants) + "\n";
    return out;
}

}  // namespace vlm::physics
