// Dense motions against key poses, and the motion CSV writer.
//
// DenseLoadBalance/minutes:M  the walk repeated for M minutes, recorded unbalanced at
//   100 frames/s and written in format B without contact columns (held in memory): reading
//   it, inferring contacts, preparing the provider, and one balancer run with the panel's
//   defaults. The counter heapPerFrame is the heap the dense motion and its provider hold,
//   per frame: memory is linear in the length when it stays the same for every M.
// ReadDense/csv|npz/minutes:M  reading alone: the same recording held in memory as format B
//   text, or as the .npz archive the writer makes of it (the qpos layout), parsed into a
//   dense motion (every value through the dense rule and the mistakes' checks).
// KeyPoseLoadBalance/minutes:M  the same walk as key poses (built in memory): preparing the
//   provider and the same balancer run.
// WriteMotionCsv/frames:N  writing N frames of the balanced humanoid motion (1000 frames/s,
//   every column of the default output) to a sink that only counts bytes.
// DenseSeek/walk-retargeted  one seek of the dense walk sample's provider with a waist shift,
//   through the motion at 100 frames/s; allocs counts the heap allocations per seek (0).
// BalanceForWrite/frames:N  balancing the same N frames at 1000 frames/s, for the ratio of
//   writing to balancing.
// Each of those but the seek on one thread (/threads:1: the work of each path, whose ratios the
// targets compare) and on every core (/threads:all: wall time, as the command runs).
#include <malloc.h>
#include <cmath>
#include <memory>
#include <string>
#include <benchmark/benchmark.h>
#include "balancer/WaistBalancer.h"
#include "bench/AllocationCounter.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/NumPyMotion.h"
#include "host/trajectory/Sampling.h"

