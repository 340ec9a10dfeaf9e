#include "view3d/GroundOverlays.h"
#include <algorithm>
#include <array>

namespace vlm::view3d {

void poseBody(Body& body, const BodyMotion& motion, int f)
{
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
    const Affine3& T = motion.linkPositionSeq().at(f, 0);
    body.rootLink()->position = T.translation();
    body.rootLink()->attitude = T.linear();
    body.calcForwardKinematics(false, false);
}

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
            for (const double sx : {-0.5, 0.5}) {
                for (const double sy : {-0.5, 0.5}) {
                    const Vector3 local = sole->center + Vector3(sx * sole->length, sy * sole->width, 0.0);
                    overlays.supportCorners.push_back(link->position + link->attitude * local);
                }
            }
        }
    }
    overlays.supportBegin.push_back(static_cast<int>(overlays.supportCorners.size()));
}

int convexHull2d(const Vector3* points, int n, Vector3* hull)
{
    n = std::min(n, kMaxHullInput);
    if (n <= 0) return 0;
    std::array<const Vector3*, kMaxHullInput> p;
    for (int i = 0; i < n; ++i) p[i] = &points[i];
    std::sort(p.begin(), p.begin() + n, [](const Vector3* a, const Vector3* b) {
        return a->x() < b->x() || (a->x() == b->x() && a->y() < b->y());
    });
    auto cross = [](const Vector3& o, const Vector3& a, const Vector3& b) {
        return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
    };
    // Andrew's monotone chain, lower then upper hull, without collinear vertices.
    std::array<const Vector3*, 2 * kMaxHullInput> h;
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && cross(*h[k - 2], *h[k - 1], *p[i]) <= 0.0) --k;
        h[k++] = p[i];
    }
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && cross(*h[k - 2], *h[k - 1], *p[i]) <= 0.0) --k;
        h[k++] = p[i];
    }
    if (k > 1) --k; // the last vertex repeats the first
    for (int i = 0; i < k; ++i) hull[i] = *h[i];
    return k;
}

}  // namespace vlm::view3d
