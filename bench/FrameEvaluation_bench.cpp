// The work the balancer does for every frame once the pose is known: forward kinematics with
// velocities from the support foot over the whole body, the CM and the total momentum.
#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <benchmark/benchmark.h>
#include "bench/BenchModels.h"
#include "bench/Benchmarks.h"
#include "host/LinkTraverse.h"

namespace vlm::bench {

namespace {

// Joint values and velocities that bend every joint (no special case of a zero angle) by up
// to 1.2 rad, like the hips and knees of a walk (sin and cos take longer beyond about
// 0.86 rad than below), a base link that moves and turns, and the traversal rooted at the
// support foot.
void prepareMovingState(Body& body, Link* foot, LinkTraverse& traverse)
{
    for (int j = 0; j < body.numJoints(); ++j) {
        Link* joint = body.joint(j);
        joint->jointValue = 1.2 * std::sin(0.7 * j + 0.2);       // [rad or m]
        joint->jointVelocity = 0.8 * std::cos(1.3 * j + 0.5);    // [rad/s or m/s]
    }
    foot->position = Vector3(0.05, 0.09, 0.0);
    foot->attitude = Eigen::AngleAxisd(0.1, Vector3::UnitZ()).toRotationMatrix();
    foot->linearVelocity = Vector3(0.02, -0.01, 0.005);
    foot->angularVelocity = Vector3(0.01, 0.02, 0.1);
    traverse.find(foot, true, true);
}

void frameEvaluation(benchmark::State& state, const BenchModel& model)
{
    Body& body = *model.body;
    Link* foot = body.link(model.supportFootLink);
    LinkTraverse traverse;
    prepareMovingState(body, foot, traverse);

    Vector3 cm, P, L;
    for (auto _ : state) {
        traverse.calcForwardKinematics(true, false);
        cm = body.calcCM();
        body.calcTotalMomentum(P, L);
        benchmark::DoNotOptimize(cm);
        benchmark::DoNotOptimize(P);
        benchmark::DoNotOptimize(L);
        benchmark::ClobberMemory();
    }
    state.counters["links"] = body.numLinks();
    state.counters["joints"] = body.numJoints();
}

// The three parts of the frame evaluation alone, to show where its time goes.
enum class Part { ForwardKinematics, CenterOfMass, TotalMomentum };

void frameEvaluationPart(benchmark::State& state, const BenchModel& model, Part part)
{
    Body& body = *model.body;
    Link* foot = body.link(model.supportFootLink);
    LinkTraverse traverse;
    prepareMovingState(body, foot, traverse);
    traverse.calcForwardKinematics(true, false);

    Vector3 cm, P, L;
    for (auto _ : state) {
        switch (part) {
        case Part::ForwardKinematics:
            traverse.calcForwardKinematics(true, false);
            break;
        case Part::CenterOfMass:
            cm = body.calcCM();
            benchmark::DoNotOptimize(cm);
            break;
        case Part::TotalMomentum:
            body.calcTotalMomentum(P, L);
            benchmark::DoNotOptimize(P);
            benchmark::DoNotOptimize(L);
            break;
        }
        benchmark::ClobberMemory();
    }
}

}  // namespace

void registerFrameEvaluationBenchmarks(std::string* problems)
{
    struct Candidate {
        const char* name;
        std::string dir;
        const char* file;
        const char* foot;
    };
    const Candidate candidates[] = {
        {"humanoid", dataDir(), "humanoid.urdf", "l_foot"},
        {"talos_reduced", sharedModelsDir(), "talos_reduced.urdf", "left_sole_link"},
    };
    for (const Candidate& c : candidates) {
        const std::string path = existingFile(c.dir, c.file);
        if (path.empty()) {
            if (problems) *problems += std::string("no ") + c.file + " in " + c.dir + "\n";
            continue;
        }
        // Kept alive for the whole run: the registered benchmark refers to it.
        static std::deque<BenchModel> models;
        BenchModel model;
        std::string error;
        if (!loadBenchModel(c.name, path, c.foot, model, &error)) {
            if (problems) *problems += error + "\n";
            continue;
        }
        const BenchModel& m = models.emplace_back(std::move(model));
        registerBenchmark(frameEvaluationName(m.name),
                          [&m](benchmark::State& s) { frameEvaluation(s, m); })
            ->Unit(benchmark::kMicrosecond);
        const std::pair<const char*, Part> parts[] = {
            {"ForwardKinematics", Part::ForwardKinematics},
            {"CenterOfMass", Part::CenterOfMass},
            {"TotalMomentum", Part::TotalMomentum},
        };
        for (const auto& [partName, part] : parts) {
            registerBenchmark(
                std::string("FrameEvaluation/") + partName + "/" + m.name,
                [&m, part = part](benchmark::State& s) { frameEvaluationPart(s, m, part); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace vlm::bench
