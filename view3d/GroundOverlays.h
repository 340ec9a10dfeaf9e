#pragma once
// What the robot view draws on the floor for each frame of a motion, besides the robot:
// the desired, balanced and unbalanced ZMP and the support polygon of the feet in contact.
// The CM's ground projection is computed by the view from the posed robot.
#include <functional>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/EigenTypes.h"
#include "host/ZmpAnalysis.h"
#include "host/io/LinkGeometry.h"

namespace vlm::view3d {

struct GroundOverlays {
    double frameRate = 100.0; // [frames/s]
    int firstFrame = 0;       // motion frame of entry 0 of every sequence below
    // World [m]; an empty sequence is not drawn.
    std::vector<Vector3> desiredZmp;
    std::vector<Vector3> balancedZmp;
    std::vector<Vector3> unbalancedZmp;
    // The sole corners of the feet in contact (world [m]) of entry i are
    // supportCorners[supportBegin[i] … supportBegin[i + 1]); supportBegin has one entry more
    // than there are frames, or is empty when no support polygon is known.
    std::vector<int> supportBegin;
    std::vector<Vector3> supportCorners;

    int numSupportFrames() const
    {
        return supportBegin.empty() ? 0 : static_cast<int>(supportBegin.size()) - 1;
    }
};

// The links that touch the floor and when, as the motion's owner knows them (the view applies
// no contact rule of its own).
struct ContactLinks {
    std::vector<int> links;                       // Body::link(j) indices
    std::vector<const Sole*> soles;               // per link; null where a link has none
    std::function<bool(int slot, double time)> isContact; // slot in `links`, time [s]
};

// Fills overlays.supportBegin and supportCorners for the frames firstFrame … the motion's last:
// the corners of the soles of the links in contact at the frame's time, placed where `motion`
// puts them. Poses `body`.
void fillSupportPolygons(Body& body, const BodyMotion& motion, const ContactLinks& contacts,
                         GroundOverlays& overlays);

// The support polygon drawn is the host's hull of the corners (supportHull, host/ZmpAnalysis.h),
// of at most this many points.
constexpr int kMaxHullInput = kMaxSupportPoints;

}  // namespace vlm::view3d
