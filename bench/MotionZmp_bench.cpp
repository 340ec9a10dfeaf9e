// The ZMP recomputed from a finished motion (calcMotionZmp), per frame: as it was evaluated
// before, one frame at a time through the body (setMotionFrameState, the Newton–Euler sum over
// every link, the CM); the lanes' arithmetic on one frame at a time; the lanes themselves, in
// every kernel variant the processor has. Against them, the vector floor: the lanes' counted
// arithmetic per frame at the multiply-add peak this run measures (ArithmeticPeak).
#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/BenchModels.h"
#include "bench/Benchmarks.h"
#include "host/EigenUtil.h"
#include "host/FrameLanes.h"
#include "host/KernelVariant.h"
#include "host/ZmpAnalysis.h"

namespace vlm::bench {

namespace {

constexpr int kFrames = 4096;
constexpr double kFrameRate = 1000.0; // [frames/s]

// A motion that moves every joint and the root: each joint swings about the middle of its
// limits (within ±1 rad where they are wider) at its own rate, the root moves along a curve and
// turns about an axis that turns itself.
BodyMotion makeMotion(const Body& body)
{
    BodyMotion motion;
    motion.setFrameRate(kFrameRate);
    motion.setDimension(kFrames, body.numJoints(), 1);
    for (int f = 0; f < kFrames; ++f) {
        const double t = f / kFrameRate;
        for (int j = 0; j < body.numJoints(); ++j) {
            const Link* joint = body.joint(j);
            const double lo = std::max(joint->jointLowerLimit, -1.0);
            const double hi = std::min(joint->jointUpperLimit, 1.0);
            const double mid = lo <= hi ? 0.5 * (lo + hi) : 0.0, amp = lo <= hi ? 0.45 * (hi - lo) : 0.0;
            motion.jointValueSeq().at(f, j) = mid + amp * std::sin((1.3 + 0.17 * j) * t + 0.4 * j);
        }
        Affine3& T = motion.linkPositionSeq().at(f, 0);
        const Vector3 axis = Vector3(0.3 * std::sin(0.5 * t), 0.2, 1.0).normalized();
        T.linear() = rotFromAxisAngle(axis, 0.4 * std::sin(0.9 * t));
        T.translation() = Vector3(0.3 * t, 0.05 * std::sin(3.0 * t), 0.9 + 0.02 * std::cos(4.0 * t));
    }
    return motion;
}

struct ZmpModel {
    std::string name;
    BodyPtr body;
    BodyMotion motion;
};

// Kept alive for the whole run: the registered benchmarks refer to them.
std::deque<ZmpModel>& models()
{
    static std::deque<ZmpModel> m;
    return m;
}

// Every frame as before: the body posed at the frame with velocities and accelerations
// (setMotionFrameState), the Newton–Euler sum over every link with mass (calcMomentumDerivative),
// the CM, the ZMP at height 0.
void frameByFrame(benchmark::State& state, ZmpModel& m)
{
    Body& body = *m.body;
    const double mg = body.totalMass() * 9.8;
    std::vector<Vector3> zmp(kFrames);
    for (auto _ : state) {
        Vector3 dP, dL;
        for (int f = 0; f < kFrames; ++f) {
            setMotionFrameState(body, m.motion, f);
            calcMomentumDerivative(body, dP, dL);
            const Vector3 c = body.calcCM();
            const double fz = mg + dP.z();
            zmp[static_cast<std::size_t>(f)] =
                fz > 0.0 ? Vector3((mg * c.x() - dL.y()) / fz, (mg * c.y() + dL.x()) / fz, 0.0) : c;
        }
        benchmark::DoNotOptimize(zmp.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = kFrames;
}

void oneLane(benchmark::State& state, ZmpModel& m)
{
    for (auto _ : state) {
        MotionZmp z = calcMotionZmpOneLane(*m.body, m.motion, 0, kFrames - 1);
        benchmark::DoNotOptimize(z.zmp.data());
    }
    state.counters["frames"] = kFrames;
}

// The lanes in kernel variant v, on one thread.
void inLanes(benchmark::State& state, ZmpModel& m, KernelVariant v)
{
    const KernelVariant before = setKernelVariant(v);
    for (auto _ : state) {
        MotionZmp z = calcMotionZmp(*m.body, m.motion, 0, kFrames - 1);
        benchmark::DoNotOptimize(z.zmp.data());
    }
    state.counters["frames"] = kFrames;
    state.counters["lanes"] = motionZmpLanes();
    const OperationCount ops = motionZmpOperationsPerFrame(*m.body);
    state.counters["flops"] = static_cast<double>(ops.additions + ops.multiplications + ops.divisions);
    state.counters["divisions"] = static_cast<double>(ops.divisions);
    setKernelVariant(before);
}

// The poses of the two feet (the model's support foot and its mirror, or the chain's end)
// along the motion: frame by frame through the body (forward kinematics of every link, as the
// support margin and drift posed it before), and in lanes (MotionLinkPoses).
std::vector<int> feet(const Body& body)
{
    std::vector<int> out;
    for (const char* name : {"l_foot", "r_foot", "left_sole_link", "right_sole_link"}) {
        if (const Link* l = body.link(name)) out.push_back(l->index);
    }
    if (out.empty()) out.push_back(body.numLinks() - 1);
    return out;
}

void linkPosesFrameByFrame(benchmark::State& state, ZmpModel& m)
{
    Body& body = *m.body;
    const std::vector<int> links = feet(body);
    Vector3 sum = Vector3::Zero();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = m.motion.jointValueSeq().at(f, j);
            body.rootLink()->position = m.motion.linkPositionSeq().at(f, 0).translation();
            body.rootLink()->attitude = m.motion.linkPositionSeq().at(f, 0).linear();
            body.calcForwardKinematics(false, false);
            for (int l : links) sum += body.link(l)->position;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames"] = kFrames;
}

void linkPosesInLanes(benchmark::State& state, ZmpModel& m)
{
    const std::vector<int> links = feet(*m.body);
    MotionLinkPoses poses(*m.body, links);
    Vector3 sum = Vector3::Zero();
    for (auto _ : state) {
        for (int f = 0; f < kFrames; f += MotionLinkPoses::kMaxFrames) {
            const int count = std::min(MotionLinkPoses::kMaxFrames, kFrames - f);
            poses.poseFrames(m.motion, f, count);
            for (int g = f; g < f + count; ++g) {
                for (std::size_t i = 0; i < links.size(); ++i) sum += poses.position(g, static_cast<int>(i));
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames"] = kFrames;
}

// The multiply-add peak of one core in each variant: 12 independent chains x ← x·a + b on
// vectors as wide as the ZMP's lanes (fused in the variants that have it), 2 flops per lane
// and step. Twelve chains keep two multiply-add units busy through their latency.
template <KernelVariant K>
VLM_KERNEL_INLINE double multiplyAddLoop(long steps, double seed)
{
    constexpr int W = lanes::lanesFor<K>;
    using V = typename lanes::LaneType<W>::type;
    constexpr int chains = 12;
    V x[chains];
    for (int k = 0; k < chains; ++k) x[k] = (seed + 0.01 * k) - V{};
    const V a = 0.999999 - V{}, b = 1e-6 - V{};
    for (long i = 0; i < steps; ++i) {
        for (int k = 0; k < chains; ++k) x[k] = x[k] * a + b;
    }
    double sum = 0.0;
    for (int k = 0; k < chains; ++k) {
        for (int l = 0; l < W; ++l) sum += x[k][l];
    }
    return sum;
}
VLM_KERNEL_VARIANTS(double, multiplyAdds, multiplyAddLoop, (long steps, double seed), (steps, seed))

void arithmeticPeak(benchmark::State& state, KernelVariant v)
{
    const KernelVariant before = setKernelVariant(v);
    constexpr long steps = 1 << 16;
    double sink = 0.0;
    for (auto _ : state) {
        sink += multiplyAdds(steps, 0.5);
        benchmark::DoNotOptimize(sink);
    }
    // Flops per call: chains × lanes × 2 per step (the ZMP's lanes are the variant's).
    state.counters["flops"] = 12.0 * 2.0 * motionZmpLanes() * steps;
    setKernelVariant(before);
}

}  // namespace

void registerMotionZmpBenchmarks(std::string* problems)
{
    for (BenchModel& b : robotModels(problems)) {
        ZmpModel& m = models().emplace_back();
        m.name = b.name;
        m.body = b.body;
        m.motion = makeMotion(*m.body);
    }
    ZmpModel& chain = models().emplace_back();
    chain.name = "chain100";
    chain.body = makeChain(100);
    chain.motion = makeMotion(*chain.body);

    for (ZmpModel& m : models()) {
        registerBenchmark(motionZmpFrameByFrameName(m.name), [&m](benchmark::State& s) { frameByFrame(s, m); })
            ->Unit(benchmark::kMillisecond);
        registerBenchmark(motionZmpOneLaneName(m.name), [&m](benchmark::State& s) { oneLane(s, m); })
            ->Unit(benchmark::kMillisecond);
        for (int i = 0; i < kNumKernelVariants; ++i) {
            const KernelVariant v = static_cast<KernelVariant>(i);
            if (!isKernelVariantAvailable(v)) continue;
            registerBenchmark(motionZmpLanesName(m.name, v), [&m, v](benchmark::State& s) { inLanes(s, m, v); })
                ->Unit(benchmark::kMillisecond);
        }
        registerBenchmark("LinkPoses/" + m.name + "/frame_by_frame",
                          [&m](benchmark::State& s) { linkPosesFrameByFrame(s, m); })
            ->Unit(benchmark::kMillisecond);
        registerBenchmark("LinkPoses/" + m.name + "/lanes", [&m](benchmark::State& s) { linkPosesInLanes(s, m); })
            ->Unit(benchmark::kMillisecond);
    }
    for (int i = 0; i < kNumKernelVariants; ++i) {
        const KernelVariant v = static_cast<KernelVariant>(i);
        if (!isKernelVariantAvailable(v)) continue;
        registerBenchmark(arithmeticPeakName(v), [v](benchmark::State& s) { arithmeticPeak(s, v); })
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace vlm::bench
