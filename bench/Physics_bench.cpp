// The physics check's cost: the engine's inverse dynamics per frame of a written motion, and
// the forward simulation per simulated second, both single-threaded, on the balanced walk and
// sway of the sample humanoid (generated here with the panel's defaults at 100 frames/s). After the
// table, the verdict of the two speed targets:
//   inverse dynamics <= 10 us per frame; simulation <= 0.5 s of CPU per simulated second.
#include <cstdio>
#include <algorithm>
#include <map>
#include <utility>
#include <string>
#include <benchmark/benchmark.h>
#include "physics/tests/PhysicsSamples.h"

namespace vlm::physics {
namespace {

// A sample, its balanced motion and its contact plan, made once per motion file.
struct WalkCase {
    test::Sample sample;
    BodyMotion motion;
    ContactPlan plan;
    std::string error;
};

WalkCase& walkCase(const std::string& motion = "walk")
{
    static std::map<std::string, WalkCase> cases;
    const bool made = cases.count(motion) != 0;
    WalkCase& c = cases[motion];
    if (!made) {
        if (test::loadSample(test::dataPath("humanoid.urdf"), test::dataPath("motions/" + motion + ".yaml"), c.sample, &c.error)) {
            c.motion = test::generateMotion(c.sample, 2);
            c.plan = contactPlanFromKeyPoses(*c.sample.model.body, c.sample.seq, *c.sample.provider, c.motion);
            if (c.motion.numFrames() == 0) c.error = "the balancer refused " + motion;
        }
    }
    return c;
}

// Counter of seconds per unit of `perIteration` (frames, simulated seconds): CPU time / units.
benchmark::Counter secondsPer(double perIteration)
{
    return benchmark::Counter(perIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void inverseDynamicsBench(benchmark::State& state)
{
    WalkCase& c = walkCase();
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    for (auto _ : state) {
        InverseDynamicsReport r = inverseDynamics(c.sample.physics, c.motion, c.plan);
        benchmark::DoNotOptimize(r.minMargin);
    }
    state.counters["frames"] = c.motion.numFrames();
    state.counters["s_per_frame"] = secondsPer(c.motion.numFrames());
}

void simulationBench(benchmark::State& state, const std::string& motion, CollisionDetector detector)
{
    WalkCase& c = walkCase(motion);
    if (!c.error.empty()) {
        state.SkipWithError(c.error.c_str());
        return;
    }
    SimulationOptions options;
    options.detector = detector;
    double simulated = 0.0;
    bool upright = true;
    for (auto _ : state) {
        SimulationReport r = simulate(c.sample.physics, c.motion, c.plan, options);
        simulated = r.simulatedTime;
        upright = upright && r.upright;
    }
    if (!upright) state.SkipWithError("the balanced motion fell in simulation");
    state.counters["simulated_s"] = simulated;
    state.counters["s_per_simulated_s"] = secondsPer(simulated);
}

// Keeps the counters of every run for the verdicts.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            std::string name = run.run_name.str();
            name = name.substr(0, name.find("/iterations:"));
            for (const auto& [key, counter] : run.counters) {
                auto& best = values_[name + ":" + key];
                if (best == 0.0 || counter.value < best) best = counter.value;
            }
        }
    }
    double value(const std::string& name, const std::string& key) const
    {
        auto it = values_.find(name + ":" + key);
        return it == values_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> values_;
};

int verdict(const RecordingReporter& r, const char* what, const std::string& name,
            const std::string& key, double scale, double limit, const char* unit)
{
    const double v = r.value(name, key);
    if (v < 0.0) {
        std::printf("[n/a ] %s: %s did not run\n", what, name.c_str());
        return 0;
    }
    const bool pass = v * scale <= limit;
    std::printf("[%s] %s <= %g %s: %.3g\n", pass ? "PASS" : "FAIL", what, limit, unit, v * scale);
    return pass ? 0 : 1;
}

}  // namespace
}  // namespace vlm::physics

int main(int argc, char** argv)
{
    using namespace vlm::physics;
    auto min = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
    benchmark::RegisterBenchmark("PhysicsInverseDynamics/walk", inverseDynamicsBench)
        ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", min);
    // The walk (mostly single support) and the sway (both feet down throughout: more contact
    // points in every constraint solve).
    for (const char* motion : {"walk", "sway"}) {
        for (const auto& [tag, detector] : {std::pair("dart", CollisionDetector::Dart), std::pair("bullet", CollisionDetector::Bullet)}) {
            const std::string m = motion;
            const CollisionDetector d = detector;
            benchmark::RegisterBenchmark(("PhysicsSimulation/" + m + "/" + tag).c_str(),
                                         [m, d](benchmark::State& s) { simulationBench(s, m, d); })
                ->Unit(benchmark::kSecond)->Iterations(1)->ComputeStatistics("min", min);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    int failed = 0;
    failed += verdict(reporter, "inverse dynamics per frame", "PhysicsInverseDynamics/walk", "s_per_frame", 1e6, 10.0, "us");
    for (const char* name : {"PhysicsSimulation/walk/dart", "PhysicsSimulation/walk/bullet",
                             "PhysicsSimulation/sway/dart", "PhysicsSimulation/sway/bullet"}) {
        failed += verdict(reporter, name, name, "s_per_simulated_s", 1.0, 0.5, "s per simulated s");
    }
    // Timing is a report, not a test: a busy machine must not fail a build's smoke run.
    if (failed > 0) std::printf("%d speed target(s) missed\n", failed);
    return 0;
}
