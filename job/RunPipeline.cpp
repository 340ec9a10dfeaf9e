#include "job/RunPipeline.h"
#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include "host/FrameShares.h"
#include "host/trajectory/NumPyMotion.h"
#include "job/ReportRun.h"
#include "job/ZmpReport.h"

namespace vlm::apps {

namespace {

struct Failure {
    std::string* error;
    RunFailure* why;
    bool operator()(RunFailure kind, const std::string& what) const
    {
        if (error) *error = what;
        if (why) *why = kind;
        return false;
    }
};

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Frees what a ZMP track holds per frame but its statistics, where nothing needs it.
void keepTrackSequences(ZmpTrack& track, bool zmp, bool cm)
{
    if (!zmp) std::vector<Vector3>().swap(track.zmp);
    if (!cm) std::vector<Vector3>().swap(track.cm);
}

// The frames of the run and the desired ZMP of each, the run's size checked first.
bool prepareFrames(MotionJob& job, const RunRequest& rq, int threads, FrameWindows& windows,
                   std::vector<Vector3>& desired, const Failure& fail)
{
    const BalancerSettings& s = rq.settings;
    const GenerationSettings& g = rq.generation;
    PoseProvider& provider = *job.provider;
    const double begin = provider.beginTime(), end = provider.endTime();
    if (g.timeBarRangeOnly && (g.timeBarMin > end || g.timeBarMax < begin)) {
        char text[256];
        std::snprintf(text, sizeof text, "--time-range %s:%s lies outside the motion, which runs from %g s to %g s",
                      formatSettingNumber(g.timeBarMin).c_str(), formatSettingNumber(g.timeBarMax).c_str(),
                      begin, end);
        return fail(RunFailure::BadInput, text);
    }
    // What the run will allocate, before anything is: the balancer's own estimate and limit.
    const WaistBalancer::RunEstimate estimate = estimateRun(*job.body(), provider, s, g, rq.maxRunBytes);
    if (estimate.status != WaistBalancer::RunStatus::Ok) {
        return fail(RunFailure::BadInput, job.motionPath + ": " + estimate.error);
    }
    windows = frameWindows(provider, s, g);
    if (!windows.representable) {
        return fail(RunFailure::BadInput, job.motionPath + ": the motion's frames at " +
                                              formatSettingNumber(g.frameRate) +
                                              " frames/s are too many to number (a time or a frame rate far too large)");
    }
    if (windows.numFrames() < 3) {
        return fail(RunFailure::BadInput, job.motionPath + ": the motion covers fewer than 3 frames");
    }
    int missing = -1;
    desired = desiredZmpSeq(job, windows, &missing, threads);
    if (missing >= 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", missing / windows.frameRate);
        return fail(RunFailure::BadInput, job.motionPath + ": no desired ZMP at " + when +
                                              " s (a key pose needs a zmp, or held links in contact to take it from)");
    }
    return true;
}

// One generation with `settings`, analysed against the desired ZMP.
struct Generated {
    BodyMotionPtr motion;
    ZmpTrack track;
    double seconds = 0.0; // [s] the generation took
};

bool generateAndAnalyse(MotionJob& job, MotionGeneration& generation, const BalancerSettings& settings,
                        const RunRequest& rq, bool shown, const FrameWindows& windows,
                        const std::vector<Vector3>& desired, int threads, Generated& out,
                        const Failure& fail)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::string why;
    if (!generation.generate(job, settings, rq.generation, shown, out.motion, &why) || !out.motion) {
        // Frames the provider could not pose: the balancer wrote its motion all the same, but
        // a failed run writes none of its files.
        const PoseFailures seeks = generation.poseFailures();
        if (seeks.firstFrame >= 0) why = formatPoseFailures(seeks, "nothing was written");
        return fail(RunFailure::Failed,
                    job.motionPath + ": the balancer failed on the motion" + (why.empty() ? "" : ": " + why));
    }
    out.seconds = secondsSince(t0);
    out.track = analyseZmp(job, *out.motion, windows, desired, settings.gravity, threads);
    if (!out.track.valid) {
        return fail(RunFailure::Failed, job.motionPath + ": the generated motion does not cover its frames");
    }
    return true;
}

// --tolerance: from 1 up to the cap, until the largest horizontal error falls below the
// tolerance or stops falling (by less than 1 % from one count to the next).
bool findIterations(MotionJob& job, MotionGeneration& generation, const RunRequest& rq,
                    const FrameWindows& windows, const std::vector<Vector3>& desired, int threads,
                    ToleranceResult& result, const Failure& fail)
{
    result = ToleranceResult();
    result.asked = true;
    result.tolerance = rq.tolerance;
    double previous = std::numeric_limits<double>::infinity();
    for (int n = 1; n <= rq.maxIterations; ++n) {
        BalancerSettings s = rq.settings;
        s.numIterations = n;
        Generated g;
        if (!generateAndAnalyse(job, generation, s, rq, false, windows, desired, threads, g, fail)) return false;
        const double e = g.track.maxHorizontal;
        if (!(e < 0.99 * previous)) { // no longer falling: the last count stays
            result.stop = ToleranceResult::Stop::StoppedFalling;
            break;
        }
        result.iterations = n;
        result.error = e;
        previous = e;
        if (e < result.tolerance) {
            result.reached = true;
            result.stop = ToleranceResult::Stop::Reached;
            break;
        }
    }
    return true;
}

// What every summary says of the job, whatever the run did.
void describeJob(const MotionJob& job, const RunRequest& rq, const FrameWindows& w, RunSummary& r)
{
    const Body& body = *job.body();
    r.robotPath = job.robotPath;
    r.motionPath = job.motionPath;
    r.numJoints = body.numJoints();
    r.totalMass = body.totalMass();
    r.settings = rq.settings;
    r.generation = rq.generation;
    r.windows = w;
    r.thresholds = rq.thresholds;
    for (const std::string& n : job.model.notes) r.notes.push_back("Robot   " + n);
    const std::string note = denseMotionNote(job);
    if (!note.empty()) r.notes.push_back("Contacts  " + note);
}

// The warning of a written joint beyond its limits, which no robot can perform (empty: none).
std::vector<std::string> limitFaults(const std::vector<std::string>& warnings)
{
    std::vector<std::string> out;
    for (const std::string& w : warnings) {
        if (w.rfind("joint \"", 0) == 0 && w.find("beyond its limit") != std::string::npos) out.push_back(w);
    }
    return out;
}

}  // namespace

