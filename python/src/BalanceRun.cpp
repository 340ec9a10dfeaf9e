#include "python/src/BalanceRun.h"
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include "balancer/WaistBalancer.h"
#include "host/EigenUtil.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"

namespace vlm::python {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

bool readText(const std::string& path, std::string& out, std::string* error, LoadFailure* why)
{
    *why = LoadFailure::File;
    if (!apps::checkInputFile(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return fail(error, path + ": cannot read the file");
    out = text.str();
    *why = LoadFailure::Content;
    return true;
}

bool hasExtension(const std::string& path, const char* ext)
{
    const std::string e(ext);
    if (path.size() < e.size()) return false;
    std::string tail = path.substr(path.size() - e.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == e;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void poseBodyAt(Body& body, const BodyMotion& motion, int f)
{
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
    const Affine3& T = motion.linkPositionSeq().at(f, 0);
    body.rootLink()->position = T.translation();
    body.rootLink()->attitude = T.linear();
    body.calcForwardKinematics(false, false);
}

// Whether held link h of a key-pose motion is on the floor at time t [s]: at the key poses on
// both sides of t (the rule of the support polygon margin).
bool keyPoseContact(const KeyPoseSeq& seq, std::size_t& key, double t, int h)
{
    while (key + 1 < seq.keyPoses.size() && seq.keyPoses[key + 1].time <= t) ++key;
    const KeyPose& before = seq.keyPoses[key];
    const bool atKey = t <= before.time || key + 1 == seq.keyPoses.size();
    return before.links[h].isContact && (atKey || seq.keyPoses[key + 1].links[h].isContact);
}

// The support polygon margin of a sampled motion, by the rule of apps::supportMargin with the
// contacts of the samples.
apps::SupportMargin arrayMargin(Body& body, const ArrayPoseProvider& p, const BodyMotion& motion,
                                const FrameWindows& w, const apps::ZmpTrack& track)
{
    apps::SupportMargin out;
    const int nH = static_cast<int>(p.motion().contactLinks.size());
    if (!track.valid || nH == 0 || nH * 4 > apps::kMaxHullPoints) return out;
    for (int h = 0; h < nH; ++h) {
        if (p.motion().contacts.col(h).any() && !(p.sole(h).length > 0.0 && p.sole(h).width > 0.0)) {
            return out;
        }
    }
    std::vector<Vector3> corners(static_cast<std::size_t>(4 * nH));
    out.min = std::numeric_limits<double>::infinity();
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        const double t = w.seekTime(f);
        poseBodyAt(body, motion, f);
        int n = 0;
        for (int h = 0; h < nH; ++h) {
            if (!p.inContact(t, h)) continue;
            const Sole& sole = p.sole(h);
            const Link* link = body.link(sole.linkIndex);
            for (const double sx : {-0.5, 0.5}) {
                for (const double sy : {-0.5, 0.5}) {
                    const Vector3 local = sole.center + Vector3(sx * sole.length, sy * sole.width, 0.0);
                    corners[static_cast<std::size_t>(n++)] = link->position + link->attitude * local;
                }
            }
        }
        if (n == 0) continue;
        const double d = apps::signedDistanceToHull(track.zmp[f - w.beginFrame], corners.data(), n);
        if (d < out.min) {
            out.min = d;
            out.time = f / w.frameRate;
        }
    }
    out.known = out.min < std::numeric_limits<double>::infinity();
    return out;
}

// A number with 10 significant digits, as the command's CSV writes it: std::to_chars with
// general format and a precision gives exactly what printf's "%.10g" gives, several times faster.
void appendGeneral(std::string& line, double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    line.append(buf, r.ptr);
}

void appendNumber(std::string& line, double v)
{
    if (v == 0.0) v = 0.0; // no "-0" in the file
    line.push_back(',');
    appendGeneral(line, v);
}

// A copy of a loaded model with a body of its own, built from the original's links. When the
// copy differs from the original anywhere (the builder normalises joint axes again), the
// model is parsed again from its text instead, so that every body of a robot is the same.
bool copyModel(const RobotSource& robot, UrdfModel& out, std::string* error)
{
    const Body& body = *robot.model.body;
    BodyBuilder builder(body.name());
    for (int l = 0; l < body.numLinks(); ++l) {
        const Link& link = *body.link(l);
        BodyBuilder::LinkDescription d;
        d.name = link.name;
        d.parentName = link.parent ? link.parent->name : std::string();
        d.jointName = link.jointName;
        d.jointType = link.jointType;
        d.jointAxis = link.jointAxis;
        d.offsetTranslation = link.offsetTranslation;
        d.offsetRotation = link.offsetRotation;
        d.jointLowerLimit = link.jointLowerLimit;
        d.jointUpperLimit = link.jointUpperLimit;
        d.mass = link.mass;
        d.localCm = link.localCm;
        d.inertia = link.inertia;
        builder.addLink(std::move(d));
    }
    BodyPtr copy = builder.build();
    bool same = copy && copy->numLinks() == body.numLinks() && copy->numJoints() == body.numJoints() &&
                copy->totalMass() == body.totalMass();
    for (int l = 0; same && l < body.numLinks(); ++l) {
        const Link& a = *body.link(l);
        const Link& b = *copy->link(l);
        same = a.name == b.name && a.jointId == b.jointId && a.jointAxis == b.jointAxis &&
               a.isOffsetRotationIdentity == b.isOffsetRotationIdentity &&
               a.jointAxisIndex == b.jointAxisIndex && a.jointAxisSign == b.jointAxisSign;
    }
    if (!same) return loadUrdfFromString(robot.urdf, robot.path, out, error);
    out.body = copy;
    out.boxes = robot.model.boxes;
    return true;
}

std::string csvField(const std::string& name)
{
    if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

std::vector<int> MotionSource::contactLinks() const
{
    if (arrays) return arrays->motion().contactLinks;
    return job.seq.heldLinks;
}

bool loadRobotFromString(const std::string& urdf, const std::string& sourceName, RobotSource& out,
                         std::string* error)
{
    RobotSource r;
    r.path = sourceName;
    r.urdf = urdf;
    if (!loadUrdfFromString(urdf, sourceName, r.model, error)) return false;
    out = std::move(r);
    return true;
}

bool loadRobot(const std::string& path, RobotSource& out, std::string* error, LoadFailure* why)
{
    std::string text;
    if (!readText(path, text, error, why)) return false;
    return loadRobotFromString(text, path, out, error);
}

bool loadKeyPoseMotion(const RobotSource& robot, const std::string& yaml,
                       const std::string& sourceName, MotionSource& out, std::string* error)
{
    apps::MotionJob& job = out.job;
    job = apps::MotionJob();
    out.arrays.reset();
    out.path = job.motionPath = sourceName;
    out.robotPath = job.robotPath = robot.path;
    if (!copyModel(robot, job.model, error)) return false; // a body of the motion's own
    if (!parseKeyPoseSeq(yaml, sourceName, *job.model.body, job.seq, error)) return false;
    job.provider = std::make_unique<KeyPoseProvider>();
    if (!job.provider->init(job.model.body, job.seq, job.model.soles(), error)) return false;
    return true;
}

bool loadArrayMotion(const RobotSource& robot, ArrayMotion arrays, MotionSource& out,
                     std::string* error)
{
    apps::MotionJob& job = out.job;
    job = apps::MotionJob();
    out.path = job.motionPath = "arrays";
    out.robotPath = job.robotPath = robot.path;
    if (!copyModel(robot, job.model, error)) return false;
    auto provider = std::make_unique<ArrayPoseProvider>();
    if (!provider->init(job.model.body, std::move(arrays), job.model.soles(), error)) return false;
    out.arrays = std::move(provider);
    return true;
}

bool loadMotion(const RobotSource& robot, const std::string& path, MotionSource& out,
                std::string* error, LoadFailure* why)
{
    std::string text;
    if (!readText(path, text, error, why)) return false;
    if (hasExtension(path, ".yaml") || hasExtension(path, ".yml")) {
        return loadKeyPoseMotion(robot, text, path, out, error);
    }
    // A dense motion file is read into an ArrayMotion and handed to loadArrayMotion.
    return fail(error, path + ": unknown motion file type (a key-pose motion ends in .yaml or .yml)");
}

bool runBalance(MotionSource& m, const BalancerSettings& s, const GenerationSettings& g,
                RunResult& r, std::string* error, RunFailure* why)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m.mutex);
    *why = RunFailure::BadInput;
    std::string message;
    if (!checkBalancerSettings(s, &message)) return fail(error, message);
    PoseProvider& provider = m.provider();
    const BodyPtr& body = m.job.body();

    r = RunResult();
    r.motionPath = m.path;
    r.robotPath = m.robotPath;
    for (int j = 0; j < body->numJoints(); ++j) r.jointNames.push_back(body->joint(j)->jointName);
    for (int l = 0; l < body->numLinks(); ++l) r.linkNames.push_back(body->link(l)->name);
    r.mass = body->totalMass();
    r.settings = s;
    r.generation = g;
    const FrameWindows w = r.windows = frameWindows(provider, s, g);
    if (w.numFrames() < 3) return fail(error, m.path + ": the motion covers fewer than 3 frames");
    int missing = -1;
    r.desired = apps::desiredZmpSeq(provider, w, &missing);
    if (missing >= 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f", missing / w.frameRate);
        return fail(error, m.path + ": no desired ZMP at " + when +
                               " s (a key pose needs a zmp, or held links in contact to take it from)");
    }

    *why = RunFailure::Failed;
    thread_local WaistBalancer balancer; // one per thread, its buffers kept from run to run
    // Unbalanced: the provider's own motion over the same frames (no iteration, no CM
    // adjustment, so the waist is not moved at all).
    BalancerSettings unbalanced = s;
    unbalanced.numIterations = 0;
    unbalanced.boundaryCmAdjustment = false;
    {
        BodyMotion before;
        if (!balance(balancer, body, provider, unbalanced, g, before)) {
            return fail(error, m.path + ": the balancer failed on the motion");
        }
        r.before = apps::analyseZmp(m.job, before, w, r.desired, s.gravity);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (!balance(balancer, body, provider, s, g, r.motion)) {
        return fail(error, m.path + ": the balancer failed on the motion");
    }
    r.balanceSeconds = secondsSince(t1);
    r.after = apps::analyseZmp(m.job, r.motion, w, r.desired, s.gravity);
    if (!r.before.valid || !r.after.valid) {
        return fail(error, m.path + ": the generated motion does not cover its frames");
    }
    r.margin = m.arrays ? arrayMargin(*body, *m.arrays, r.motion, w, r.after)
                        : apps::supportMargin(m.job, r.motion, w, r.after);

    // CM and contacts of every written frame.
    r.contactLinks = m.contactLinks();
    const std::size_t nH = r.contactLinks.size();
    r.cm.reserve(static_cast<std::size_t>(w.numFrames()));
    r.contacts.assign(static_cast<std::size_t>(w.numFrames()) * nH, 0);
    std::size_t key = 0;
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        poseBodyAt(*body, r.motion, f);
        r.cm.push_back(body->calcCM());
        const double t = w.seekTime(f);
        for (std::size_t h = 0; h < nH; ++h) {
            const int hi = static_cast<int>(h);
            const bool on = m.arrays ? m.arrays->inContact(t, hi)
                                     : !m.job.seq.keyPoses.empty() && keyPoseContact(m.job.seq, key, t, hi);
            r.contacts[static_cast<std::size_t>(f - w.beginFrame) * nH + h] = on ? 1 : 0;
        }
    }
    r.totalSeconds = secondsSince(t0);
    *why = RunFailure::None;
    return true;
}

std::string motionCsvText(const RunResult& r)
{
    const BodyMotion& motion = r.motion;
    const int nJ = std::min(static_cast<int>(r.jointNames.size()), motion.numJoints());
    std::string out = "time";
    for (int j = 0; j < nJ; ++j) out += "," + csvField(r.jointNames[static_cast<std::size_t>(j)]);
    out += ",root_x,root_y,root_z,root_roll,root_pitch,root_yaw,zmp_x,zmp_y,zmp_z\n";
    const Vector3SeqPtr zmp = motion.relativeZmpSeq();
    const double dt = 1.0 / motion.frameRate();
    const int from = r.windows.beginFrame, to = std::min(r.windows.endFrame, motion.numFrames() - 1);
    out.reserve(out.size() + static_cast<std::size_t>(to - from + 1) * static_cast<std::size_t>(nJ + 10) * 14);
    for (int f = from; f <= to; ++f) {
        appendGeneral(out, f * dt);
        for (int j = 0; j < nJ; ++j) appendNumber(out, motion.jointValueSeq().at(f, j));
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        for (int i = 0; i < 3; ++i) appendNumber(out, T.translation()[i]);
        const Vector3 rpy = rpyFromRot(T.linear());
        for (int i = 0; i < 3; ++i) appendNumber(out, rpy[i]);
        const Vector3 z = zmp && f < zmp->numFrames() ? (*zmp)[f] : Vector3::Zero();
        for (int i = 0; i < 3; ++i) appendNumber(out, z[i]);
        out.push_back('\n');
    }
    return out;
}

}  // namespace vlm::python
