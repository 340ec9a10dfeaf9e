// One seek of the walking sample's pose provider with a waist translation, as the balancer
// makes one per frame and sweep: the interpolation of the key poses and the inverse
// kinematics of both legs for the shifted waist, then reading the answers once. Also on legs
// that cannot hold every pose of the foot (tests/support/LegShapes.h): five-joint legs (the
// position and the closest orientation, by least squares), and hips coupled by one motor
// with the waist free to turn (both legs and the waist's rotation at once).
#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/BenchModels.h"
#include "bench/Benchmarks.h"
#include "tests/support/LegShapes.h"

namespace vlm::bench {

namespace {

void poseProviderSeek(benchmark::State& state, const WalkSample& sample)
{
    KeyPoseProvider& provider = *sample.provider;
    const int waist = sample.model.body->rootLink()->index;
    const double begin = provider.beginTime(), end = provider.endTime();
    // Times stepped at 100 frames/s through the whole motion, so every segment of the walk,
    // both supports and both swings are sought; waist shifts of a few centimetres that change
    // from frame to frame like the filter's corrections (computed beforehand, so no time
    // goes to them in the loop).
    const double step = 0.01; // [s]
    std::vector<Vector3> shifts(61);
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        shifts[i] = Vector3(0.02 * std::sin(0.3 * static_cast<double>(i)), -0.015 * std::cos(0.2 * static_cast<double>(i)), 0.0); // [m]
    }
    std::size_t frame = 0;
    double t = begin;
    std::vector<boost::optional<double>> q;
    Vector3 p = Vector3::Zero();
    Matrix3 R = Matrix3::Identity();
    for (auto _ : state) {
        const bool ok = provider.seek(t, waist, shifts[frame % shifts.size()]);
        provider.getBaseLinkPosition(p, R);
        provider.getJointPositions(q);
        const boost::optional<Vector3> zmp = provider.zmp();
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(zmp);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        ++frame;
        t += step;
        if (t > end) t = begin;
    }
}

// The walking sample on the sample humanoid with legs of `shape`; null with the reason.
const WalkSample* legShapeWalk(test::LegShape shape, WaistOrientation waist, std::string* error)
{
    static std::vector<std::unique_ptr<WalkSample>> samples; // as long as the benchmarks
    samples.push_back(std::make_unique<WalkSample>());
    WalkSample* sample = samples.back().get();
    const std::string urdf = test::legShapeUrdf(test::readTextFile(dataDir() + "/humanoid.urdf"), shape);
    KeyPoseProviderOptions options;
    options.waistOrientation = waist;
    if (urdf.empty() || !loadUrdfFromString(urdf, "legs.urdf", sample->model, error)) return nullptr;
    sample->provider = loadKeyPoseProvider(dataDir() + "/motions/walk.yaml", sample->model.body,
                                           sample->model.soles(), error, options);
    return sample->provider ? sample : nullptr;
}

}  // namespace

void registerPoseProviderBenchmarks(std::string* problems)
{
    std::string error;
    const WalkSample* sample = walkSample(&error);
    if (!sample) {
        if (problems) *problems += "pose provider seek: " + error + "\n";
        return;
    }
    registerBenchmark(seekName(), [sample](benchmark::State& s) {
        poseProviderSeek(s, *sample);
    })->Unit(benchmark::kMicrosecond);
    const struct {
        const char* name;
        test::LegShape shape;
        WaistOrientation waist;
    } shapes[] = {
        {"PoseProviderSeek/walk-five-joint-legs", test::LegShape::FiveJoints, WaistOrientation::Motion},
        {"PoseProviderSeek/walk-coupled-hips-waist-free", test::LegShape::CoupledHips, WaistOrientation::Free},
    };
    for (const auto& c : shapes) {
        const WalkSample* legs = legShapeWalk(c.shape, c.waist, &error);
        if (!legs) {
            if (problems) *problems += std::string(c.name) + ": " + error + "\n";
            continue;
        }
        registerBenchmark(c.name, [legs](benchmark::State& s) { poseProviderSeek(s, *legs); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace vlm::bench
