// A whole run of the balancer on the walking sample, as one press of "generate" makes it:
// the panel's defaults (2 iterations, position boundary, quintic smoother over 0.5 s, no
// boundary CM adjustment, gravity 9.8 m/s², time ratio 1) with the tool bar's defaults
// (1 s before and after the motion, the root link's position only), over the whole motion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <benchmark/benchmark.h>
#include "balancer/WaistBalancer.h"
#include "bench/AllocationCounter.h"
#include "bench/BenchModels.h"
#include "bench/Benchmarks.h"
#include "host/BodyMotion.h"

namespace vlm::bench {

namespace {

// The tool bar's default pre-initial and post-final durations [s].
constexpr double barDuration = 1.0;

void configureWithPanelDefaults(WaistBalancer& balancer, const BodyPtr& body, int numIterations)
{
    balancer.setBody(body);
    balancer.setFullTimeRange();
    balancer.setMargins(0.0, barDuration, barDuration); // starting margin 0 [s]
    balancer.setNumIterations(numIterations);
    balancer.setBoundaryConditionType(0);
    balancer.setBoundarySmoother(2, 0.5);
    balancer.setBoundaryCmAdjustment(false, 1.0);
    balancer.setInitialWaistTrajectoryMode(1);
    balancer.setGravity(9.8);
    balancer.setDynamicsTimeRatio(1.0);
}

// threads as WaistBalancer::setNumThreads; the series of frame rates and iterations stays on
// one thread, as the per-frame cost it measures is that of one sweep.
void wholeApply(benchmark::State& state, const WalkSample& sample, int frameRate, int numIterations,
                int threads = 1)
{
    WaistBalancer balancer;
    configureWithPanelDefaults(balancer, sample.model.body, numIterations);
    balancer.setNumThreads(threads);
    // One motion for all runs, as the motion item keeps its motion from one generation to
    // the next.
    BodyMotion motion;
    motion.setFrameRate(frameRate);
    const bool putAllLinkPositions = false;
    // A first run outside the timing gives the balancer's sequences and the motion their
    // size, as the first generation of a session does; the count below is then that of every
    // later run.
    if (!balancer.apply(sample.provider.get(), motion, putAllLinkPositions)) {
        state.SkipWithError("apply failed on the walking sample");
        return;
    }

    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        const bool ok = balancer.apply(sample.provider.get(), motion, putAllLinkPositions);
        allocations += allocationCount() - before;
        if (!ok) {
            state.SkipWithError("apply failed on the walking sample");
            break;
        }
        benchmark::ClobberMemory();
    }
    // Frames per sweep: every iteration and the output sweep the frames from the first one
    // written (the pre-initial duration before the motion's begin, but not before 0) to the
    // last; with a starting margin of 0 the filter corrects the same frames.
    const double firstFrame =
        std::max(0.0, std::round((sample.provider->beginTime() - barDuration) * frameRate));
    const double frames = motion.numFrames() - firstFrame;
    state.counters["frames"] = frames;
    state.counters["iterations"] = numIterations;
    if (isAllocationCountingEnabled()) {
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations),
                                                      benchmark::Counter::kAvgIterations);
    }
}

}  // namespace

void registerApplyBenchmarks(std::string* problems)
{
    std::string error;
    const WalkSample* sample = walkSample(&error);
    if (!sample) {
        if (problems) *problems += "whole apply: " + error + "\n";
        return;
    }
    const int defaultIterations = WaistBalancer().numIterations();
    for (int rate : applyFrameRates) {
        registerBenchmark(applyName(rate), [=](benchmark::State& s) {
            wholeApply(s, *sample, rate, defaultIterations);
        })->Unit(benchmark::kMillisecond);
    }
    for (int threads : applyThreadCounts) {
        registerBenchmark(applyThreadsName(threads), [=](benchmark::State& s) {
            wholeApply(s, *sample, threadSeriesFrameRate, defaultIterations, threads);
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (int n : applyIterationCounts) {
        registerBenchmark(applyIterationsName(n), [=](benchmark::State& s) {
            wholeApply(s, *sample, iterationSeriesFrameRate, n);
        })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace vlm::bench
