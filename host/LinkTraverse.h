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
//
// Links that a downward step reaches through a fixed joint (soles, sensor frames, covers,
// tool flanges) move rigidly with the nearest link above them that the walk computes anyway,
// their anchor; a movable joint below such links is computed straight from the anchor, with
// the fixed offsets between them composed when the walk is found. A pass may defer the fixed
// links: their poses are then left as they were until updateDeferredLink() or
// updateDeferredLinks() sets them from their anchors. The body's CM and momentum need none
// of them (Body folds their mass into the anchors' when it is built), so an evaluation that
// reads no fixed link pays nothing for them. Links passed upward are always computed.
class VLM_HOST_EXPORT LinkTraverse {
public:
    // What a pass of calcForwardKinematics sets.
    enum class FixedLinks {
        Update, // every link of the walk
        Defer   // every link but the deferrable fixed ones (see above)
    };

    LinkTraverse() = default;
    explicit LinkTraverse(Link* root, bool doUpward = false, bool doDownward = true)
    {
        find(root, doUpward, doDownward);
    }

    void find(Link* root, bool doUpward = false, bool doDownward = true);
    // Forgets the walk; needed before a walk is reused for another body, since find()
    // recognises its root by address.
    void clear();

    int numLinks() const { return static_cast<int>(steps_.size()); }
    bool empty() const { return steps_.empty(); }
    Link* rootLink() const { return steps_.empty() ? nullptr : steps_.front().link; }
    Link* link(int i) const { return steps_[i].link; }
    // Whether step i computes a parent from its child, passing the child's joint in reverse.
    bool isUpward(int i) const { return steps_[i].upward; }

    // Sets the pose (and with calcVelocity the velocities, with calcAcceleration the
    // accelerations) of every link after the root from the root link's state and the joint
    // values, velocities and accelerations. The root link's own state is left as it is.
    // With FixedLinks::Defer the deferrable fixed links are left as they were.
    void calcForwardKinematics(bool calcVelocity = false, bool calcAcceleration = false,
                               FixedLinks fixedLinks = FixedLinks::Update) const;

    // The fixed links a pass with FixedLinks::Defer leaves out, in walk order.
    int numDeferredLinks() const { return static_cast<int>(deferred_.size()); }
    Link* deferredLink(int i) const { return deferred_[i].link; }
    bool isDeferred(const Link* link) const { return deferredIndex(link) >= 0; }

    // Sets a deferred link's pose from the current state of its anchor, with the velocities
    // and accelerations the last pass computed; does nothing for a link that is not deferred
    // (the pass has set it already). Read a fixed link through this after a deferring pass.
    void updateDeferredLink(Link* link) const;
    // The same for every deferred link.
    void updateDeferredLinks() const;

    // A link's pose relative to another's: attitude = R·rotation, position = p + R·translation,
    // with (p, R) the other link's pose.
    struct Offset {
        Vector3 translation; // [m], the other link's coordinates
        Matrix3 rotation;    // link to the other link's coordinates
        bool isRotationIdentity;
    };

    // The walk as a pass runs it, for kernels that run it on several frames at once
    // (host/FrameLanes.h). A step of the loop over the links computed in every pass:
    struct MovingStep {
        Link* link;
        const Link* from;
        bool upward;
        int trig;          // index of the joint's sin and cos in the pass's tables, or −1
        int turnAxis;      // 0, 1, 2: a revolute joint about ±x, ±y, ±z with no offset
                           // rotation, the common case, taken by a shorter path; else −1
        Offset offset;     // downward: from `from` to the joint frame (the joint's own
                           // offset, or composed through deferred fixed links); unused upward
    };
    // A deferred fixed link: its pose relative to its anchor, a link a moving step sets (or
    // the root), composed through the deferred links between them.
    struct DeferredStep {
        Link* link;
        const Link* anchor;
        Offset offset;
    };

    const std::vector<MovingStep>& movingSteps() const { return moving_; }
    const std::vector<DeferredStep>& deferredSteps() const { return deferred_; }
    // The revolute joints of the moving steps (MovingStep::trig indexes them), each with the
    // sign of its turn: a pass takes sin and cos of sign·q.
    int numTrigJoints() const { return static_cast<int>(trigJoints_.size()); }
    const Link* trigJoint(int k) const { return trigJoints_[static_cast<std::size_t>(k)]; }
    double trigSign(int k) const { return trigSigns_[static_cast<std::size_t>(k)]; }

private:
    struct Step {
        Link* link;    // the link this step sets
        Link* from;    // the neighbour it is set from (null for the root)
        bool upward;   // true: link is the parent of `from`, through from's joint in reverse
    };
    struct Kernels; // the pass, compiled for every instruction set (host/KernelVariant.h)

    void walkDown(Link* link, Link* from);
    void buildLoops();
    int deferredIndex(const Link* link) const;
    void setDeferred(const DeferredStep& d) const;

    std::vector<Step> steps_;
    std::vector<Step> stack_; // scratch of walkDown, kept to avoid allocating on re-rooting
    std::vector<MovingStep> moving_;
    std::vector<DeferredStep> deferred_;
    std::vector<int> deferredOfLink_; // by Link::index: position in deferred_, or −1
    // The joints whose sin and cos a pass needs, with the sign of the angle to take
    // (the axis sign, reversed on upward steps), and the tables the pass fills.
    std::vector<const Link*> trigJoints_;
    std::vector<Link*> mimics_;          // mimic joints of the walk, set from their masters first
    std::vector<double> trigSigns_;
    mutable std::vector<double> trigAngles_, sines_, cosines_;
    mutable bool lastVelocity_ = false, lastAcceleration_ = false;
    bool doUpward_ = false;
    bool doDownward_ = false;
};

// sin xᵢ and cos xᵢ of n angles [rad] in one loop without branches, which the compiler
// vectorises. Within 2 ulp of the C library's for |x| ≤ 1e5; larger and non-finite angles
// take the C library's.
VLM_HOST_EXPORT void batchSinCos(const double* x, double* sines, double* cosines, int n);

}  // namespace vlm
