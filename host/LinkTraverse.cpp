#include "host/LinkTraverse.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "host/EigenUtil.h"
#include "host/KernelMath.h"
#include "host/KernelVariant.h"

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
    if (!root) {
        buildLoops();
        return;
    }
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
    buildLoops();
}

void LinkTraverse::clear()
{
    steps_.clear();
    buildLoops();
}

void LinkTraverse::buildLoops()
{
    // Every vector is cleared and refilled, never shrunk, so that re-rooting a walk once its
    // vectors have grown allocates nothing.
    moving_.clear();
    mimics_.clear();
    for (const Step& s : steps_) {
        if (s.link->mimicMaster) mimics_.push_back(s.link);
    }
    deferred_.clear();
    trigJoints_.clear();
    trigSigns_.clear();
    int maxIndex = -1;
    for (const Step& s : steps_) maxIndex = std::max(maxIndex, s.link->index);
    deferredOfLink_.assign(static_cast<std::size_t>(maxIndex + 1), -1);
    for (std::size_t i = 1; i < steps_.size(); ++i) {
        const Step& s = steps_[i];
        const Link& l = *s.link;
        // A link a downward step reaches through a fixed joint is deferred, placed from its
        // anchor with the fixed offsets of the deferred links between them composed; a
        // movable joint below it is computed from that anchor in the same way.
        const int above = s.upward ? -1 : deferredOfLink_[s.from->index];
        Offset offset{l.offsetTranslation, l.offsetRotation, l.isOffsetRotationIdentity};
        const Link* from = s.from;
        if (above >= 0) {
            const DeferredStep& a = deferred_[above];
            from = a.anchor;
            offset.translation = a.offset.translation + a.offset.rotation * l.offsetTranslation;
            offset.rotation = a.offset.rotation * l.offsetRotation;
            offset.isRotationIdentity = offset.rotation == Matrix3::Identity();
        }
        if (!s.upward && !l.isMovable()) {
            deferredOfLink_[l.index] = static_cast<int>(deferred_.size());
            deferred_.push_back({s.link, from, offset});
            continue;
        }
        const Link* joint = s.upward ? s.from : s.link;
        int trig = -1;
        if (joint->jointType == JointType::Revolute) {
            trig = static_cast<int>(trigJoints_.size());
            trigJoints_.push_back(joint);
            // Coordinate axes turn by sign·q (see turnAboutJointAxis); upward steps by −q.
            const double axisSign = joint->jointAxisIndex >= 0 ? joint->jointAxisSign : 1.0;
            trigSigns_.push_back(s.upward ? -axisSign : axisSign);
        }
        // Upward steps pass the joint's own offset (propagateUp reads it from the link).
        const bool noOffsetRotation = s.upward ? joint->isOffsetRotationIdentity : offset.isRotationIdentity;
        const int turnAxis = (trig >= 0 && noOffsetRotation) ? joint->jointAxisIndex : -1;
        moving_.push_back({s.link, from, s.upward, trig, turnAxis, offset});
    }
    trigAngles_.resize(trigJoints_.size());
    sines_.resize(trigJoints_.size());
    cosines_.resize(trigJoints_.size());
}

int LinkTraverse::deferredIndex(const Link* link) const
{
    // The address check keeps a link of another body with the same index from matching.
    if (!link || link->index < 0 || link->index >= static_cast<int>(deferredOfLink_.size())) return -1;
    const int i = deferredOfLink_[link->index];
    return (i >= 0 && deferred_[i].link == link) ? i : -1;
}

