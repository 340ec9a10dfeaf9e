// The work the balancer does for every frame once the pose is known: forward kinematics with
// velocities from the support foot over the whole body (the fixed links at the ends of the
// tree deferred, as the balancer reads none of them), then the CM and the total momentum in
// one pass. On one state again and again, and on states that vary from call to call.
#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/BenchModels.h"
#include "bench/Benchmarks.h"
#include "host/EigenUtil.h"
#include "host/KernelVariant.h"
#include "host/LinkTraverse.h"

namespace vlm::bench {

namespace {

// One state of the body: joint values and velocities, the support foot's pose and velocities.
struct BodyState {
    std::vector<double> q, dq;  // [rad or m], [rad/s or m/s]
    Vector3 p, v, w;            // world [m], [m/s], [rad/s]
    Matrix3 R;
};

// Joint values and velocities that bend every joint (no special case of a zero angle) by up
// to 1.2 rad, like the hips and knees of a walk (sin and cos take longer beyond about
// 0.86 rad than below), and a base link that moves and turns.
BodyState fixedState(const Body& body)
{
    BodyState s;
    for (int j = 0; j < body.numJoints(); ++j) {
        s.q.push_back(1.2 * std::sin(0.7 * j + 0.2));
        s.dq.push_back(0.8 * std::cos(1.3 * j + 0.5));
    }
    s.p = Vector3(0.05, 0.09, 0.0);
    s.R = Eigen::AngleAxisd(0.1, Vector3::UnitZ()).toRotationMatrix();
    s.v = Vector3(0.02, -0.01, 0.005);
    s.w = Vector3(0.01, 0.02, 0.1);
    return s;
}

// States drawn at random (fixed seed): every joint value uniform within its limits (within
// ±π where a limit is absent or wider), velocities uniform in ±2 rad/s, the foot anywhere in
// a 1 m cube, turned by up to 1 rad about a random axis, moving at up to 0.5 m/s and 1 rad/s.
std::vector<BodyState> randomStates(const Body& body, int count)
{
    std::mt19937_64 rng(18);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<BodyState> states(count);
    for (BodyState& s : states) {
        for (int j = 0; j < body.numJoints(); ++j) {
            const Link* joint = body.joint(j);
            const double lo = std::max(joint->jointLowerLimit, -M_PI);
            const double hi = std::min(joint->jointUpperLimit, M_PI);
            s.q.push_back(lo <= hi ? 0.5 * (lo + hi) + 0.5 * (hi - lo) * unit(rng) : 0.0);
            s.dq.push_back(2.0 * unit(rng));
        }
        s.p = 0.5 * Vector3(unit(rng), unit(rng), unit(rng));
        const Vector3 axis = Vector3(unit(rng), unit(rng), unit(rng)).normalized();
        s.R = rotFromAxisAngle(axis, unit(rng));
        s.v = 0.5 * Vector3(unit(rng), unit(rng), unit(rng));
        s.w = Vector3(unit(rng), unit(rng), unit(rng));
    }
    return states;
}

// Puts a state into the body, as the balancer does every frame (joint values and velocities
// into the links, the base link's pose and velocities).
inline void loadState(Body& body, Link* foot, const BodyState& s)
{
    const int n = body.numJoints();
    for (int j = 0; j < n; ++j) {
        Link* joint = body.joint(j);
        joint->jointValue = s.q[j];
        joint->jointVelocity = s.dq[j];
    }
    foot->position = s.p;
    foot->attitude = s.R;
    foot->linearVelocity = s.v;
    foot->angularVelocity = s.w;
}

// The evaluation of one frame, as the balancer's (fixed links deferred, one fused pass).
inline void evaluate(const Body& body, const LinkTraverse& traverse, Vector3& cm, Vector3& P, Vector3& L)
{
    traverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
    body.calcCMAndTotalMomentum(cm, P, L);
}

// One call per iteration, cycling through `states` (one state: the same one every time). The
// time includes putting the state into the body, a few ns per joint.
// In kernel variant v (host/KernelVariant.h).
void frameEvaluationIn(benchmark::State& state, const BenchModel& model, bool varying, KernelVariant v)
{
    const KernelVariant before = setKernelVariant(v);
    Body& body = *model.body;
    Link* foot = body.link(model.supportFootLink);
    LinkTraverse traverse(foot, true, true);
    const std::vector<BodyState> states =
        varying ? randomStates(body, 256) : std::vector<BodyState>{fixedState(body)};
    const std::size_t numStates = states.size();

    Vector3 cm, P, L;
    std::size_t i = 0;
    for (auto _ : state) {
        loadState(body, foot, states[i]);
        if (++i == numStates) i = 0;
        evaluate(body, traverse, cm, P, L);
        benchmark::DoNotOptimize(cm);
        benchmark::DoNotOptimize(P);
        benchmark::DoNotOptimize(L);
        benchmark::ClobberMemory();
    }
    state.counters["links"] = body.numLinks();
    state.counters["joints"] = body.numJoints();
    state.counters["carriers"] = static_cast<double>(body.massCarriers().size());
    setKernelVariant(before);
}

void frameEvaluation(benchmark::State& state, const BenchModel& model, bool varying)
{
    frameEvaluationIn(state, model, varying, kernelVariant());
}

// The two parts of the frame evaluation alone, on the fixed state, to show where its time goes.
enum class Part { ForwardKinematics, CMAndTotalMomentum };

void frameEvaluationPart(benchmark::State& state, const BenchModel& model, Part part)
{
    Body& body = *model.body;
    Link* foot = body.link(model.supportFootLink);
    LinkTraverse traverse(foot, true, true);
    loadState(body, foot, fixedState(body));
    traverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);

