#include "view3d/GroundOverlays.h"
#include <algorithm>
#include <array>

namespace vlm::view3d {

void fillSupportPolygons(Body& body, const BodyMotion& motion, const ContactLinks& contacts,
                         GroundOverlays& overlays)
{
    overlays.supportBegin.clear();
    overlays.supportCorners.clear();
    const int n = static_cast<int>(contacts.links.size());
    if (motion.numLinks() < 1 || static_cast<int>(contacts.soles.size()) != n ||
        !contacts.isContact || !(overlays.frameRate > 0.0)) {
        return;
    }
    const int first = std::max(0, overlays.firstFrame);
    overlays.supportBegin.reserve(std::max(0, motion.numFrames() - first) + 1);
    for (int f = first; f < motion.numFrames(); ++f) {
        overlays.supportBegin.push_back(static_cast<int>(overlays.supportCorners.size()));
        const double t = f / overlays.frameRate;
        poseBody(body, motion, f);
        for (int slot = 0; slot < n; ++slot) {
            const Sole* sole = contacts.soles[slot];
            if (!sole || !contacts.isContact(slot, t)) continue;
            const Link* link = body.link(contacts.links[slot]);
            std::array<Vector3, kMaxSoleCorners> corners;
            const int k = sole->placeCorners(link->position, link->attitude, corners.data());
            overlays.supportCorners.insert(overlays.supportCorners.end(), corners.begin(), corners.begin() + k);
        }
    }
    overlays.supportBegin.push_back(static_cast<int>(overlays.supportCorners.size()));
}

}  // namespace vlm::view3d