std::vector<std::string> balancedMotionWarnings(MotionJob& job, const BodyMotion& motion,
                                                const FrameWindows& windows,
                                                const SupportMargin& margin, int numThreads,
                                                double soleTiltToleranceDeg, SoleTilt* tilt)
{
    std::vector<std::string> warnings;
    char line[512];
    if (margin.known && margin.min < 0.0) {
        std::snprintf(line, sizeof line,
                      "the balanced ZMP leaves the support polygon, by %.1f mm at t = %.2f s",
                      -1000.0 * margin.min, margin.time);
        warnings.emplace_back(line);
    }
    // A held foot may move by what the leg's inverse kinematics leaves (micrometres).
    const FootDrift drift = footDrift(job, motion, windows, numThreads);
    if (drift.max > 1e-4) {
        std::snprintf(line, sizeof line,
                      "held link \"%s\" moves %.2f mm while on the floor (largest at t = %.2f s)",
                      drift.link.c_str(), 1000.0 * drift.max, drift.time);
        warnings.emplace_back(line);
    }
    // A sole the leg cannot hold flat: what the motion asks of it is beyond the leg there.
    const SoleTilt sole = soleTilt(job, motion, windows, numThreads);
    if (tilt) *tilt = sole;
    const double tiltDeg = sole.max * 180.0 / M_PI;
    if (sole.known && tiltDeg > soleTiltToleranceDeg) {
        std::snprintf(line, sizeof line,
                      "the sole of \"%s\" tilts %.2f deg while on the floor (largest at t = %.2f s, "
                      "tolerance %g deg): its leg cannot hold it flat there (too few joints, or one "
                      "coupled to the other leg; --waist-orientation free lets the waist turn to help)",
                      sole.link.c_str(), tiltDeg, sole.time, soleTiltToleranceDeg);
        warnings.emplace_back(line);
    }
    const LimitViolation limit = jointLimitViolation(*job.body(), motion, windows);
    if (!limit.joint.empty()) {
        std::snprintf(line, sizeof line,
                      "joint \"%s\" is written at %.6g, beyond its limit %.6g, at t = %.2f s",
                      limit.joint.c_str(), limit.value, limit.limit, limit.time);
        warnings.emplace_back(line);
    }
    return warnings;
}

bool BalancerGeneration::generate(MotionJob& job, const BalancerSettings& settings,
                                  const GenerationSettings& generation, bool, BodyMotionPtr& out,
                                  std::string* why)
{
    balancer_.setMaxRunBytes(maxRunBytes_ > 0.0 ? maxRunBytes_ : WaistBalancer::kDefaultMaxRunBytes);
    out = boost::make_shared<BodyMotion>();
    if (balance(balancer_, job.body(), *job.provider, settings, generation, *out)) return true;
    if (why) *why = balancer_.lastError();
    out.reset();
    return false;
}

