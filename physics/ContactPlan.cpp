#include <algorithm>
#include "host/trajectory/Sampling.h"
#include "physics/PhysicsModelImpl.h"

namespace vlm::physics {

ContactPlan contactPlanFrom(Body& body, const BodyMotion& motion, const std::vector<int>& links,
                            const std::function<bool(int slot, double t)>& isContact,
                            const std::function<const Sole*(int slot)>& soleOf, double beginTime,
                            double endTime)
{
    ContactPlan plan;
    const int numFrames = motion.numFrames();
    if (numFrames == 0 || links.empty() || motion.numLinks() < 1) return plan;
    plan.frames.resize(static_cast<std::size_t>(numFrames));
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int f = 0; f < numFrames; ++f) {
        const double t = std::clamp(f / motion.frameRate(), beginTime, endTime);
        for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        body.rootLink()->position = T.translation();
        body.rootLink()->attitude = T.linear();
        body.calcForwardKinematics(false, false);
        auto& contacts = plan.frames[static_cast<std::size_t>(f)];
        for (std::size_t h = 0; h < links.size(); ++h) {
            const int slot = static_cast<int>(h);
            if (!isContact(slot, t)) continue;
            const Sole* sole = soleOf(slot);
            if (!sole || !sole->hasSize()) {
                auto& missing = plan.linksWithoutSole;
                if (std::find(missing.begin(), missing.end(), links[h]) == missing.end()) {
                    missing.push_back(links[h]);
                }
                continue;
            }
            const Link* link = body.link(links[h]);
            SoleContact c;
            c.linkIndex = link->index;
            c.corners = sole->placeCorners(link->position, link->attitude);
            contacts.push_back(c);
        }
    }
    return plan;
}

ContactPlan contactPlanFromKeyPoses(Body& body, const KeyPoseSeq& seq, const KeyPoseProvider& provider,
                                    const BodyMotion& motion)
{
    if (seq.keyPoses.empty()) return ContactPlan();
    const KeyPoseContacts contacts(seq);
    return contactPlanFrom(
        body, motion, contacts.links(), [&](int slot, double t) { return contacts.isContact(slot, t); },
        [&](int slot) { return provider.sole(contacts.links()[static_cast<std::size_t>(slot)]); },
        seq.beginTime(), seq.endTime());
}

}  // namespace vlm::physics
