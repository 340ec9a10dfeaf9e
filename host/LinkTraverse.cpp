#include "host/LinkTraverse.h"
#include "host/EigenUtil.h"

namespace vlm {

void LinkTraverse::walkDown(Link* top, Link* from)
{
    // Depth-first, children in their stored order; an explicit stack keeps deep chains safe.
    stack_.clear();
    stack_.push_back({top, from, false});
    while (!stack_.empty()) {
        const Step s = stack_.back();
        stack_.pop_back();
        steps_.push_back(s);
        const auto& ch = s.link->children;
        for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack_.push_back({*it, s.link, false});
    }
}

void LinkTraverse::find(Link* root, bool doUpward, bool doDownward)
{
    if (!steps_.empty() && steps_.front().link == root && doUpward == doUpward_ &&
        doDownward == doDownward_) {
        return;
    }
    steps_.clear();
    doUpward_ = doUpward;
    doDownward_ = doDownward;
    if (!root) return;
    steps_.push_back({root, nullptr, false});
    if (doDownward) {
        for (Link* child : root->children) walkDown(child, root);
    }
    if (doUpward) {
        Link* child = root;
        for (Link* p = root->parent; p; child = p, p = p->parent) {
            steps_.push_back({p, child, true});
            if (doDownward) {
                for (Link* sibling : p->children) {
                    if (sibling != child) walkDown(sibling, p);
                }
            }
        }
    }
}

namespace {

// Child `c` from its parent `p` through c's joint (see Link.h for the composition rule).
inline void propagateDown(const Link& p, Link& c, bool vel, bool acc)
{
    const double q = c.jointValue;
    switch (c.jointType) {
    case JointType::Revolute:
        c.attitude.noalias() = p.attitude * (c.offsetRotation * rotFromAxisAngle(c.jointAxis, q));
        c.position.noalias() = p.position + p.attitude * c.offsetTranslation;
        break;
    case JointType::Prismatic:
        c.attitude.noalias() = p.attitude * c.offsetRotation;
        c.position.noalias() =
            p.position + p.attitude * (c.offsetTranslation + c.offsetRotation * (c.jointAxis * q));
        break;
    case JointType::Fixed:
        c.attitude.noalias() = p.attitude * c.offsetRotation;
        c.position.noalias() = p.position + p.attitude * c.offsetTranslation;
        break;
    }
    if (!vel && !acc) return;
    const Vector3 arm = c.position - p.position;       // parent origin to child origin, world
    const Vector3 axis = c.attitude * c.jointAxis;     // joint axis, world
    const Vector3 wArm = p.angularVelocity.cross(arm); // ω_p × arm
    if (vel) {
        c.angularVelocity = p.angularVelocity;
        c.linearVelocity = p.linearVelocity + wArm;
        if (c.jointType == JointType::Revolute) {
            c.angularVelocity += axis * c.jointVelocity;
        } else if (c.jointType == JointType::Prismatic) {
            c.linearVelocity += axis * c.jointVelocity;
        }
    }
    if (acc) {
        c.angularAcceleration = p.angularAcceleration;
        c.linearAcceleration = p.linearAcceleration + p.angularAcceleration.cross(arm) +
                               p.angularVelocity.cross(wArm);
        if (c.jointType == JointType::Revolute) {
            c.angularAcceleration += p.angularVelocity.cross(axis * c.jointVelocity) +
                                     axis * c.jointAcceleration;
        } else if (c.jointType == JointType::Prismatic) {
            c.linearAcceleration += 2.0 * p.angularVelocity.cross(axis * c.jointVelocity) +
                                    axis * c.jointAcceleration;
        }
    }
}

// Parent `p` from its child `c`, passing c's joint in reverse: the inverse of propagateDown.
inline void propagateUp(const Link& c, Link& p, bool vel, bool acc)
{
    const double q = c.jointValue;
    switch (c.jointType) {
    case JointType::Revolute:
        p.attitude.noalias() =
            c.attitude * (c.offsetRotation * rotFromAxisAngle(c.jointAxis, q)).transpose();
        p.position.noalias() = c.position - p.attitude * c.offsetTranslation;
        break;
    case JointType::Prismatic:
        p.attitude.noalias() = c.attitude * c.offsetRotation.transpose();
        p.position.noalias() =
            c.position - p.attitude * (c.offsetTranslation + c.offsetRotation * (c.jointAxis * q));
        break;
    case JointType::Fixed:
        p.attitude.noalias() = c.attitude * c.offsetRotation.transpose();
        p.position.noalias() = c.position - p.attitude * c.offsetTranslation;
        break;
    }
    if (!vel && !acc) return;
    const Vector3 arm = c.position - p.position;   // parent origin to child origin, world
    const Vector3 axis = c.attitude * c.jointAxis; // joint axis, world
    if (vel) {
        p.angularVelocity = c.angularVelocity;
        if (c.jointType == JointType::Revolute) p.angularVelocity -= axis * c.jointVelocity;
        p.linearVelocity = c.linearVelocity - p.angularVelocity.cross(arm);
        if (c.jointType == JointType::Prismatic) p.linearVelocity -= axis * c.jointVelocity;
    }
    if (acc) {
        p.angularAcceleration = c.angularAcceleration;
        if (c.jointType == JointType::Revolute) {
            p.angularAcceleration -= p.angularVelocity.cross(axis * c.jointVelocity) +
                                     axis * c.jointAcceleration;
        }
        p.linearAcceleration = c.linearAcceleration - p.angularAcceleration.cross(arm) -
                               p.angularVelocity.cross(p.angularVelocity.cross(arm));
        if (c.jointType == JointType::Prismatic) {
            p.linearAcceleration -= 2.0 * p.angularVelocity.cross(axis * c.jointVelocity) +
                                    axis * c.jointAcceleration;
        }
    }
}

}  // namespace

void LinkTraverse::calcForwardKinematics(bool calcVelocity, bool calcAcceleration) const
{
    // Accelerations need the velocities of the same pass.
    calcVelocity = calcVelocity || calcAcceleration;
    const std::size_t n = steps_.size();
    for (std::size_t i = 1; i < n; ++i) {
        const Step& s = steps_[i];
        if (s.upward) {
            propagateUp(*s.from, *s.link, calcVelocity, calcAcceleration);
        } else {
            propagateDown(*s.from, *s.link, calcVelocity, calcAcceleration);
        }
    }
}

}  // namespace vlm
