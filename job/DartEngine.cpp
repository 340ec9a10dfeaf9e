// The physics check in DART (physics/PhysicsCheck.h), the module libvelmora_dart_engine.so that
// job/PhysicsRun.cpp loads for --physics-engine dart or both (job/EngineModule.h).
#include <memory>
#include <type_traits>
#include "job/EngineModule.h"
#include "physics/PhysicsCheck.h"

namespace vlm::apps {

namespace {

class DartCheck final : public EngineCheck {
public:
    bool load(const EngineRobot& robot, std::vector<std::string>* notes, std::string* error) override
    {
        body_ = robot.body;
        soles_ = robot.soles;
        if (!model_.loadFromString(*robot.text, robot.path, robot.body, robot.meshDirs, error, robot.soles)) return false;
        if (notes) *notes = model_.notes();
        return true;
    }

    void check(const EngineCheckRequest& r, EngineCheckResult& out) override
    {
        std::vector<int> links;
        for (const Sole& s : soles_) links.push_back(s.linkIndex);
        const physics::ContactPlan plan =
            physics::contactPlanFrom(*body_, *r.motion, links, r.isContact, r.soleOf, r.beginTime, r.endTime);
        const physics::InverseDynamicsReport id = physics::inverseDynamics(
            model_, *r.motion, plan, engineInverseDynamicsOptions<physics::InverseDynamicsOptions>(r));
        physics::SimulationOptions so;
        so.gravity = r.gravity;
        so.firstFrame = r.firstFrame;
        physics::VariantsReport variants;
        if (r.simulate && id.valid) {
            variants = physics::simulateVariants(model_, *r.motion, plan, so, r.variants, r.threads);
        }
        const physics::SimulationReport sim =
            variants.runs.empty() ? physics::SimulationReport() : variants.runs.front();
        fillEngineFigures(id, sim, r, out);
        out.fallTilt = so.fallTilt;
        if (!variants.runs.empty()) out.figures.variants = variants.verdict;
        out.figures.text = physics::formatPhysicsSummary(r.label + ", DART", id, sim,
                                                         variants.runs.empty() ? nullptr : &variants.verdict);
        if (r.keepTrajectory && !variants.runs.empty()) out.trajectory = std::move(variants.runs.front().trajectory);
    }

private:
    physics::PhysicsModel model_;
    BodyPtr body_;
    std::vector<Sole> soles_;
};

}  // namespace

}  // namespace vlm::apps

extern "C" __attribute__((visibility("default"))) vlm::apps::EngineCheck* velmoraNewEngineCheck()
{
    return new vlm::apps::DartCheck;
}
static_assert(std::is_same_v<decltype(&velmoraNewEngineCheck), vlm::apps::NewEngineCheck>);
