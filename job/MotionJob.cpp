#include "job/MotionJob.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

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
                   std::string* error)
{
    out = MotionJob();
    if (!checkInputFile(robotPath, error) || !checkInputFile(motionPath, error)) return false;
    MotionJob job;
    job.robotPath = robotPath;
    job.motionPath = motionPath;
    if (!loadUrdf(robotPath, job.model, error)) return false;
    if (!loadKeyPoseSeq(motionPath, *job.model.body, job.seq, error)) return false;
    job.provider = std::make_unique<KeyPoseProvider>();
    if (!job.provider->init(job.model.body, job.seq, job.model.soles(), error)) return false;
    out = std::move(job);
    return true;
}

}  // namespace vlm::apps
