#include "host/PoseProvider.h"

namespace vlm {

PoseProvider::~PoseProvider() = default;

std::unique_ptr<PoseProvider> PoseProvider::cloneFor(const BodyPtr&) const { return nullptr; }

bool PoseProvider::canPoseInstead(const BodyPtr& body, const BodyPtr& own)
{
    return body && own && body->numJoints() == own->numJoints() && body->numLinks() == own->numLinks();
}

}  // namespace vlm
