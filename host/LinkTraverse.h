#pragma once
#include <vector>
#include "host/Export.h"
#include "host/Link.h"

namespace vlm {

// An ordered walk over the links of a body from a chosen base link, used to propagate
// poses and velocities from the base link's state and the joint values.
//
// find(root, doUpward, doDownward):
// - doDownward visits the root's subtree (its children, their children, ...);
// - doUpward also walks from the root towards the body's root link, passing each joint on
//   the way in reverse, and (with doDownward) down every other branch met on that way.
// So find(foot, true, true) covers the whole body from a foot, and find(root, false, true)
// covers the whole body from the body's root link. A walk from a foot without doUpward
// reaches the foot's own subtree only.
//
// Re-rooting at the same link with the same flags keeps the walk as it is (a body's tree
// never changes once built), so a caller may call find() every frame at no cost.
//
// Each step stores the link it computes and the link it computes it from, in an order where
// the latter always comes first; calcForwardKinematics then runs one tight loop over them.
class VLM_HOST_EXPORT LinkTraverse {
public:
    LinkTraverse() = default;
    explicit LinkTraverse(Link* root, bool doUpward = false, bool doDownward = true)
    {
        find(root, doUpward, doDownward);
    }

    void find(Link* root, bool doUpward = false, bool doDownward = true);
    // Forgets the walk; needed before a walk is reused for another body, since find()
    // recognises its root by address.
    void clear() { steps_.clear(); }

    int numLinks() const { return static_cast<int>(steps_.size()); }
    bool empty() const { return steps_.empty(); }
    Link* rootLink() const { return steps_.empty() ? nullptr : steps_.front().link; }
    Link* link(int i) const { return steps_[i].link; }
    // Whether step i computes a parent from its child, passing the child's joint in reverse.
    bool isUpward(int i) const { return steps_[i].upward; }

    // Sets the pose (and with calcVelocity the velocities, with calcAcceleration the
    // accelerations) of every link after the root from the root link's state and the joint
    // values, velocities and accelerations. The root link's own state is left as it is.
    void calcForwardKinematics(bool calcVelocity = false, bool calcAcceleration = false) const;

private:
    struct Step {
        Link* link;    // the link this step sets
        Link* from;    // the neighbour it is set from (null for the root)
        bool upward;   // true: link is the parent of `from`, through from's joint in reverse
    };
    void walkDown(Link* link, Link* from);
    std::vector<Step> steps_;
    std::vector<Step> stack_; // scratch of walkDown, kept to avoid allocating on re-rooting
    bool doUpward_ = false;
    bool doDownward_ = false;
};

}  // namespace vlm
