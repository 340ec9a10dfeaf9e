#include "job/ClipRun.h"
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include "job/ZmpReport.h"

namespace vlm::apps {

namespace {

bool fail(std::string* error, ClipFailure* why, ClipFailure kind, const std::string& what)
{
    if (error) *error = what;
    if (why) *why = kind;
    return false;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

bool loadClipRobotFromString(const std::string& urdf, const std::string& sourceName, ClipRobot& out,
                             std::string* error)
{
    ClipRobot r;
    r.path = sourceName;
    r.urdf = urdf;
    if (!loadUrdfFromString(urdf, sourceName, r.model, error)) return false;
    if (!parseUrdfJointOrder(r.urdf, r.path, *r.model.body, r.order, &r.orderError)) r.order = JointOrder();
    out = std::move(r);
    return true;
}

bool loadClipRobot(const std::string& path, ClipRobot& out, std::string* error)
{
    if (!checkInputFile(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        if (error) *error = path + ": cannot read the file";
        return false;
    }
    return loadClipRobotFromString(text.str(), path, out, error);
}

bool copyClipModel(const ClipRobot& robot, UrdfModel& out, std::string* error)
{
    return copyUrdfModel(robot.model, out) || loadUrdfFromString(robot.urdf, robot.path, out, error);
}

namespace {

// The job's paths and a body of its own.
bool startClip(const ClipRobot& robot, const std::string& motionPath, MotionJob& job, std::string* error)
{
    job.robotPath = robot.path;
    job.motionPath = motionPath;
    return copyClipModel(robot, job.model, error);
}

bool prepareKeyPoses(MotionJob& job, std::string* error)
{
    job.keyPoses = std::make_unique<KeyPoseProvider>();
    if (!job.keyPoses->init(job.model.body, job.seq, job.model.soles(), error)) return false;
    job.takeContactsFromKeyPoses();
    job.provider = job.keyPoses.get();
    return true;
}

bool denseOrder(const ClipRobot& robot, std::string* error)
{
    if (robot.orderError.empty()) return true;
    if (error) *error = robot.orderError;
    return false;
}

}  // namespace

bool loadClip(const ClipRobot& robot, const std::string& motionPath, MotionJob& out,
              std::string* error, const MotionReadOptions& options)
{
    out = MotionJob();
    if (!checkInputFile(motionPath, error)) return false;
    MotionJob job;
    if (!startClip(robot, motionPath, job, error)) return false;
    job.kind = motionFileKind(motionPath);
    if (job.kind == MotionFileKind::Dense) {
        if (!denseOrder(robot, error)) return false;
        job.densePoses = loadDenseMotionProvider(motionPath, job.model.body, robot.order, job.model.soles(),
                                                 error, options.dense, options.provider, &job.dense);
        if (!job.densePoses) return false;
        job.denseOptions = options.provider;
        job.provider = job.densePoses.get();
    } else {
        if (!loadKeyPoseSeq(motionPath, *job.model.body, job.seq, error)) return false;
        if (!prepareKeyPoses(job, error)) return false;
    }
    out = std::move(job);
    return true;
}

bool loadClipText(const ClipRobot& robot, const std::string& text, const std::string& sourceName,
                  MotionFileKind kind, MotionJob& out, std::string* error,
                  const MotionReadOptions& options)
{
    out = MotionJob();
    MotionJob job;
    if (!startClip(robot, sourceName, job, error)) return false;
    job.kind = kind;
    if (kind == MotionFileKind::Dense) {
        if (!denseOrder(robot, error)) return false;
        if (!parseDenseMotion(text, sourceName, *job.model.body, robot.order, job.dense, error, options.dense)) {
            return false;
        }
        job.densePoses = std::make_unique<DenseMotionProvider>();
        if (!job.densePoses->init(job.model.body, job.dense, job.model.soles(), error, options.provider)) {
            return false;
        }
        job.denseOptions = options.provider;
        job.provider = job.densePoses.get();
    } else {
        if (!parseKeyPoseSeq(text, sourceName, *job.model.body, job.seq, error)) return false;
        if (!prepareKeyPoses(job, error)) return false;
    }
    out = std::move(job);
    return true;
}

void setRunColumns(MotionCsvOptions& options, MotionJob& job, const FrameWindows& w,
                   const std::vector<Vector3>& desired)
{
    setJobColumns(options, job);
    setDesiredZmpColumn(options, desired, w);
}

std::vector<std::string> balancedMotionWarnings(MotionJob& job, const BodyMotion& motion,
                                                const FrameWindows& windows,
                                                const SupportMargin& margin, int numThreads)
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
    const LimitViolation limit = jointLimitViolation(*job.body(), motion, windows);
    if (!limit.joint.empty()) {
        std::snprintf(line, sizeof line,
                      "joint \"%s\" is written at %.6g, beyond its limit %.6g, at t = %.2f s",
                      limit.joint.c_str(), limit.value, limit.limit, limit.time);
        warnings.emplace_back(line);
    }
    return warnings;
}


bool runClip(MotionJob& job, WaistBalancer& balancer, const BalancerSettings& s,
             const GenerationSettings& g, ClipRun& out, std::string* error, ClipFailure* why)
{
    const auto t0 = std::chrono::steady_clock::now();
    out = ClipRun();
    std::string message;
    if (!checkBalancerSettings(s, &message)) return fail(error, why, ClipFailure::BadInput, message);
    PoseProvider& provider = *job.provider;
    const FrameWindows w = frameWindows(provider, s, g);
    if (!w.representable || w.numFrames() < 3) {
        return fail(error, why, ClipFailure::BadInput, job.motionPath + ": the motion covers fewer than 3 frames");
    }
    int missing = -1;
    out.desired = desiredZmpSeq(provider, w, &missing);
    if (missing >= 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", missing / w.frameRate);
        return fail(error, why, ClipFailure::BadInput,
                    job.motionPath + ": no desired ZMP at " + when +
                        " s (a key pose needs a zmp, or held links in contact to take it from)");
    }
    BalancerSettings unbalanced = s;
    unbalanced.numIterations = 0;
    unbalanced.boundaryCmAdjustment = false;
    RunSummary& r = out.summary;
    const std::string failed = job.motionPath + ": the balancer failed on the motion";
    if (!balance(balancer, job.body(), provider, unbalanced, g, out.unbalanced)) {
        return fail(error, why, ClipFailure::Failed, failed + ": " + balancer.lastError());
    }
    r.unbalanced = analyseZmp(job, out.unbalanced, w, out.desired, s.gravity);
    const auto t1 = std::chrono::steady_clock::now();
    if (!balance(balancer, job.body(), provider, s, g, out.balanced)) {
        return fail(error, why, ClipFailure::Failed, failed + ": " + balancer.lastError());
    }
    r.balanceSeconds = secondsSince(t1);
    r.balanced = analyseZmp(job, out.balanced, w, out.desired, s.gravity);
    if (!r.unbalanced.valid || !r.balanced.valid) {
        return fail(error, why, ClipFailure::Failed, job.motionPath + ": the generated motion does not cover its frames");
    }
    const Body& body = *job.body();
    r.robotPath = job.robotPath;
    r.motionPath = job.motionPath;
    r.numJoints = body.numJoints();
    r.totalMass = body.totalMass();
    r.settings = s;
    r.generation = g;
    r.windows = w;
    r.margin = supportMargin(job, out.balanced, w, r.balanced);
    r.waistShift = waistShift(out.balanced, out.unbalanced, w);
    r.warnings = balancedMotionWarnings(job, out.balanced, w, r.margin);
    r.numStrictWarnings = static_cast<int>(r.warnings.size());
    const std::string note = denseMotionNote(job);
    if (!note.empty()) r.notes.push_back("Contacts  " + note);
    r.totalSeconds = secondsSince(t0);
    r.peakMemoryMiB = peakMemoryMiB();
    if (why) *why = ClipFailure::None;
    return true;
}

}  // namespace vlm::apps