namespace {

using namespace vlm;

// threads: 1 or 0 (every core), for the balancer and the writer alike.
void configure(WaistBalancer& balancer, const BodyPtr& body, int threads)
{
    balancer.setNumThreads(threads);
    balancer.setBody(body);
    balancer.setFullTimeRange();
    balancer.setMargins(0.0, 1.0, 1.0);
    balancer.setNumIterations(2);
    balancer.setBoundaryConditionType(0);
    balancer.setBoundarySmoother(2, 0.5);
    balancer.setBoundaryCmAdjustment(false, 1.0);
    balancer.setInitialWaistTrajectoryMode(1);
    balancer.setGravity(9.8);
    balancer.setDynamicsTimeRatio(1.0);
}

struct Setup {
    UrdfModel model;
    JointOrder order;
    KeyPoseSeq walk;
    bool ok = false;
};

const Setup& setup()
{
    static const Setup s = [] {
        Setup r;
        const std::string data = VLM_BENCH_DATA_DIR;
        r.ok = loadUrdf(data + "/humanoid.urdf", r.model) &&
               loadUrdfJointOrder(data + "/humanoid.urdf", *r.model.body, r.order) &&
               loadKeyPoseSeq(data + "/motions/walk.yaml", *r.model.body, r.walk);
        return r;
    }();
    return s;
}

// The walk repeated until it lasts `seconds`: each repetition 0.55 m further (the walk's
// advance), 0.1 s after the one before (it starts and ends at rest, feet together).
KeyPoseSeq repeatedWalk(const KeyPoseSeq& walk, double seconds)
{
    KeyPoseSeq seq = walk;
    seq.keyPoses.clear();
    const double period = walk.endTime() + 0.1;
    for (int k = 0; k * period < seconds; ++k) {
        const Vector3 shift(0.55 * k, 0.0, 0.0);
        for (KeyPose key : walk.keyPoses) {
            key.time += k * period;
            key.waistPosition += shift;
            for (KeyPoseLink& l : key.links) l.position += shift;
            if (key.zmp) *key.zmp += shift;
            seq.keyPoses.push_back(key);
        }
    }
    return seq;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The walk repeated for `minutes`, recorded unbalanced at 100 frames/s, as format B text or
// as the .npz archive the writer makes of it; empty when the key poses cannot be prepared.
std::string recordedWalk(const Setup& s, int minutes, bool npz)
{
    const BodyPtr body = s.model.body;
    KeyPoseProvider keys;
    if (!keys.init(body, repeatedWalk(s.walk, 60.0 * minutes), s.model.soles())) return {};
    BodyMotion recorded;
    sampleProvider(keys, *body, 100.0, recorded);
    std::string bytes;
    if (npz) writeMotionNpz(stringSink(bytes), *body, recorded, 0, recorded.numFrames() - 1);
    else writeDenseMotion(stringSink(bytes), *body, denseFromMotion(recorded, *body));
    return bytes;
}

void denseLoadBalance(benchmark::State& state, int minutes, int threads)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    const BodyPtr body = s.model.body;
    const std::string text = recordedWalk(s, minutes, false);
    if (text.empty()) return state.SkipWithError("key poses");

    BodyMotion out;
    out.setFrameRate(100.0);
    WaistBalancer balancer;
    configure(balancer, body, threads);
    double heap = 0.0;
    int frames = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        DenseMotion motion;
        std::string error;
        if (!parseDenseMotion(text, "walk.csv", *body, s.order, motion, &error)) return state.SkipWithError(error.c_str());
        DenseMotionProvider provider;
        if (!provider.init(body, motion, s.model.soles(), &error)) return state.SkipWithError(error.c_str());
        heap = static_cast<double>(heapInUse() - before);
        frames = motion.numFrames();
        if (!balancer.apply(&provider, out, false)) return state.SkipWithError("apply failed");
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = frames;
    state.counters["heapPerFrame"] = heap / frames;
}

void readDense(benchmark::State& state, int minutes, bool npz)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    const BodyPtr body = s.model.body;
    const std::string bytes = recordedWalk(s, minutes, npz);
    if (bytes.empty()) return state.SkipWithError("key poses");
    int frames = 0;
    for (auto _ : state) {
        DenseMotion motion;
        std::string error;
        if (!parseDenseMotion(bytes, npz ? "walk.npz" : "walk.csv", *body, s.order, motion, &error)) {
            return state.SkipWithError(error.c_str());
        }
        frames = motion.numFrames();
        benchmark::DoNotOptimize(motion.jointValues.data());
    }
    state.counters["frames"] = frames;
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void keyPoseLoadBalance(benchmark::State& state, int minutes, int threads)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    const BodyPtr body = s.model.body;
    const KeyPoseSeq seq = repeatedWalk(s.walk, 60.0 * minutes);
    BodyMotion out;
    out.setFrameRate(100.0);
    WaistBalancer balancer;
    configure(balancer, body, threads);
    for (auto _ : state) {
        KeyPoseProvider keys;
        if (!keys.init(body, seq, s.model.soles())) return state.SkipWithError("key poses");
        if (!balancer.apply(&keys, out, false)) return state.SkipWithError("apply failed");
        benchmark::ClobberMemory();
    }
    state.counters["keyPoses"] = static_cast<double>(seq.keyPoses.size());
}

// The walk repeated for `frames` frames at 1000 frames/s, balanced once.
struct Balanced {
    std::unique_ptr<KeyPoseProvider> keys;
    std::unique_ptr<KeyPoseContacts> contacts;
    BodyMotion motion;
};