namespace {

// The run's memory as its estimate gives it, for a run whose allocation failed nonetheless.
std::string outOfMemory(MotionJob& job, const BalancerSettings& s, const GenerationSettings& g)
{
    if (!job.provider || !job.body()) return "out of memory";
    return WaistBalancer::outOfMemoryError(estimateRun(*job.body(), *job.provider, s, g));
}

bool runAll(MotionJob& job, MotionGeneration& generation, const RunRequest& request, RunResult& out,
            std::string* error, RunFailure* why)
{
    // A dense motion is written at its own rate unless the request gives one.
    RunRequest rq = request;
    if (rq.frameRateOfMotion && motionFrameRate(job) > 0.0) rq.generation.frameRate = motionFrameRate(job);
    out = RunResult();
    const Failure fail{error, why};
    if (why) *why = RunFailure::None;
    std::string message;
    if (!job.provider || !job.body()) return fail(RunFailure::BadInput, job.motionPath + ": no motion loaded");
    if (!checkBalancerSettings(rq.settings, &message)) return fail(RunFailure::BadInput, message);
    const int threads = rq.threads > 0 ? rq.threads : machineThreads();
    RunSummary& r = out.summary;

    FrameWindows w;
    if (!prepareFrames(job, rq, threads, w, out.desired, fail)) return false;
    const bool dense = job.kind == MotionFileKind::Dense;
    const double floor = metricsFloorHeight(job.denseOptions);

    // A dense motion as given is its frames as read; nothing needs generating to measure it.
    if (rq.checkOnly && dense) {
        describeJob(job, rq, w, r);
        r.checkOnly = true;
        const auto t0 = std::chrono::steady_clock::now();
        r.metrics.before = measureRecording(job, w, job.denseOptions, rq.settings.gravity, threads, &out.desired);
        r.metricsSeconds = secondsSince(t0);
        r.verdict = judgeClip(r.metrics, rq.thresholds);
        r.totalSeconds = secondsSince(rq.start);
        r.peakMemoryMiB = peakMemoryMiB();
        return true;
    }

    // Unbalanced: the provider's own motion over the same frames (no iteration, no CM
    // adjustment, so that the waist is not moved at all).
    BalancerSettings plain = rq.settings;
    plain.numIterations = 0;
    plain.boundaryCmAdjustment = false;
    Generated unbalanced;
    if (!generateAndAnalyse(job, generation, plain, rq, false, w, out.desired, threads, unbalanced, fail)) {
        return false;
    }
    r.unbalanced = std::move(unbalanced.track);
    // The motion as given: a dense motion's frames as read, a key-pose motion's interpolation.
    auto metricsStart = std::chrono::steady_clock::now();
    r.metrics.before = dense ? measureRecording(job, w, job.denseOptions, rq.settings.gravity, threads, &out.desired)
                             : measureGenerated(job, *unbalanced.motion, w, r.unbalanced, floor, threads);
    r.metricsSeconds = secondsSince(metricsStart);
    keepTrackSequences(r.unbalanced, rq.keepZmp, false);
    if (rq.checkOnly) {
        describeJob(job, rq, w, r);
        r.checkOnly = true;
        r.verdict = judgeClip(r.metrics, rq.thresholds);
        if (rq.keepUnbalanced) out.unbalanced = unbalanced.motion;
        r.totalSeconds = secondsSince(rq.start);
        r.peakMemoryMiB = peakMemoryMiB();
        return true;
    }
    // All of the unbalanced motion for what shows or checks it, else its root positions (the
    // waist shift), so that a long motion is held once, not twice.
    std::vector<Vector3> unbalancedRoot;
    if (!rq.keepUnbalanced && !rq.physics) {
        unbalancedRoot = rootPositions(*unbalanced.motion, w);
        unbalanced.motion.reset();
    }

    if (rq.convergence) {
        for (int n = 0; n <= rq.settings.numIterations; ++n) {
            BalancerSettings s = rq.settings;
            s.numIterations = n;
            Generated g;
            if (!generateAndAnalyse(job, generation, s, rq, false, w, out.desired, threads, g, fail)) return false;
            keepTrackSequences(g.track, false, false); // only the statistics are kept
            r.convergence.push_back(std::move(g.track));
        }
    }
    BalancerSettings settings = rq.settings;
    if (rq.tolerance > 0.0) {
        if (!findIterations(job, generation, rq, w, out.desired, threads, r.tolerance, fail)) return false;
        settings.numIterations = r.tolerance.iterations;
    }

    // Balanced: the run the user sees.
    Generated balanced;
    if (!generateAndAnalyse(job, generation, settings, rq, true, w, out.desired, threads, balanced, fail)) {
        return false;
    }
    out.balanced = balanced.motion;
    r.balanced = std::move(balanced.track);
    r.balanceSeconds = balanced.seconds;
    const BodyMotion& motion = *out.balanced;

    describeJob(job, rq, w, r);
    r.settings = settings;
    metricsStart = std::chrono::steady_clock::now();
    r.metrics.after = measureGenerated(job, motion, w, r.balanced, floor, threads);
    r.margin.known = r.metrics.after.supportKnown;
    r.margin.min = r.metrics.after.supportMarginMin;
    r.margin.time = r.metrics.after.supportMarginTime;
    keepTrackSequences(r.balanced, rq.keepZmp, rq.keepCm);
    if (unbalanced.motion) unbalancedRoot = rootPositions(*unbalanced.motion, w);
    r.waistShift = waistShift(motion, unbalancedRoot, w);
    r.metrics.repair = measureRepair(job, motion, w, unbalancedRoot, threads);
    r.metricsSeconds += secondsSince(metricsStart);
    r.warnings = balancedMotionWarnings(job, motion, w, r.margin, threads, rq.soleTiltToleranceDeg, &r.soleTilt);
    r.numStrictWarnings = static_cast<int>(r.warnings.size());
    r.verdict = judgeClip(r.metrics, rq.thresholds, limitFaults(r.warnings));
    if (rq.physics) {
        PhysicsSettings ps;
        ps.engine = rq.physicsEngine;
        ps.gravity = settings.gravity;
        ps.friction = rq.friction;
        ps.threads = rq.physicsThreads;
        if (!checkRunPhysics(job, w, unbalanced.motion.get(), motion, ps, out.physics, rq.keepSimulated, &message,
                             rq.meshPaths)) {
            return fail(RunFailure::BadInput, message);
        }
        addPhysicsToSummary(r, out.physics.figures);
    }
    if (rq.keepUnbalanced) out.unbalanced = unbalanced.motion;
    if (!job.seq.jointsStartedAtALimit.empty()) {
        std::string names;
        for (const std::string& n : job.seq.jointsStartedAtALimit) names += (names.empty() ? "" : ", ") + n;
        r.warnings.push_back("joints the motion never names start at the limit nearest to 0 "
                             "(0 is outside their limits): " + names);
    }
    r.totalSeconds = secondsSince(rq.start);
    r.peakMemoryMiB = peakMemoryMiB();
    return true;
}

}  // namespace

