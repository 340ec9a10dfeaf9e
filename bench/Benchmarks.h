#pragma once
// Registration of the benchmark families, called by the benchmark executable's main before
// the run, and the names that the summary of targets looks up. Models or motions that cannot
// be found or loaded are named in *problems and their benchmarks are left out.
#include <functional>
#include <string>
#include <benchmark/benchmark.h>
#include "host/KernelVariant.h"

namespace vlm::bench {

void registerFrameEvaluationBenchmarks(std::string* problems);
void registerPoseProviderBenchmarks(std::string* problems);
void registerApplyBenchmarks(std::string* problems);
void registerTridiagonalBenchmarks();
void registerMotionZmpBenchmarks(std::string* problems);

// Registers one benchmark and remembers its name, so the results table lists the benchmarks
// in registration order. With repetitions, the fastest one ("min", the run least disturbed
// by other work on the machine) is computed besides mean, median and deviation; the table
// and the targets use it. Returns the benchmark for further settings.
benchmark::internal::Benchmark* registerBenchmark(const std::string& name,
                                                  std::function<void(benchmark::State&)> run);

// Frame rates [frames/s] and iteration counts of the whole-apply benchmarks, and the frame
// rate of the iteration series.
inline constexpr int applyFrameRates[] = {100, 200, 500, 1000};
inline constexpr int applyIterationCounts[] = {0, 1, 2, 4, 8};
inline constexpr int iterationSeriesFrameRate = 100;
// The shared sweeps: the walk at a frame rate that gives every thread count shares of its
// own (about 93,000 frames), on 1, 2, 4 and 8 threads and every core (0).
inline constexpr int threadSeriesFrameRate = 10000;
inline constexpr int applyThreadCounts[] = {1, 2, 4, 8, 0};

// Benchmark names, shared by the registration and the summary of targets.
// The frame evaluation on one fixed state, and on random states that vary from call to call;
// a model's name with mergedSuffix() is the same robot with its fixed links merged by hand.
inline std::string frameEvaluationName(const std::string& model) { return "FrameEvaluation/" + model; }
inline std::string frameEvaluationVaryingName(const std::string& model)
{
    return "FrameEvaluation/" + model + "/varying";
}
inline std::string mergedSuffix() { return "_merged"; }
// The frame evaluation in one kernel variant (host/KernelVariant.h).
inline std::string frameEvaluationVariantName(const std::string& model, KernelVariant v)
{
    return "FrameEvaluation/" + model + "/kernels:" + kernelVariantName(v);
}
inline std::string seekName() { return "PoseProviderSeek/walk"; }
// The ZMP recomputation of a motion: frame by frame as before the lanes, the lanes' arithmetic
// on one frame at a time, the lanes in a kernel variant; the multiply-add peak of a variant.
inline std::string motionZmpFrameByFrameName(const std::string& model)
{
    return "MotionZmp/" + model + "/frame_by_frame";
}
inline std::string motionZmpOneLaneName(const std::string& model) { return "MotionZmp/" + model + "/one_lane"; }
inline std::string motionZmpLanesName(const std::string& model, KernelVariant v)
{
    return "MotionZmp/" + model + "/lanes/kernels:" + kernelVariantName(v);
}
inline std::string arithmeticPeakName(KernelVariant v)
{
    return std::string("ArithmeticPeak/kernels:") + kernelVariantName(v);
}
inline std::string applyName(int frameRate) { return "Apply/walk/fps:" + std::to_string(frameRate); }
inline std::string applyThreadsName(int threads)
{
    return "ApplyThreads/walk/fps:" + std::to_string(threadSeriesFrameRate) + "/threads:" +
           (threads > 0 ? std::to_string(threads) : std::string("all"));
}
inline std::string applyIterationsName(int iterations)
{
    return "ApplyIterations/walk/fps:" + std::to_string(iterationSeriesFrameRate) +
           "/iterations:" + std::to_string(iterations);
}

}  // namespace vlm::bench
