// What one clip of a batch costs on one thread, step by step, as velmora-balance --batch
// spends it (apps/velmora-balance/Batch.cpp): every benchmark is one clip.
//
// ClipLoad/robot_read_once    the clip's job from the robot read once: the file read, the
//                             YAML parsed, the key poses prepared (leg IK at every key pose),
//                             the robot's model copied (what a batch does per clip)
// ClipLoad/robot_parsed       the same through loadMotionJob, which parses the URDF again
// RobotCopy                   the robot's model copied for one clip (part of ClipLoad/robot_read_once)
// ClipRun                     the run: unbalanced and balanced generation, the ZMP recomputed
//                             from both, support margin, warnings
// ClipCsv/desired_from_run    the balanced CSV into memory, the desired ZMP taken from the run
// ClipCsv/desired_sought      the same seeking the provider at every row (its inverse kinematics)
// ClipMetrics/before          the feasibility metrics of the clip as given (part of ClipRun):
//                             a dense clip's frames as read (contacts, ZMP, the pass), a key-pose
//                             clip's unbalanced generation (the pass)
// ClipMetrics/after           those of the result (the pass; the support margin among them)
// ClipMetrics/repair          the repair's waist shift and joint change
// ClipSummaryJson             the summary JSON
// ClipFiles/flushed_to_disk   both files written and committed as the batch commits them
//                             (temporary files flushed to disk, then renamed into place)
// ClipFiles/not_flushed       the same without the flush to disk (write, close, rename)
//
// The clip: $VLM_BENCH_CLIP, by default the sample walk (data/motions/walk.yaml, 8.3 s); for
// the dataset's 10 s walks give one of python/tools/make_walk_dataset.py's clips. 30 frames/s.
// Counter `frames`: the frames written per clip.
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <benchmark/benchmark.h>
#include "job/ClipMetrics.h"
#include "job/OutputFiles.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"
#include "job/RunSummary.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

std::string clipPath()
{
    const char* clip = std::getenv("VLM_BENCH_CLIP");
    return clip && *clip ? clip : std::string(VLM_BENCH_DATA_DIR) + "/motions/walk.yaml";
}

struct Setup {
    ClipRobotPtr robot;
    std::string clip;
    BalancerSettings settings;
    GenerationSettings generation;
    bool ok = false;
};

const Setup& setup()
{
    static const Setup s = [] {
        Setup r;
        r.clip = clipPath();
        r.generation.frameRate = 30.0;
        std::string error;
        r.robot = loadClipRobot(std::string(VLM_BENCH_DATA_DIR) + "/humanoid.urdf", &error);
        r.ok = r.robot != nullptr;
        if (!r.ok) std::fprintf(stderr, "%s\n", error.c_str());
        return r;
    }();
    return s;
}

// The batch's run of a clip: its analyses on the calling thread, as a batch's workers make them.
RunRequest request(const Setup& s)
{
    RunRequest r;
    r.settings = s.settings;
    r.generation = s.generation;
    r.threads = 1;
    return r;
}

// One clip loaded and run, for the steps after the run.
struct Clip {
    MotionJob job;
    RunResult run;
    bool ok = false;
};

Clip& clip()
{
    static Clip c = [] {
        Clip r;
        const Setup& s = setup();
        WaistBalancer balancer;
        balancer.setNumThreads(1);
        BalancerGeneration generation(balancer);
        std::string error;
        r.ok = s.ok && loadClip(s.robot, s.clip, r.job, &error) &&
               runMotion(r.job, generation, request(s), r.run, &error, nullptr);
        if (!r.ok) std::fprintf(stderr, "%s\n", error.c_str());
        return r;
    }();
    return c;
}

