#include "job/MotionJob.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace vlm::apps {

namespace {

// The job's robot, paths and a body of its own, with the soles given by hand.
bool startJob(const ClipRobotPtr& robot, const std::string& motionPath, MotionJob& job, std::string* error,
              const MotionReadOptions& options)
{
    job.robot = robot;
    job.robotPath = robot->path;
    job.motionPath = motionPath;
    return copyClipModel(*robot, job.model, error) &&
           applySoleOptions(options.soles, *job.model.body, job.model.linkSoles, error);
}

bool prepareKeyPoses(MotionJob& job, std::string* error, const KeyPoseProviderOptions& options)
{
    job.keyPoses = std::make_unique<KeyPoseProvider>();
    if (!job.keyPoses->init(job.model.body, job.seq, job.model.soles(), error, options)) return false;
    job.keyPoseOptions = options;
    job.takeContactsFromKeyPoses();
    job.provider = job.keyPoses.get();
    return true;
}

// The dense provider of job.dense. When it refuses the frames, the job keeps them without a
// provider (MotionJob::loadError).
bool prepareDense(MotionJob& job, std::string* error, const MotionReadOptions& options)
{
    job.kind = MotionFileKind::Dense;
    job.denseOptions = options.provider;
    job.densePoses = std::make_unique<DenseMotionProvider>();
    std::string why;
    if (!job.densePoses->init(job.model.body, job.dense, job.model.soles(), &why, options.provider)) {
        job.densePoses.reset();
        job.loadError = why;
        if (error) *error = why;
        return false;
    }
    job.provider = job.densePoses.get();
    return true;
}

}  // namespace

// A dense motion read by `read` (into job.dense, for the job's body and the robot's joint
// order), then its provider.
template <typename Read>
bool loadDense(const ClipRobotPtr& robot, MotionJob& job, std::string* error, const MotionReadOptions& options,
               Read read)
{
    if (!robot->orderError.empty()) {
        if (error) *error = robot->orderError;
        return false;
    }
    return read(*job.model.body, robot->order, job.dense) && prepareDense(job, error, options);
}

bool loadClipText(const ClipRobotPtr& robot, const std::string& text, const std::string& sourceName,
                  MotionFileKind kind, MotionJob& out, std::string* error,
                  const MotionReadOptions& options)
{
    out = MotionJob();
    MotionJob job;
    if (!startJob(robot, sourceName, job, error, options)) return false;
    job.kind = kind;
    if (kind == MotionFileKind::Dense) {
        if (!loadDense(robot, job, error, options, [&](const Body& body, const JointOrder& order, DenseMotion& m) {
                return parseDenseMotion(text, sourceName, body, order, m, error, options.dense);
            })) {
            if (!job.loadError.empty()) out = std::move(job); // the frames as read, without a provider
            return false;
        }
    } else {
        if (!parseKeyPoseSeq(text, sourceName, *job.model.body, job.seq, error)) return false;
        // A sole given by hand wins over the file's.
        for (const SoleOption& o : options.soles) {
            const int link = job.model.body->link(o.link)->index;
            auto& fileSoles = job.seq.soles;
            fileSoles.erase(std::remove_if(fileSoles.begin(), fileSoles.end(),
                                           [link](const SoleOverride& s) { return s.linkIndex == link; }),
                            fileSoles.end());
        }
        if (!prepareKeyPoses(job, error, options.keyPoses)) return false;
    }
    out = std::move(job);
    return true;
}

bool loadClip(const ClipRobotPtr& robot, const std::string& motionPath, MotionJob& out,
              std::string* error, const MotionReadOptions& options)
{
    out = MotionJob();
    if (checkInputFile(motionPath) && motionFileKind(motionPath) == MotionFileKind::Dense) {
        // Read from its path: the file's size bounds the reading before any of it is read, and
        // an archive is read entry by entry.
        MotionJob job;
        if (!startJob(robot, motionPath, job, error, options) ||
            !loadDense(robot, job, error, options, [&](const Body& body, const JointOrder& order, DenseMotion& m) {
                return loadDenseMotion(motionPath, body, order, m, error, options.dense);
            })) {
            if (!job.loadError.empty()) out = std::move(job); // the frames as read, without a provider
            return false;
        }
        out = std::move(job);
        return true;
    }
    std::string text;
    if (!readClipText(motionPath, options, text, error)) return false;
    return loadClipText(robot, text, motionPath, motionFileKind(motionPath, text), out, error, options);
}

bool checkClipFile(const std::string& path, const MotionReadOptions& options, std::string* error)
{
    return checkInputFile(path, error) &&
           (motionFileKind(path) != MotionFileKind::Dense || checkDenseFileSize(path, options.dense, error));
}

bool readClipText(const std::string& path, const MotionReadOptions& options, std::string& text,
                  std::string* error)
{
    text.clear();
    if (!checkClipFile(path, options, error)) return false;
    try {
        return readFileText(path, text, error);
    } catch (const std::bad_alloc&) {
        std::string().swap(text);
        if (error) *error = path + ": out of memory while reading it";
        return false;
    }
}

bool loadClipArrays(const ClipRobotPtr& robot, const DenseArrays& arrays, MotionJob& out,
                    std::string* error, const MotionReadOptions& options)
{
    out = MotionJob();
    MotionJob job;
    if (!startJob(robot, arrays.sourceName, job, error, options)) return false;
    if (!denseMotionFromArrays(arrays, *job.model.body, job.dense, error)) return false;
    if (!prepareDense(job, error, options)) {
        out = std::move(job); // the frames as read, without a provider
        return false;
    }
    out = std::move(job);
    return true;
}

