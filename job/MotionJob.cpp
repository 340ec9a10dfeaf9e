#include "job/MotionJob.h"
#include "job/ClipRun.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace vlm::apps {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

}  // namespace

bool checkInputFile(const std::string& path, std::string* error)
{
    if (path.empty()) return fail(error, "no file given");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(error, path + ": no such file");
        return fail(error, path + ": cannot read the file");
    }
    if (S_ISDIR(st.st_mode)) return fail(error, path + ": is a folder, not a file");
    if (!S_ISREG(st.st_mode)) return fail(error, path + ": is not a regular file");
    if (::access(path.c_str(), R_OK) != 0) {
        return fail(error, path + ": cannot read the file (no permission)");
    }
    return true;
}

bool loadMotionJob(const std::string& robotPath, const std::string& motionPath, MotionJob& out,
                   std::string* error, const MotionReadOptions& options)
{
    out = MotionJob();
    if (!checkInputFile(robotPath, error) || !checkInputFile(motionPath, error)) return false;
    // As a batch loads each clip, with a robot read for this one alone.
    ClipRobot robot;
    return loadClipRobot(robotPath, robot, error) && loadClip(robot, motionPath, out, error, options);
}

std::unique_ptr<PoseProvider> MotionJob::newProvider(const BodyPtr& other) const
{
    return provider ? provider->cloneFor(other) : nullptr;
}

void MotionJob::takeContactsFromKeyPoses()
{
    keyContacts_ = std::make_shared<const KeyPoseContacts>(seq);
}

void MotionJob::setContacts(std::vector<int> links, std::function<bool(int, double)> isContact,
                            std::vector<Sole> soles)
{
    otherContacts_ = std::make_shared<const OtherContacts>(
        OtherContacts{std::move(links), std::move(isContact), std::move(soles)});
}

int MotionJob::numContactLinks() const
{
    if (otherContacts_) return static_cast<int>(otherContacts_->links.size());
    if (densePoses) return static_cast<int>(densePoses->feet().size());
    return keyContacts_ ? static_cast<int>(keyContacts_->links().size()) : 0;
}

int MotionJob::contactLink(int slot) const
{
    const std::size_t i = static_cast<std::size_t>(slot);
    if (otherContacts_) return otherContacts_->links[i];
    return densePoses ? densePoses->feet()[i] : keyContacts_->links()[i];
}

bool MotionJob::isContact(int slot, double time) const
{
    if (otherContacts_) return otherContacts_->isContact(slot, time);
    return densePoses ? densePoses->isContact(slot, time) : keyContacts_->isContact(slot, time);
}

const Sole* MotionJob::sole(int slot) const
{
    if (otherContacts_) return &otherContacts_->soles[static_cast<std::size_t>(slot)];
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
