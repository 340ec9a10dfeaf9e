// The benchmark executable: runs the benchmarks as a table, then checks the speed targets,
// mostly ratios of times measured in this same run (absolute times vary between machines and
// runs; the two absolute ones, the frame evaluation times, hold for the machine described in
// docs/performance.md), and prints PASS or FAIL per target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>
#include "bench/Benchmarks.h"
#include "host/KernelVariant.h"

namespace vlm::bench {

namespace {

// What the table and the targets need of one benchmark: CPU (or wall) seconds per iteration and the
// counters.
struct Measurement {
    double cpuSeconds = 0.0; // wall seconds for the benchmarks timed by the wall clock
    bool wall = false;
    std::map<std::string, double> counters;

    double counter(const std::string& key) const
    {
        auto it = counters.find(key);
        return it == counters.end() ? 0.0 : it->second;
    }
    bool has(const std::string& key) const { return counters.count(key) != 0; }
};

std::vector<std::string>& registeredNames()
{
    static std::vector<std::string> names;
    return names;
}

// Records every result instead of printing it; the table is printed after the run. Errors
// are printed at once. Keeps the library's context lines (machine, caches, load).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // The name as registered: a benchmark timed by the wall clock has "/real_time" added.
            std::string name = run.run_name.str();
            const std::string realTime = "/real_time";
            const bool wall = name.size() > realTime.size() &&
                              name.compare(name.size() - realTime.size(), realTime.size(), realTime) == 0;
            if (wall) name.erase(name.size() - realTime.size());
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), run.error_message.c_str());
                continue;
            }
            if (run.iterations == 0) continue;
            repeats_ = std::max<std::int64_t>(repeats_, run.repetitions);
            Measurement m;
            m.cpuSeconds = (wall ? run.real_accumulated_time : run.cpu_accumulated_time) /
                           static_cast<double>(run.iterations);
            m.wall = wall;
            for (const auto& [key, c] : run.counters) m.counters[key] = c.value;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "min") chosen_[name] = m;
            } else {
                repetitions_[name].push_back(m);
            }
        }
    }

    // Null when the benchmark did not run (filtered out, or its input is missing).
    const Measurement* find(const std::string& name)
    {
        if (auto it = chosen_.find(name); it != chosen_.end()) return &it->second;
        auto it = repetitions_.find(name);
        if (it == repetitions_.end() || it->second.empty()) return nullptr;
        const std::vector<Measurement>& reps = it->second;
        chosen_[name] = *std::min_element(
            reps.begin(), reps.end(),
            [](const Measurement& a, const Measurement& b) { return a.cpuSeconds < b.cpuSeconds; });
        return &chosen_[name];
    }

    std::int64_t repetitions() const { return repeats_; }

private:
    std::map<std::string, Measurement> chosen_;
    std::map<std::string, std::vector<Measurement>> repetitions_;
    std::int64_t repeats_ = 1;
};

// A time [s] with three significant digits in ns, us or ms.
std::string formatTime(double seconds)
{
    char text[32];
    const double ns = seconds * 1e9;
    if (ns < 1e3) {
        std::snprintf(text, sizeof text, "%.3g ns", ns);
    } else if (ns < 1e6) {
        std::snprintf(text, sizeof text, "%.3g us", ns * 1e-3);
    } else {
        std::snprintf(text, sizeof text, "%.3g ms", ns * 1e-6);
    }
    return text;
}

// One line per benchmark that ran, in registration order: CPU time per call, and for the
// whole-apply and solve benchmarks the time per frame or row, the frames and the allocations.
void printTable(RecordingReporter& r)
{
    std::printf("\n%-46s %10s %13s %8s %7s\n", "Benchmark", "CPU time", "per frame/row",
                "frames", "allocs");
    std::printf("%s\n", std::string(46 + 11 + 14 + 9 + 8, '-').c_str());
    for (const std::string& name : registeredNames()) {
        const Measurement* m = r.find(name);
        if (!m) continue;
        std::string perItem, frames, allocs;
        if (m->has("frames")) {
            perItem = formatTime(m->cpuSeconds / m->counter("frames"));
            frames = std::to_string(static_cast<long>(m->counter("frames")));
        } else if (m->has("rows")) {
            perItem = formatTime(m->cpuSeconds / m->counter("rows"));
        }
        if (m->has("allocs")) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", m->counter("allocs"));
            allocs = text;
        }
        std::printf("%-46s %10s %13s %8s %7s\n", (m->wall ? name + " (wall)" : name).c_str(), formatTime(m->cpuSeconds).c_str(),
                    perItem.c_str(), frames.c_str(), allocs.c_str());
    }
    if (r.repetitions() > 1) {
        std::printf("(fastest of %lld repetitions)\n", static_cast<long long>(r.repetitions()));
    }
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

