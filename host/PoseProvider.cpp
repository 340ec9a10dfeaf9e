#include "host/PoseProvider.h"
#include <cstdio>

namespace vlm {

namespace {

std::string frameAt(int frame, double time)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "frame %d (%.3g s)", frame, time);
    return buf;
}

}  // namespace

std::string formatPoseFailures(const PoseFailures& f, const std::string& written)
{
    std::string s = "the pose provider could not pose " + frameAt(f.firstFrame, f.first.time);
    if (f.numFrames > 1) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " and %d more frame%s to %.3g s", f.numFrames - 1,
                      f.numFrames == 2 ? "" : "s", f.lastTime);
        s += buf;
    }
    if (!f.first.limb.empty()) s += ": limb " + f.first.limb;
    s += ": " + (f.first.cause.empty() ? std::string("the provider does not say why") : f.first.cause);
    return written.empty() ? s : s + "; " + written;
}

PoseProvider::~PoseProvider() = default;

boost::optional<PoseFailure> PoseProvider::seekFailure() const { return boost::none; }

void PoseProvider::clearSeekFailure() {}

std::unique_ptr<PoseProvider> PoseProvider::cloneFor(const BodyPtr&) const { return nullptr; }

bool PoseProvider::canPoseInstead(const BodyPtr& body, const BodyPtr& own)
{
    return body && own && body->numJoints() == own->numJoints() && body->numLinks() == own->numLinks();
}

}  // namespace vlm