namespace {

using Offset = LinkTraverse::Offset;

// M·Rot(axis, q) into `out` (not M itself), given s = sin q' and c = cos q': the attitude of
// a joint frame whose attitude at q = 0 is M, turned by q about the link's joint axis. About a
// coordinate axis k (q' = ±q, the axis's sign) the turn only mixes the other two columns j, l
// of M (Rodrigues' formula with a unit axis reduces to that); any other axis (q' = q) takes
// the general formula.
template <int K>
inline void turnAboutCoordinateAxis(const Matrix3& M, double s, double c, Matrix3& out)
{
    constexpr int J = (K + 1) % 3, L = (K + 2) % 3;
    out.col(K) = M.col(K);
    out.col(J) = c * M.col(J) + s * M.col(L);
    out.col(L) = c * M.col(L) - s * M.col(J);
}

inline void turnAboutJointAxis(const Link& link, const Matrix3& M, double s, double c, Matrix3& out)
{
    switch (link.jointAxisIndex) {
    case 0: turnAboutCoordinateAxis<0>(M, s, c, out); break;
    case 1: turnAboutCoordinateAxis<1>(M, s, c, out); break;
    case 2: turnAboutCoordinateAxis<2>(M, s, c, out); break;
    default: out.noalias() = M * rotFromAxisSinCos(link.jointAxis, s, c); break;
    }
}

// The link's joint axis in world coordinates, from its attitude.
inline Vector3 worldJointAxis(const Link& link)
{
    if (link.jointAxisIndex >= 0) return link.jointAxisSign * link.attitude.col(link.jointAxisIndex);
    return link.attitude * link.jointAxis;
}

// Child `c` from its parent `p` through c's joint (see Link.h for the composition rule), with
// the offset `o` from p to c's joint frame: c's own, or composed through fixed links between.
// s, c: sine and cosine of the joint's turn (see turnAboutJointAxis), for revolute joints.
inline void propagateDown(const Link& p, Link& c, const Offset& o, double s, double co, bool vel, bool acc)
{
    // arm: parent origin to child origin, world.
    Vector3 arm;
    if (c.jointType == JointType::Prismatic) {
        arm.noalias() = p.attitude * (o.translation + o.rotation * (c.jointAxis * c.jointValue));
    } else {
        arm.noalias() = p.attitude * o.translation;
    }
    c.position = p.position + arm;
    if (c.jointType == JointType::Revolute) {
        if (o.isRotationIdentity) {
            turnAboutJointAxis(c, p.attitude, s, co, c.attitude);
        } else {
            const Matrix3 M = p.attitude * o.rotation;
            turnAboutJointAxis(c, M, s, co, c.attitude);
        }
    } else if (o.isRotationIdentity) {
        c.attitude = p.attitude;
    } else {
        c.attitude.noalias() = p.attitude * o.rotation;
    }
    if (!vel && !acc) return;

    const Vector3 wArm = p.angularVelocity.cross(arm); // ω_p × arm
    if (c.jointType == JointType::Fixed) {
        if (vel) {
            c.angularVelocity = p.angularVelocity;
            c.linearVelocity = p.linearVelocity + wArm;
        }
        if (acc) {
            c.angularAcceleration = p.angularAcceleration;
            c.linearAcceleration = p.linearAcceleration + p.angularAcceleration.cross(arm) +
                                   p.angularVelocity.cross(wArm);
        }
        return;
    }
    const Vector3 axis = worldJointAxis(c);
    if (vel) {
        if (c.jointType == JointType::Revolute) {
            c.angularVelocity = p.angularVelocity + axis * c.jointVelocity;
            c.linearVelocity = p.linearVelocity + wArm;
        } else {
            c.angularVelocity = p.angularVelocity;
            c.linearVelocity = p.linearVelocity + wArm + axis * c.jointVelocity;
        }
    }
    if (acc) {
        c.angularAcceleration = p.angularAcceleration;
        c.linearAcceleration = p.linearAcceleration + p.angularAcceleration.cross(arm) +
                               p.angularVelocity.cross(wArm);
        if (c.jointType == JointType::Revolute) {
            c.angularAcceleration += p.angularVelocity.cross(axis * c.jointVelocity) +
                                     axis * c.jointAcceleration;
        } else {
            c.linearAcceleration += 2.0 * p.angularVelocity.cross(axis * c.jointVelocity) +
                                    axis * c.jointAcceleration;
        }
    }
}

// Parent `p` from its child `c`, passing c's joint in reverse: the inverse of propagateDown,
// R_parent = R_child·Rot(axis, q)ᵀ·R_offsetᵀ with Rot(axis, q)ᵀ = Rot(axis, −q).
// s, co: sine and cosine of the reversed turn, by −q.
inline void propagateUp(const Link& c, Link& p, double s, double co, bool vel, bool acc)
{
    if (c.jointType == JointType::Revolute) {
        if (c.isOffsetRotationIdentity) {
            turnAboutJointAxis(c, c.attitude, s, co, p.attitude);
        } else {
            Matrix3 N;
            turnAboutJointAxis(c, c.attitude, s, co, N);
            p.attitude.noalias() = N * c.offsetRotation.transpose();
        }
    } else if (c.isOffsetRotationIdentity) {
        p.attitude = c.attitude;
    } else {
        p.attitude.noalias() = c.attitude * c.offsetRotation.transpose();
    }
    // arm: parent origin to child origin, world.
    Vector3 arm;
    if (c.jointType == JointType::Prismatic) {
        arm.noalias() = p.attitude * (c.offsetTranslation + c.offsetRotation * (c.jointAxis * c.jointValue));
    } else {
        arm.noalias() = p.attitude * c.offsetTranslation;
    }
    p.position = c.position - arm;
    if (!vel && !acc) return;

    const Vector3 axis =
        c.jointType == JointType::Fixed ? Vector3::Zero() : worldJointAxis(c);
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

// propagateDown and propagateUp for a revolute joint about the coordinate axis K with no
// offset rotation, poses and velocities only: the same arithmetic without the branches.
template <int K>
inline void turnDown(const Link& p, Link& c, const Offset& o, double s, double co, bool vel)
{
    const Vector3 arm = p.attitude * o.translation; // parent origin to child, world
    c.position = p.position + arm;
    turnAboutCoordinateAxis<K>(p.attitude, s, co, c.attitude);
    if (!vel) return;
    c.angularVelocity = p.angularVelocity + p.attitude.col(K) * (c.jointAxisSign * c.jointVelocity);
    c.linearVelocity = p.linearVelocity + p.angularVelocity.cross(arm);
}

template <int K>
inline void turnUp(const Link& c, Link& p, double s, double co, bool vel)
{
    turnAboutCoordinateAxis<K>(c.attitude, s, co, p.attitude);
    const Vector3 arm = p.attitude * c.offsetTranslation; // parent origin to child, world
    p.position = c.position - arm;
    if (!vel) return;
    p.angularVelocity = c.angularVelocity - c.attitude.col(K) * (c.jointAxisSign * c.jointVelocity);
    p.linearVelocity = c.linearVelocity - p.angularVelocity.cross(arm);
}

}  // namespace

void LinkTraverse::setDeferred(const DeferredStep& d) const
{
    const Link& a = *d.anchor;
    Link& l = *d.link;
    const Vector3 arm = a.attitude * d.offset.translation; // anchor origin to link origin, world
    l.position = a.position + arm;
    if (d.offset.isRotationIdentity) {
        l.attitude = a.attitude;
    } else {
        l.attitude.noalias() = a.attitude * d.offset.rotation;
    }
    if (lastVelocity_) {
        l.angularVelocity = a.angularVelocity;
        l.linearVelocity = a.linearVelocity + a.angularVelocity.cross(arm);
    }
    if (lastAcceleration_) {
        l.angularAcceleration = a.angularAcceleration;
        l.linearAcceleration = a.linearAcceleration + a.angularAcceleration.cross(arm) +
                               a.angularVelocity.cross(a.angularVelocity.cross(arm));
    }
}

void LinkTraverse::updateDeferredLink(Link* link) const
{
    const int i = deferredIndex(link);
    if (i >= 0) setDeferred(deferred_[i]);
}

void LinkTraverse::updateDeferredLinks() const
{
    for (const DeferredStep& d : deferred_) setDeferred(d);
}

// The pass and the batched sines and cosines, compiled for every instruction set
// (host/KernelVariant.h).
struct LinkTraverse::Kernels {
    template <KernelVariant V>
    static VLM_KERNEL_INLINE void pass(const LinkTraverse& t, bool calcVelocity, bool calcAcceleration,
                                       FixedLinks fixedLinks);
    VLM_KERNEL_VARIANTS(static void, run, pass,
                        (const LinkTraverse& t, bool calcVelocity, bool calcAcceleration, FixedLinks fixedLinks),
                        (t, calcVelocity, calcAcceleration, fixedLinks))
};

template <KernelVariant V>
void LinkTraverse::Kernels::pass(const LinkTraverse& t, bool calcVelocity, bool calcAcceleration,
                                 FixedLinks fixedLinks)
{
    // Mimic joints follow their masters.
    for (Link* m : t.mimics_) {
        m->jointValue = m->mimicMultiplier * m->mimicMaster->jointValue + m->mimicOffset;
        m->jointVelocity = m->mimicMultiplier * m->mimicMaster->jointVelocity;
        m->jointAcceleration = m->mimicMultiplier * m->mimicMaster->jointAcceleration;
    }

    // The sines and cosines of all joints first, in one loop without calls or branches.
    const std::size_t numTrig = t.trigJoints_.size();
    for (std::size_t k = 0; k < numTrig; ++k) t.trigAngles_[k] = t.trigSigns_[k] * t.trigJoints_[k]->jointValue;
    kernels::sinCos(t.trigAngles_.data(), t.sines_.data(), t.cosines_.data(), static_cast<int>(numTrig));

    for (const MovingStep& m : t.moving_) {
        double s = 0.0, c = 1.0;
        if (m.trig >= 0) {
            s = t.sines_[m.trig];
            c = t.cosines_[m.trig];
        }
        const int path = calcAcceleration ? -1 : m.turnAxis;
        if (m.upward) {
            switch (path) {
            case 0: turnUp<0>(*m.from, *m.link, s, c, calcVelocity); break;
            case 1: turnUp<1>(*m.from, *m.link, s, c, calcVelocity); break;
            case 2: turnUp<2>(*m.from, *m.link, s, c, calcVelocity); break;
            default: propagateUp(*m.from, *m.link, s, c, calcVelocity, calcAcceleration); break;
            }
        } else {
            switch (path) {
            case 0: turnDown<0>(*m.from, *m.link, m.offset, s, c, calcVelocity); break;
            case 1: turnDown<1>(*m.from, *m.link, m.offset, s, c, calcVelocity); break;
            case 2: turnDown<2>(*m.from, *m.link, m.offset, s, c, calcVelocity); break;
            default: propagateDown(*m.from, *m.link, m.offset, s, c, calcVelocity, calcAcceleration); break;
            }
        }
    }
    if (fixedLinks == FixedLinks::Update) t.updateDeferredLinks();
}

void LinkTraverse::calcForwardKinematics(bool calcVelocity, bool calcAcceleration,
                                         FixedLinks fixedLinks) const
{
    // Accelerations need the velocities of the same pass.
    calcVelocity = calcVelocity || calcAcceleration;
    lastVelocity_ = calcVelocity;
    lastAcceleration_ = calcAcceleration;
    Kernels::run(*this, calcVelocity, calcAcceleration, fixedLinks);
}

namespace {
template <KernelVariant V>
VLM_KERNEL_INLINE void batchSinCosKernel(const double* x, double* sines, double* cosines, int n)
{
    kernels::sinCos(x, sines, cosines, n);
}
VLM_KERNEL_VARIANTS(void, batchSinCosVariant, batchSinCosKernel,
                    (const double* x, double* sines, double* cosines, int n), (x, sines, cosines, n))
}  // namespace

void batchSinCos(const double* x, double* sines, double* cosines, int n)
{
    batchSinCosVariant(x, sines, cosines, n);
}

}  // namespace vlm
