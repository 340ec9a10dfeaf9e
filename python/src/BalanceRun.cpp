#include "python/src/BalanceRun.h"
#include "job/ClipRun.h"
#include "host/trajectory/MotionCsvWriter.h"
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

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::vector<int> MotionSource::contactLinks() const
{
    std::vector<int> links;
    for (int slot = 0; slot < job.numContactLinks(); ++slot) links.push_back(job.contactLink(slot));
    return links;
}

bool loadRobotFromString(const std::string& urdf, const std::string& sourceName, RobotSource& out,
                         std::string* error)
{
    return apps::loadClipRobotFromString(urdf, sourceName, out, error);
}

bool loadRobot(const std::string& path, RobotSource& out, std::string* error, LoadFailure* why)
{
    std::string text;
    if (!readText(path, text, error, why)) return false;
    return loadRobotFromString(text, path, out, error);
}

namespace {

bool loadMotionText(const RobotSource& robot, const std::string& text, const std::string& sourceName,
                    MotionFileKind kind, MotionSource& out, std::string* error)
{
    out.arrays.reset();
    out.path = sourceName;
    out.robotPath = robot.path;
    return apps::loadClipText(robot, text, sourceName, kind, out.job, error);
}

}  // namespace

bool loadKeyPoseMotion(const RobotSource& robot, const std::string& yaml,
                       const std::string& sourceName, MotionSource& out, std::string* error)
{
    return loadMotionText(robot, yaml, sourceName, MotionFileKind::KeyPoses, out, error);
}

bool loadArrayMotion(const RobotSource& robot, ArrayMotion arrays, MotionSource& out,
                     std::string* error)
{
    apps::MotionJob& job = out.job;
    job = apps::MotionJob();
    out.path = job.motionPath = "arrays";
    out.robotPath = job.robotPath = robot.path;
    if (!apps::copyClipModel(robot, job.model, error)) return false;
    auto provider = std::make_unique<ArrayPoseProvider>();
    if (!provider->init(job.model.body, std::move(arrays), job.model.soles(), error)) return false;
    out.arrays = std::move(provider);
    // The arrays' own contacts, through the job as every motion's.
    const ArrayPoseProvider* p = out.arrays.get();
    std::vector<Sole> soles;
    for (std::size_t h = 0; h < p->motion().contactLinks.size(); ++h) soles.push_back(p->sole(static_cast<int>(h)));
    job.setContacts(p->motion().contactLinks, [p](int slot, double t) { return p->inContact(t, slot); },
                    std::move(soles));
    job.provider = out.arrays.get();
    return true;
}

bool loadMotion(const RobotSource& robot, const std::string& path, MotionSource& out,
                std::string* error, LoadFailure* why)
{
    std::string text;
    if (!readText(path, text, error, why)) return false;
    return loadMotionText(robot, text, path, motionFileKind(path), out, error);
}

bool runBalance(MotionSource& m, const BalancerSettings& s, const GenerationSettings& g,
                RunResult& r, std::string* error, RunFailure* why, int threads)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m.mutex);
    const BodyPtr& body = m.job.body();
    // The run as the command's batch makes it: one whole clip through the job library.
    thread_local WaistBalancer balancer; // one per thread, its buffers kept from run to run
    balancer.setNumThreads(threads);
    apps::ClipRun run;
    apps::ClipFailure failure = apps::ClipFailure::None;
    if (!apps::runClip(m.job, balancer, s, g, run, error, &failure)) {
        *why = failure == apps::ClipFailure::BadInput ? RunFailure::BadInput : RunFailure::Failed;
        return false;
    }
    r = RunResult();
    r.motionPath = m.path;
    r.robotPath = m.robotPath;
    for (int j = 0; j < body->numJoints(); ++j) r.jointNames.push_back(body->joint(j)->jointName);
    for (int l = 0; l < body->numLinks(); ++l) r.linkNames.push_back(body->link(l)->name);
    r.mass = body->totalMass();
    r.settings = s;
    r.generation = g;
    const FrameWindows w = r.windows = run.summary.windows;
    r.desired = std::move(run.desired);
    r.before = std::move(run.summary.unbalanced);
    r.after = std::move(run.summary.balanced);
    r.margin = run.summary.margin;
    r.waistShift = run.summary.waistShift;
    r.balanceSeconds = run.summary.balanceSeconds;
    r.motion = std::move(run.balanced);
    r.unbalancedMotion = std::move(run.unbalanced);
    r.cm = r.after.cm;

    // Contacts of every written frame, and the balanced motion as the command's CSV.
    r.contactLinks = m.contactLinks();
    const std::size_t nH = r.contactLinks.size();
    r.contacts.assign(static_cast<std::size_t>(w.numFrames()) * nH, 0);
    for (int f = w.beginFrame; f <= w.endFrame; ++f) {
        const double t = w.seekTime(f);
        for (std::size_t h = 0; h < nH; ++h) {
            r.contacts[static_cast<std::size_t>(f - w.beginFrame) * nH + h] =
                m.job.isContact(static_cast<int>(h), t) ? 1 : 0;
        }
    }
    MotionCsvOptions columns;
    columns.se3 = g.se3;
    apps::setRunColumns(columns, m.job, w, r.desired);
    r.csv.clear();
    const CsvSink sink = [&r](const char* data, std::size_t size) {
        r.csv.append(data, size);
        return true;
    };
    if (!writeMotionCsv(sink, *body, r.motion, w.beginFrame, w.endFrame, columns)) {
        *why = RunFailure::Failed;
        return fail(error, m.path + ": the balanced motion cannot be written (a frame without a desired ZMP?)");
    }
    r.totalSeconds = secondsSince(t0);
    *why = RunFailure::None;
    return true;
}

std::string motionCsvText(const RunResult& r) { return r.csv; }

}  // namespace vlm::python
