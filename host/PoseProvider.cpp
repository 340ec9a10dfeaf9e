#include "host/PoseProvider.h"

namespace vlm {

PoseProvider::~PoseProvider() = default;

}  // namespace vlm