void ClipLoad(benchmark::State& state)
{
    const Setup& s = setup();
    const bool readOnce = state.range(0) == 1;
    for (auto _ : state) {
        MotionJob job;
        std::string error;
        const bool ok = readOnce ? loadClip(s.robot, s.clip, job, &error)
                                 : loadMotionJob(s.robot->path, s.clip, job, &error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(job.provider);
    }
    state.SetLabel(readOnce ? "robot_read_once" : "robot_parsed");
}

void RobotCopy(benchmark::State& state)
{
    const Setup& s = setup();
    for (auto _ : state) {
        UrdfModel model;
        std::string error;
        if (!copyClipModel(*s.robot, model, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(model.body);
    }
}

void ClipRunBench(benchmark::State& state)
{
    Clip& c = clip();
    if (!c.ok) {
        state.SkipWithError("the clip does not run");
        return;
    }
    const Setup& s = setup();
    WaistBalancer balancer;
    balancer.setNumThreads(1);
    BalancerGeneration generation(balancer);
    RunResult run;
    for (auto _ : state) {
        std::string error;
        if (!runMotion(c.job, generation, request(s), run, &error, nullptr)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["frames"] = run.summary.windows.numFrames();
}

void ClipCsv(benchmark::State& state)
{
    Clip& c = clip();
    if (!c.ok) {
        state.SkipWithError("the clip does not run");
        return;
    }
    const bool fromRun = state.range(0) == 1;
    const FrameWindows& w = c.run.summary.windows;
    std::string text;
    for (auto _ : state) {
        MotionCsvOptions columns;
        setJobColumns(columns, c.job);
        if (fromRun) setDesiredZmpColumn(columns, c.run.desired, w);
        text.clear();
        if (!writeMotionCsv(stringSink(text), *c.job.body(), *c.run.balanced, w.beginFrame, w.endFrame, columns)) {
            state.SkipWithError("the CSV cannot be written");
            break;
        }
    }
    state.SetLabel(fromRun ? "desired_from_run" : "desired_sought");
    state.counters["bytes"] = static_cast<double>(text.size());
}

void ClipMetricsBench(benchmark::State& state)
{
    Clip& c = clip();
    if (!c.ok) {
        state.SkipWithError("the clip does not run");
        return;
    }
    // The unbalanced generation of a key-pose clip, and the result's ZMP, as the run had them.
    const Setup& s = setup();
    RunRequest rq = request(s);
    rq.keepUnbalanced = rq.keepZmp = true;
    WaistBalancer balancer;
    balancer.setNumThreads(1);
    BalancerGeneration generation(balancer);
    RunResult run;
    std::string error;
    if (!runMotion(c.job, generation, rq, run, &error, nullptr)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const FrameWindows& w = run.summary.windows;
    const std::vector<Vector3> root = rootPositions(*run.unbalanced, w);
    const int part = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (part == 0 && c.job.kind == MotionFileKind::Dense) {
            benchmark::DoNotOptimize(measureRecording(c.job, w, c.job.denseOptions, s.settings.gravity, 1, &run.desired));
        } else if (part == 0) {
            benchmark::DoNotOptimize(measureGenerated(c.job, *run.unbalanced, w, run.summary.unbalanced, 0.0, 1));
        } else if (part == 1) {
            benchmark::DoNotOptimize(measureGenerated(c.job, *run.balanced, w, run.summary.balanced, 0.0, 1));
        } else {
            benchmark::DoNotOptimize(measureRepair(c.job, *run.balanced, w, root, 1));
        }
    }
    state.SetLabel(part == 0 ? "before" : part == 1 ? "after" : "repair");
    state.counters["frames"] = w.numFrames();
}

void ClipSummaryJson(benchmark::State& state)
{
    Clip& c = clip();
    if (!c.ok) {
        state.SkipWithError("the clip does not run");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(formatSummaryJson(c.run.summary));
}

bool writeRenamed(const std::string& path, const std::string& data)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

void ClipFiles(benchmark::State& state)
{
    Clip& c = clip();
    if (!c.ok) {
        state.SkipWithError("the clip does not run");
        return;
    }
    const bool flushed = state.range(0) == 1;
    std::string csv;
    writeRunCsv(stringSink(csv), c.job, c.run, 1);
    const std::string json = formatSummaryJson(c.run.summary);
    char folder[] = "/tmp/velmora-clip-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string csvPath = std::string(folder) + "/clip-balanced.csv";
    const std::string jsonPath = std::string(folder) + "/clip-balanced.json";
    for (auto _ : state) {
        std::string error;
        bool ok = true;
        if (flushed) {
            OutputFiles files;
            ok = files.add(csvPath, {}, &error) == 0 && files.add(jsonPath, {}, &error) == 1 &&
                 std::fwrite(csv.data(), 1, csv.size(), files.file(0)) == csv.size() &&
                 std::fwrite(json.data(), 1, json.size(), files.file(1)) == json.size() && files.commit(&error);
        } else {
            ok = writeRenamed(csvPath, csv) && writeRenamed(jsonPath, json);
        }
        if (!ok) {
            state.SkipWithError(error.empty() ? "cannot write" : error.c_str());
            break;
        }
    }
    ::unlink(csvPath.c_str());
    ::unlink(jsonPath.c_str());
    ::rmdir(folder);
    state.SetLabel(flushed ? "flushed_to_disk" : "not_flushed");
}

BENCHMARK(ClipLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(RobotCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipRunBench)->Name("ClipRun")->Unit(benchmark::kMillisecond);
BENCHMARK(ClipCsv)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipMetricsBench)->Name("ClipMetrics")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipSummaryJson)->Unit(benchmark::kMillisecond);
BENCHMARK(ClipFiles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