bool runMotion(MotionJob& job, MotionGeneration& generation, const RunRequest& rq, RunResult& out,
               std::string* error, RunFailure* why)
{
    // The run's size was checked against its limit before anything was allocated for it, but
    // the limit may allow more than the machine has: an allocation that fails then fails the
    // run with the estimate's figure, whichever step of it allocated.
    try {
        return runAll(job, generation, rq, out, error, why);
    } catch (const std::bad_alloc&) {
        out = RunResult();
        return Failure{error, why}(RunFailure::Failed,
                                   job.motionPath + ": " + outOfMemory(job, rq.settings, rq.generation));
    }
}

bool measureRefusedMotion(MotionJob& job, const RunRequest& request, RunResult& out, std::string* error)
{
    RunRequest rq = request;
    if (rq.frameRateOfMotion && motionFrameRate(job) > 0.0) rq.generation.frameRate = motionFrameRate(job);
    out = RunResult();
    if (job.provider || job.loadError.empty() || !job.body() || job.dense.numFrames() < 2) {
        if (error) *error = job.loadError.empty() ? job.motionPath + ": no motion loaded" : job.loadError;
        return false;
    }
    // The frames of the recording within the time range, as a run would write them.
    const GenerationSettings& g = rq.generation;
    FrameWindows w;
    w.frameRate = g.frameRate;
    w.beginTime = std::max(job.dense.times.front(), g.timeBarRangeOnly ? g.timeBarMin : -1e300);
    w.endTime = std::min(job.dense.times.back(), g.timeBarRangeOnly ? g.timeBarMax : 1e300);
    w.beginFrame = static_cast<int>(std::ceil(std::max(0.0, w.beginTime) * w.frameRate - 1e-9));
    w.endFrame = static_cast<int>(std::floor(std::max(0.0, w.endTime) * w.frameRate + 1e-9));
    w.filterBeginFrame = w.statsBegin = w.beginFrame;
    w.statsEnd = w.endFrame;
    RunSummary& r = out.summary;
    describeJob(job, rq, w, r);
    r.checkOnly = true;
    r.metrics.before = measureRecording(job, w, job.denseOptions, rq.settings.gravity, threadsOrMachine(rq.threads));
    const ClipVerdict v = judgeClip(r.metrics, rq.thresholds);
    if (v.verdict != Verdict::Infeasible) {
        if (error) *error = job.loadError;
        out = RunResult();
        return false;
    }
    r.verdict.verdict = Verdict::Infeasible;
    r.verdict.reason = v.reason + " (" + job.loadError + ")";
    r.totalSeconds = secondsSince(rq.start);
    r.peakMemoryMiB = peakMemoryMiB();
    return true;
}