    Vector3 cm, P, L;
    for (auto _ : state) {
        switch (part) {
        case Part::ForwardKinematics:
            traverse.calcForwardKinematics(true, false, LinkTraverse::FixedLinks::Defer);
            break;
        case Part::CMAndTotalMomentum:
            body.calcCMAndTotalMomentum(cm, P, L);
            benchmark::DoNotOptimize(cm);
            benchmark::DoNotOptimize(P);
            benchmark::DoNotOptimize(L);
            break;
        }
        benchmark::ClobberMemory();
    }
}

// Kept alive for the whole run: the registered benchmarks refer to them.
std::deque<BenchModel>& models()
{
    static std::deque<BenchModel> m;
    return m;
}

void registerModel(BenchModel model, bool withParts)
{
    const BenchModel& m = models().emplace_back(std::move(model));
    registerBenchmark(frameEvaluationName(m.name),
                      [&m](benchmark::State& s) { frameEvaluation(s, m, false); })
        ->Unit(benchmark::kMicrosecond);
    registerBenchmark(frameEvaluationVaryingName(m.name),
                      [&m](benchmark::State& s) { frameEvaluation(s, m, true); })
        ->Unit(benchmark::kMicrosecond);
    if (!withParts) return;
    for (int i = 0; i < kNumKernelVariants; ++i) {
        const KernelVariant v = static_cast<KernelVariant>(i);
        if (!isKernelVariantAvailable(v)) continue;
        registerBenchmark(frameEvaluationVariantName(m.name, v),
                          [&m, v](benchmark::State& s) { frameEvaluationIn(s, m, false, v); })
            ->Unit(benchmark::kMicrosecond);
    }
    const std::pair<const char*, Part> parts[] = {
        {"ForwardKinematics", Part::ForwardKinematics},
        {"CMAndTotalMomentum", Part::CMAndTotalMomentum},
    };
    for (const auto& [partName, part] : parts) {
        registerBenchmark(
            std::string("FrameEvaluation/") + partName + "/" + m.name,
            [&m, part = part](benchmark::State& s) { frameEvaluationPart(s, m, part); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

void registerFrameEvaluationBenchmarks(std::string* problems)
{
    for (BenchModel& model : robotModels(problems)) {
        // The same robot with its fixed links merged, from the support foot's carrier.
        BenchModel merged;
        std::vector<int> keptLinkOf;
        merged.body = mergeFixedLinks(*model.body, &keptLinkOf);
        merged.name = model.name + mergedSuffix();
        merged.supportFootLink = keptLinkOf[static_cast<std::size_t>(model.supportFootLink)];
        registerModel(std::move(model), true);
        registerModel(std::move(merged), false);
    }
    BenchModel chain;
    chain.name = "chain100";
    chain.body = makeChain(100);
    chain.supportFootLink = 0;
    registerModel(std::move(chain), false);
}

}  // namespace vlm::bench
