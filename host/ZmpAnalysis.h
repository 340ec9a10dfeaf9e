#pragma once
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/Export.h"

namespace vlm {

// The ZMP that a recorded motion really produces, recomputed from its joint values and root
// link poses (link 0 of the link-position sequence) with the body's model: velocities and
// momentum derivatives by central differences over frames (one-sided at the two ends).
// For each frame f of `frames` (from fromFrame to toFrame, clipped to the motion):
//   zmp.x = (M·g·cx + zd·dPx − dLy) / (M·g + dPz),  zmp.y = (M·g·cy + zd·dPy + dLx) / (M·g + dPz),
// at the height zd = zmpHeight [m], world coordinates. Where the vertical force M·g + dPz is
// not positive the ZMP is undefined and the CM's ground projection is given instead.
// The body is left posed at the last frame read.
struct MotionZmp {
    int firstFrame = 0;
    std::vector<Vector3> zmp; // entry i belongs to frame firstFrame + i
    std::vector<Vector3> cm;  // CM, world [m]
};

VLM_HOST_EXPORT MotionZmp calcMotionZmp(Body& body, const BodyMotion& motion, int fromFrame,
                                        int toFrame, double gravity = 9.8,
                                        double zmpHeight = 0.0);

}  // namespace vlm