bool loadMotionJob(const std::string& robotPath, const std::string& motionPath, MotionJob& out,
                   std::string* error, const MotionReadOptions& options, const std::vector<std::string>& meshPaths)
{
    out = MotionJob();
    // Both files are checked before either is parsed.
    const bool standardInput = motionPath == "-";
    if (!checkInputFile(robotPath, error) || (!standardInput && !checkInputFile(motionPath, error))) return false;
    const ClipRobotPtr robot = loadClipRobot(robotPath, error, meshPaths);
    if (!robot) return false;
    if (!standardInput) return loadClip(robot, motionPath, out, error, options);
    std::string text;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, n);
    if (std::ferror(stdin)) {
        if (error) *error = std::string(kStandardInputName) + ": cannot read the motion";
        return false;
    }
    if (text.empty()) {
        if (error) *error = std::string(kStandardInputName) + ": no motion (nothing came on standard input)";
        return false;
    }
    return loadClipText(robot, text, kStandardInputName, motionFileKind("", text), out, error, options);
}

namespace {

// The job's provider `poses` made again from `motion` with the options it was made with
// (`made`) but the waist's orientation; the job as it was when that fails.
template <class Provider, class Options, class Motion>
bool remakeProvider(MotionJob& job, std::unique_ptr<Provider>& poses, Options& made, const Motion& motion,
                    WaistOrientation waist, std::string* error)
{
    Options options = made;
    options.waistOrientation = waist;
    auto again = std::make_unique<Provider>();
    if (!again->init(job.model.body, motion, job.model.soles(), error, options)) return false;
    poses = std::move(again);
    made = options;
    job.provider = poses.get();
    return true;
}

}  // namespace

bool setWaistOrientation(MotionJob& job, WaistOrientation waist, std::string* error)
{
    if (job.densePoses && job.denseOptions.waistOrientation != waist) {
        return remakeProvider(job, job.densePoses, job.denseOptions, job.dense, waist, error);
    }
    if (job.keyPoses && job.keyPoseOptions.waistOrientation != waist) {
        return remakeProvider(job, job.keyPoses, job.keyPoseOptions, job.seq, waist, error);
    }
    return true;
}

std::unique_ptr<PoseProvider> MotionJob::newProvider(const BodyPtr& other) const
{
    return provider ? provider->cloneFor(other) : nullptr;
}

void MotionJob::takeContactsFromKeyPoses()
{
    keyContacts_ = std::make_shared<const KeyPoseContacts>(seq);
}

int MotionJob::numContactLinks() const
{
    if (densePoses) return static_cast<int>(densePoses->feet().size());
    return keyContacts_ ? static_cast<int>(keyContacts_->links().size()) : 0;
}

int MotionJob::contactLink(int slot) const
{
    const std::size_t i = static_cast<std::size_t>(slot);
    return densePoses ? densePoses->feet()[i] : keyContacts_->links()[i];
}

bool MotionJob::isContact(int slot, double time) const
{
    return densePoses ? densePoses->isContact(slot, time) : keyContacts_->isContact(slot, time);
}

const Sole* MotionJob::sole(int slot) const
{
    if (densePoses) return &densePoses->sole(slot);
    return keyPoses ? keyPoses->sole(contactLink(slot)) : nullptr;
}

void setJobColumns(MotionCsvOptions& options, MotionJob& job)
{
    if (job.densePoses && !job.keyPoses) {
        setProviderColumns(options, *job.densePoses);
        options.carry = &job.dense;
        return;
    }
    options.desiredZmpProvider = job.provider;
    options.contactLinks.clear();
    for (int slot = 0; slot < job.numContactLinks(); ++slot) options.contactLinks.push_back(job.contactLink(slot));
    options.isContact = [&job](int slot, double t) { return job.isContact(slot, t); };
}

void setDesiredZmpColumn(MotionCsvOptions& options, const std::vector<Vector3>& desired,
                         const FrameWindows& w)
{
    // Only where the columns are written at all.
    if (!options.desiredZmpProvider || static_cast<int>(desired.size()) != w.numFrames()) return;
    int first = w.beginFrame, last = w.endFrame;
    while (first <= last && w.seekTime(first) != first / w.frameRate) ++first;
    while (last >= first && w.seekTime(last) != last / w.frameRate) --last;
    if (last < first) return;
    options.desiredZmp = desired.data() + (first - w.beginFrame);
    options.desiredZmpFirstFrame = first;
    options.desiredZmpNumFrames = last - first + 1;
}

double motionFrameRate(const MotionJob& job)
{
    const std::vector<double>& t = job.dense.times;
    if (job.kind != MotionFileKind::Dense || t.size() < 2 || !(t.back() > t.front())) return 0.0;
    const SettingSpec& rule = generation::frameRate();
    const double rate = std::round(static_cast<double>(t.size() - 1) / (t.back() - t.front()));
    return std::clamp(rate, rule.min, rule.max);
}

std::string denseMotionNote(const MotionJob& job)
{
    if (!job.densePoses) return std::string();
    std::string note;
    for (const FootSlide& s : job.densePoses->slides()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s%s: %d contact phases, slid %.1f mm in the recording",
                      note.empty() ? "" : "; ", job.body()->link(s.linkIndex)->name.c_str(),
                      s.numPhases, 1000.0 * s.maxSlide);
        note += buf;
    }
    return note;
}

}  // namespace vlm::apps