void printNotRun(const char* target, const std::string& missing)
{
    std::printf("[n/a ] %s\n       not measured in this run (%s)\n", target, missing.c_str());
}

// 1. A whole apply costs at most 1.2 × (iterations + 1) × frames × (seek + frame evaluation):
//    every iteration sweeps the frames once and the output sweeps them once more.
int checkApplyAgainstUnavoidableWork(RecordingReporter& r)
{
    const char* target =
        "apply <= 1.2 x (iterations + 1) x frames x (one seek + one frame evaluation)";
    const Measurement* seek = r.find(seekName());
    const Measurement* eval = r.find(frameEvaluationName("humanoid"));
    std::vector<std::pair<std::string, const Measurement*>> applies;
    for (int rate : applyFrameRates) {
        if (const Measurement* m = r.find(applyName(rate))) applies.emplace_back(applyName(rate), m);
    }
    for (int n : applyIterationCounts) {
        if (const Measurement* m = r.find(applyIterationsName(n))) {
            applies.emplace_back(applyIterationsName(n), m);
        }
    }
    if (!seek || !eval || applies.empty()) {
        printNotRun(target, "needs " + seekName() + ", " + frameEvaluationName("humanoid") +
                                " and at least one Apply benchmark");
        return 0;
    }
    const double unit = seek->cpuSeconds + eval->cpuSeconds;
    bool pass = true;
    std::string lines;
    for (const auto& [name, m] : applies) {
        const double sweeps = m->counter("iterations") + 1.0;
        const double ratio = m->cpuSeconds / (sweeps * m->counter("frames") * unit);
        pass = pass && ratio <= 1.2;
        char line[160];
        std::snprintf(line, sizeof line, "       %-40s %.3f%s\n", name.c_str(), ratio,
                      ratio <= 1.2 ? "" : "  (over 1.2)");
        lines += line;
    }
    std::printf("[%s] %s\n       seek %.2f us + frame evaluation %.2f us per frame and sweep\n%s",
                verdict(pass), target, seek->cpuSeconds * 1e6, eval->cpuSeconds * 1e6,
                lines.c_str());
    return pass ? 0 : 1;
}

// 2. Cost linear in the frame count: time per frame at 1000 frames/s within 10 % of that at
//    100 frames/s.
int checkLinearInFrames(RecordingReporter& r)
{
    const char* target = "time per frame at 1000 frames/s within 10 % of that at 100 frames/s";
    const Measurement* low = r.find(applyName(100));
    const Measurement* high = r.find(applyName(1000));
    if (!low || !high) {
        printNotRun(target, "needs " + applyName(100) + " and " + applyName(1000));
        return 0;
    }
    const double perFrameLow = low->cpuSeconds / low->counter("frames");
    const double perFrameHigh = high->cpuSeconds / high->counter("frames");
    const double ratio = perFrameHigh / perFrameLow;
    const bool pass = ratio >= 0.9 && ratio <= 1.1;
    std::printf("[%s] %s\n       %.2f us at 100, %.2f us at 1000 frames/s: ratio %.3f\n",
                verdict(pass), target, perFrameLow * 1e6, perFrameHigh * 1e6, ratio);
    return pass ? 0 : 1;
}

// 3. No allocation inside a sweep: the allocations of one apply do not grow with the frames.
int checkAllocations(RecordingReporter& r)
{
    const char* target = "heap allocations per apply do not grow with the frame count";
    std::string lines;
    double first = -1.0;
    bool pass = true;
    int measured = 0;
    for (int rate : applyFrameRates) {
        const Measurement* m = r.find(applyName(rate));
        if (!m || !m->has("allocs")) continue;
        const double allocs = m->counter("allocs");
        if (first < 0.0) first = allocs;
        pass = pass && allocs <= first;
        ++measured;
        char line[160];
        std::snprintf(line, sizeof line, "       %4d frames/s, %6.0f frames: %.0f allocations per apply\n",
                      rate, m->counter("frames"), allocs);
        lines += line;
    }
    if (measured < 2) {
        printNotRun(target, "needs at least two of the Apply/walk/fps benchmarks, and a build "
                            "without sanitizers, which own the allocation functions");
        return 0;
    }
    std::printf("[%s] %s\n%s", verdict(pass), target, lines.c_str());
    return pass ? 0 : 1;
}