void writeMotion(benchmark::State& state, int frames, int threads)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    Balanced b;
    const KeyPoseSeq seq = repeatedWalk(s.walk, frames / 1000.0);
    b.keys = std::make_unique<KeyPoseProvider>();
    if (!b.keys->init(s.model.body, seq, s.model.soles())) return state.SkipWithError("key poses");
    b.contacts = std::make_unique<KeyPoseContacts>(seq);
    WaistBalancer balancer;
    configure(balancer, s.model.body, threads);
    b.motion.setFrameRate(1000.0);
    if (!balancer.apply(b.keys.get(), b.motion, false)) return state.SkipWithError("apply failed");
    MotionCsvOptions options;
    options.threads = threads;
    options.contactLinks = b.contacts->links();
    options.isContact = [&](int slot, double t) { return b.contacts->isContact(slot, t); };
    std::size_t bytes = 0;
    const CsvSink sink = [&bytes](const char*, std::size_t n) {
        bytes += n;
        return true;
    };
    const int last = std::min(frames, b.motion.numFrames()) - 1;
    for (auto _ : state) {
        if (!writeMotionCsv(sink, *s.model.body, b.motion, 0, last, options)) return state.SkipWithError("write failed");
    }
    state.counters["rows"] = last + 1;
    state.counters["rowsPerSecond"] = benchmark::Counter(static_cast<double>(last + 1) * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
    state.counters["bytesPerRow"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (last + 1);
}

void balanceForWrite(benchmark::State& state, int frames, int threads)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    const KeyPoseSeq seq = repeatedWalk(s.walk, frames / 1000.0);
    KeyPoseProvider keys;
    if (!keys.init(s.model.body, seq, s.model.soles())) return state.SkipWithError("key poses");
    WaistBalancer balancer;
    configure(balancer, s.model.body, threads);
    BodyMotion motion;
    motion.setFrameRate(1000.0);
    for (auto _ : state) {
        if (!balancer.apply(&keys, motion, false)) return state.SkipWithError("apply failed");
    }
    state.counters["rows"] = motion.numFrames();
}

void denseSeek(benchmark::State& state)
{
    const Setup& s = setup();
    if (!s.ok) return state.SkipWithError("the sample humanoid or its walk cannot be loaded");
    std::string error;
    auto provider = loadDenseMotionProvider(std::string(VLM_BENCH_DATA_DIR) + "/motions/walk-retargeted.csv",
                                            s.model.body, s.order, s.model.soles(), &error);
    if (!provider) return state.SkipWithError(error.c_str());
    const int waist = s.model.body->rootLink()->index;
    const int frames = static_cast<int>(provider->endTime() * 100.0);
    int f = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = vlm::bench::allocationCount();
        provider->seek(f / 100.0, waist, Vector3(0.01, -0.02, 0.0));
        allocations += vlm::bench::allocationCount() - before;
        f = f + 1 > frames ? 0 : f + 1;
        benchmark::DoNotOptimize(provider->jointValues().data());
    }
    if (vlm::bench::isAllocationCountingEnabled()) {
        state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("DenseSeek/walk-retargeted", denseSeek);
    for (bool npz : {false, true}) {
        benchmark::RegisterBenchmark(npz ? "ReadDense/npz/minutes:10" : "ReadDense/csv/minutes:10", readDense, 10, npz)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (int threads : {1, 0}) {
        const std::string t = threads == 1 ? "/threads:1" : "/threads:all";
        for (int minutes : {1, 5, 10}) {
            const std::string m = "/minutes:" + std::to_string(minutes);
            benchmark::RegisterBenchmark(("DenseLoadBalance" + m + t).c_str(), denseLoadBalance, minutes, threads)
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
            benchmark::RegisterBenchmark(("KeyPoseLoadBalance" + m + t).c_str(), keyPoseLoadBalance, minutes, threads)
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
        }
        // The walk once (7000 frames written; the run balances 9301 with its margins, on one
        // thread below two shares' worth), and repeated for a minute.
        for (int frames : {7000, 60000}) {
            const std::string f = "/frames:" + std::to_string(frames);
            benchmark::RegisterBenchmark(("WriteMotionCsv" + f + t).c_str(), writeMotion, frames, threads)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
            benchmark::RegisterBenchmark(("BalanceForWrite" + f + t).c_str(), balanceForWrite, frames, threads)
                ->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
