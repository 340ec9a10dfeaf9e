// The physics check in MuJoCo (mujoco/MujocoCheck.h), the module libvelmora_mujoco_engine.so
// that job/PhysicsRun.cpp loads for --physics-engine mujoco or both (job/EngineModule.h).
#include <memory>
#include <type_traits>
#include "job/EngineModule.h"
#include "mujoco/MujocoCheck.h"

namespace vlm::apps {

namespace {

class MujocoCheck final : public EngineCheck {
public:
    bool load(const EngineRobot& robot, std::vector<std::string>* notes, std::string* error) override
    {
        soles_ = robot.soles;
        std::vector<Sole> sized;
        for (const Sole& s : robot.soles) {
            if (s.length > 0.0 && s.width > 0.0) sized.push_back(s);
        }
        std::string reason;
        if (!model_.load(robot.body, sized, &reason)) {
            if (error) *error = robot.path + ": " + reason;
            return false;
        }
        if (notes) notes->clear();
        return true;
    }

    void check(const EngineCheckRequest& r, EngineCheckResult& out) override
    {
        mujoco::ContactSchedule contacts;
        contacts.soles = soles_;
        contacts.isContact = r.isContact;
        contacts.beginTime = r.beginTime;
        contacts.endTime = r.endTime;
        const mujoco::InverseDynamicsReport id = mujoco::inverseDynamics(
            model_, *r.motion, contacts, engineInverseDynamicsOptions<mujoco::InverseDynamicsOptions>(r));
        mujoco::SimulationOptions so;
        so.gravity = r.gravity;
        so.firstFrame = r.firstFrame;
        so.controller.friction = r.friction;
        mujoco::SimulationReport sim;
        mujoco::VariantsReport variants;
        if (r.simulate && id.valid) {
            // The default controller's run with its trajectory, the others' on threads.
            sim = mujoco::simulate(model_, *r.motion, contacts, so);
            std::vector<ControllerVariant> rest = r.variants;
            if (!rest.empty()) rest.erase(rest.begin());
            variants = mujoco::simulateVariants(model_, *r.motion, contacts, so, rest, r.threads);
            variants.runs.insert(variants.runs.begin(), std::move(sim)); // moved in and out: no copy
            out.figures.variants = verdictOverRuns(variants.runs);
            sim = std::move(variants.runs.front());
        }
        fillEngineFigures(id, sim, r, out);
        out.fallTilt = so.fallTilt;
        out.figures.text = mujoco::formatMujocoSummary(r.label, id, sim,
                                                       out.figures.variants.variants > 0 ? &out.figures.variants : nullptr);
        if (r.keepTrajectory) out.trajectory = std::move(sim.trajectory);
    }

private:
    mujoco::MujocoModel model_;
    std::vector<Sole> soles_;
};

}  // namespace

}  // namespace vlm::apps

extern "C" __attribute__((visibility("default"))) vlm::apps::EngineCheck* velmoraNewEngineCheck()
{
    return new vlm::apps::MujocoCheck;
}
static_assert(std::is_same_v<decltype(&velmoraNewEngineCheck), vlm::apps::NewEngineCheck>);