// 4. Fixed links for free: the frame evaluation of the public humanoid as published (60 links,
//    27 of them on fixed joints) within 10 % of the same robot with its fixed links merged by
//    hand, on the fixed state and on varying ones.
int checkFixedLinksForFree(RecordingReporter& r)
{
    const char* target = "talos_reduced as published within 10 % of talos_reduced with its fixed links merged";
    bool pass = true;
    std::string lines;
    for (const std::string& model : {std::string("talos_reduced")}) {
        for (bool varying : {false, true}) {
            const std::string name = varying ? frameEvaluationVaryingName(model) : frameEvaluationName(model);
            const std::string mergedName = varying ? frameEvaluationVaryingName(model + mergedSuffix())
                                                   : frameEvaluationName(model + mergedSuffix());
            const Measurement* published = r.find(name);
            const Measurement* merged = r.find(mergedName);
            if (!published || !merged) {
                printNotRun(target, "needs " + name + " and " + mergedName +
                                        " (the shared models folder beside the project)");
                return 0;
            }
            const double ratio = published->cpuSeconds / merged->cpuSeconds;
            pass = pass && ratio <= 1.1;
            char line[200];
            std::snprintf(line, sizeof line, "       %-40s %.2f us against %.2f us: ratio %.3f\n",
                          name.c_str(), published->cpuSeconds * 1e6, merged->cpuSeconds * 1e6, ratio);
            lines += line;
        }
    }
    std::printf("[%s] %s\n%s", verdict(pass), target, lines.c_str());
    return pass ? 0 : 1;
}

// 5. The frame evaluation at most 1.4 us on the public humanoid (about 1.5 × the arithmetic
//    floor of its work) and 0.7 us on the sample humanoid, on the fixed and varying states.
//    Absolute times: they hold at the default Release build on the machine of the figures in
//    docs/performance.md, not on any machine.
int checkFrameEvaluationTimes(RecordingReporter& r)
{
    int failures = 0;
    const std::pair<const char*, double> limits[] = {{"talos_reduced", 1.4}, {"humanoid", 0.7}};
    for (const auto& [model, limitUs] : limits) {
        char target[160];
        std::snprintf(target, sizeof target, "frame evaluation of %s at most %.1f us", model, limitUs);
        const Measurement* fixed = r.find(frameEvaluationName(model));
        const Measurement* varying = r.find(frameEvaluationVaryingName(model));
        if (!fixed || !varying) {
            printNotRun(target, "needs " + frameEvaluationName(model) + " and " +
                                    frameEvaluationVaryingName(model));
            continue;
        }
        const double fixedUs = fixed->cpuSeconds * 1e6, varyingUs = varying->cpuSeconds * 1e6;
        const bool pass = fixedUs <= limitUs && varyingUs <= limitUs;
        failures += pass ? 0 : 1;
        std::printf("[%s] %s\n       %.2f us on one state, %.2f us on varying states "
                    "(%.0f links, %.0f joints, %.0f mass carriers)\n",
                    verdict(pass), target, fixedUs, varyingUs, fixed->counter("links"),
                    fixed->counter("joints"), fixed->counter("carriers"));
    }
    return failures;
}

// Which kernel variant runs, and what was left out (each reason once), ahead of the run.
void printKernelsAndSkipped(const std::string& problems)
{
    std::string built;
    for (int i = 0; i < kNumKernelVariants; ++i) {
        const KernelVariant v = static_cast<KernelVariant>(i);
        if (!isKernelVariantAvailable(v)) continue;
        built += std::string(built.empty() ? "" : ", ") + kernelVariantName(v);
    }
    if (built == kernelVariantName(KernelVariant::Baseline) && kernelVariant() == KernelVariant::Baseline &&
        widestKernelVariant() == KernelVariant::Baseline) {
        built += "; a build without dispatch, or a processor below x86-64-v3: the kernels take the build's own flags";
    }
    std::printf("kernels: %s (of those built that this processor runs: %s)\n",
                kernelVariantName(kernelVariant()), built.c_str());
    std::set<std::string> seen;
    std::istringstream lines(problems);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && seen.insert(line).second) std::printf("skipped: %s\n", line.c_str());
    }
    std::fflush(stdout);
}

