#include "job/ClipRun.h"
#include <chrono>
#include <cstdio>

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