bool writeRunCsv(const CsvSink& sink, MotionJob& job, const RunResult& run, int threads)
{
    if (!run.balanced) return false;
    const FrameWindows& w = run.summary.windows;
    MotionCsvOptions columns;
    columns.se3 = run.summary.generation.se3;
    columns.threads = threads;
    setJobColumns(columns, job);
    setDesiredZmpColumn(columns, run.desired, w);
    return writeMotionCsv(sink, *job.body(), *run.balanced, w.beginFrame, w.endFrame, columns);
}

namespace {

bool writeAll(OutputFiles& files, const RunFileSlots& slots, MotionJob& job, RunResult& run,
              const std::vector<std::string>& meshPaths, int csvThreads, std::string* error,
              std::string* summaryJson)
{
    if (slots.csv >= 0 && isNpzPath(files.path(slots.csv))) {
        // A NumPy archive: in the input's layout when it was one.
        const FrameWindows& w = run.summary.windows;
        const bool numpy = job.kind == MotionFileKind::Dense && job.dense.format == DenseFormat::NumPy;
        std::string why;
        if (!run.balanced || !writeMotionNpz(files.sink(slots.csv), *job.body(), *run.balanced, w.beginFrame, w.endFrame,
                                             numpy ? &job.dense.numpy : nullptr, &why)) {
            // The file's own failure (a full disk) before the writer's account of it.
            const std::string failed = files.writeError(slots.csv);
            if (error) {
                *error = !failed.empty() ? failed
                                         : files.path(slots.csv) + ": " + (why.empty() ? std::string("cannot write the motion") : why);
            }
            return false;
        }
    } else if (slots.csv >= 0 && !writeRunCsv(files.sink(slots.csv), job, run, csvThreads)) {
        const std::string failed = files.writeError(slots.csv);
        if (error) *error = !failed.empty() ? failed : files.path(slots.csv) + ": cannot write the motion (a frame without a desired ZMP?)";
        return false;
    }
    // Written through the sinks, so that a failed write is told by the system's reason.
    auto put = [&](int slot, const std::string& text) {
        if (files.sink(slot)(text.data(), text.size())) return true;
        if (error) *error = files.writeError(slot);
        return false;
    };
    if (slots.report >= 0) {
        std::string html;
        if (!renderRunReport(job, run, meshPaths, html, error)) {
            if (error) *error = files.path(slots.report) + ": " + *error;
            return false;
        }
        if (!put(slots.report, html)) return false;
    }
    run.summary.outputs.clear();
    for (int i = 0; i < files.size(); ++i) {
        if (files.path(i) != "-") run.summary.outputs.push_back(files.path(i));
    }
    if (slots.json >= 0 || summaryJson) {
        const std::string json = formatSummaryJson(run.summary);
        if (slots.json >= 0 && !put(slots.json, json)) return false;
        if (summaryJson) *summaryJson = json;
    }
    return true;
}

}  // namespace

bool writeRunFiles(OutputFiles& files, const RunFileSlots& slots, MotionJob& job, RunResult& run,
                   const std::vector<std::string>& meshPaths, int csvThreads, std::string* error,
                   std::string* summaryJson)
{
    try {
        return writeAll(files, slots, job, run, meshPaths, csvThreads, error, summaryJson);
    } catch (const std::bad_alloc&) {
        const int first = slots.csv >= 0 ? slots.csv : slots.report >= 0 ? slots.report : slots.json;
        if (error) {
            *error = (first >= 0 ? files.path(first) + ": cannot write the file: " : job.motionPath + ": ") +
                     outOfMemory(job, run.summary.settings, run.summary.generation);
        }
        return false;
    }
}

}  // namespace vlm::apps