// 6. The ZMP recomputation of a motion in lanes, in the running kernel variant: at least 1.5 ×
//    faster per frame than frame by frame through the body as before, and within 2 × its
//    vector floor: the lanes' counted flops per frame at the multiply-add peak of that variant
//    measured in this run.
int checkMotionZmp(RecordingReporter& r)
{
    const char* target = "ZMP recomputation in lanes >= 1.5 x faster than frame by frame, <= 2 x the vector floor";
    const KernelVariant v = kernelVariant();
    const Measurement* peak = r.find(arithmeticPeakName(v));
    bool pass = true;
    std::string lines;
    for (const char* model : {"humanoid", "talos_reduced", "chain100"}) {
        const Measurement* before = r.find(motionZmpFrameByFrameName(model));
        const Measurement* lanes = r.find(motionZmpLanesName(model, v));
        if (!before || !lanes || !peak) continue;
        const double frames = lanes->counter("frames");
        const double perFrame = lanes->cpuSeconds / frames, beforePerFrame = before->cpuSeconds / before->counter("frames");
        const double peakFlops = peak->counter("flops") / peak->cpuSeconds; // [1/s]
        const double floor = lanes->counter("flops") / peakFlops;        // [s] per frame
        const double faster = beforePerFrame / perFrame, overFloor = perFrame / floor;
        pass = pass && faster >= 1.5 && overFloor <= 2.0;
        char line[240];
        std::snprintf(line, sizeof line,
                      "       %-14s %6.0f ns per frame (%.0f lanes): %.2f x faster than %.0f ns frame by frame, "
                      "%.2f x the floor of %.0f ns (%.0f flops at %.0f Gflop/s)\n",
                      model, perFrame * 1e9, lanes->counter("lanes"), faster, beforePerFrame * 1e9, overFloor,
                      floor * 1e9, lanes->counter("flops"), peakFlops * 1e-9);
        lines += line;
    }
    if (lines.empty()) {
        printNotRun(target, "needs " + motionZmpFrameByFrameName("humanoid") + ", " +
                                motionZmpLanesName("humanoid", v) + " and " + arithmeticPeakName(v));
        return 0;
    }
    std::printf("[%s] %s (kernels: %s)\n%s", verdict(pass), target, kernelVariantName(v), lines.c_str());
    return pass ? 0 : 1;
}

// 7. What the dispatch gains: the frame evaluation in the running variant against the
//    baseline's, as a ratio (information; the target, within 5 % of a -march=native build,
//    takes a second build: bench/native_compare.sh).
void printDispatchGain(RecordingReporter& r)
{
    const KernelVariant v = kernelVariant();
    std::string lines;
    for (const char* model : {"humanoid", "talos_reduced"}) {
        const Measurement* base = r.find(frameEvaluationVariantName(model, KernelVariant::Baseline));
        const Measurement* running = r.find(frameEvaluationVariantName(model, v));
        if (!base || !running) continue;
        char line[200];
        std::snprintf(line, sizeof line, "       %-14s %.0f ns in %s against %.0f ns in baseline: %.2f\n", model,
                      running->cpuSeconds * 1e9, kernelVariantName(v), base->cpuSeconds * 1e9,
                      running->cpuSeconds / base->cpuSeconds);
        lines += line;
    }
    if (lines.empty()) return;
    std::printf("[info] frame evaluation in the running kernel variant against the baseline's\n%s", lines.c_str());
}

}  // namespace

benchmark::internal::Benchmark* registerBenchmark(const std::string& name,
                                                  std::function<void(benchmark::State&)> run)
{
    registeredNames().push_back(name);
    return benchmark::RegisterBenchmark(name.c_str(),
                                        [run = std::move(run)](benchmark::State& s) { run(s); })
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
        });
}

}  // namespace vlm::bench

int main(int argc, char** argv)
{
    using namespace vlm::bench;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string problems;
    registerFrameEvaluationBenchmarks(&problems);
    registerPoseProviderBenchmarks(&problems);
    registerApplyBenchmarks(&problems);
    registerTridiagonalBenchmarks();
    registerMotionZmpBenchmarks(&problems);
    printKernelsAndSkipped(problems);

    RecordingReporter reporter;
    // The library's context lines (machine, caches, load) on standard output too, ahead of
    // the table.
    reporter.SetErrorStream(&std::cout);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    printTable(reporter);
    std::printf("\nTargets (CPU time, ratios within this run):\n");
    int failures = 0;
    failures += checkApplyAgainstUnavoidableWork(reporter);
    failures += checkLinearInFrames(reporter);
    failures += checkAllocations(reporter);
    failures += checkFixedLinksForFree(reporter);
    failures += checkFrameEvaluationTimes(reporter);
    failures += checkMotionZmp(reporter);
    printDispatchGain(reporter);
    std::fflush(stdout);
    // The verdicts are information, not an exit status: timings on a shared machine vary.
    (void)failures;
    return 0;
}
