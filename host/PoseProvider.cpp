#include "host/PoseProvider.h"

namespace vlm {

PoseProvider::~PoseProvider() = default;

std::unique_ptr<PoseProvider> PoseProvider::cloneFor(const BodyPtr&) const { return nullptr; }

}  // namespace vlm
