#include <algorithm>
#include "physics/PhysicsCheck.h"

namespace vlm::physics {

ContactPlan contactPlanFromKeyPoses(Body& body, const KeyPoseSeq& seq, const KeyPoseProvider& provider,
                                    const BodyMotion& motion)
{
    ContactPlan plan;
    const int numFrames = motion.numFrames();
    if (numFrames == 0 || seq.keyPoses.empty() || motion.numLinks() < 1) return plan;
    plan.frames.resize(static_cast<std::size_t>(numFrames));
    const std::size_t nH = seq.heldLinks.size();
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    std::size_t key = 0; // the last key pose at or before the frame's time
    for (int f = 0; f < numFrames; ++f) {
        const double t = std::clamp(f / motion.frameRate(), seq.beginTime(), seq.endTime());
        while (key + 1 < seq.keyPoses.size() && seq.keyPoses[key + 1].time <= t) ++key;
        const KeyPose& before = seq.keyPoses[key];
        const bool atKey = t <= before.time || key + 1 == seq.keyPoses.size();
        for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        body.rootLink()->position = T.translation();
        body.rootLink()->attitude = T.linear();
        body.calcForwardKinematics(false, false);
        auto& contacts = plan.frames[static_cast<std::size_t>(f)];
        for (std::size_t h = 0; h < nH; ++h) {
            // A link is on the floor between two key poses only when it is at both.
            const bool contact = before.links[h].isContact &&
                                 (atKey || seq.keyPoses[key + 1].links[h].isContact);
            const Sole* sole = provider.sole(seq.heldLinks[h]);
            if (!contact) continue;
            if (!sole || !(sole->length > 0.0) || !(sole->width > 0.0)) {
                const int link = seq.heldLinks[h];
                auto& missing = plan.linksWithoutSole;
                if (std::find(missing.begin(), missing.end(), link) == missing.end()) missing.push_back(link);
                continue;
            }
            const Link* link = body.link(seq.heldLinks[h]);
            SoleContact c;
            c.linkIndex = link->index;
            int k = 0;
            for (const double sx : {-0.5, 0.5}) {
                for (const double sy : {-0.5, 0.5}) {
                    const Vector3 local = sole->center + Vector3(sx * sole->length, sy * sole->width, 0.0);
                    c.corners[static_cast<std::size_t>(k++)] = link->position + link->attitude * local;
                }
            }
            contacts.push_back(c);
        }
    }
    return plan;
}

}  // namespace vlm::physics
