#include "host/LinkTraverse.h"
#include <cmath>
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

// sin q and cos q from one call where the C library offers it (both for about the price of
// one); the compiler does not reliably merge separate std::sin and std::cos calls.
inline void sinCos(double q, double& s, double& c)
{
#if defined(__GLIBC__)
    ::sincos(q, &s, &c);
#else
    s = std::sin(q);
    c = std::cos(q);
#endif
}

// M·Rot(axis, q) into `out` (not M itself): the attitude of a joint frame whose attitude at
// q = 0 is M, turned by q about the link's joint axis. About a coordinate axis k the turn
// only mixes the other two columns j, l of M (Rodrigues' formula with a unit axis reduces to
// that); any other axis takes the general formula.
template <int K>
inline void turnAboutCoordinateAxis(const Matrix3& M, double q, Matrix3& out)
{
    constexpr int J = (K + 1) % 3, L = (K + 2) % 3;
    double s, c;
    sinCos(q, s, c);
    out.col(K) = M.col(K);
    out.col(J) = c * M.col(J) + s * M.col(L);
    out.col(L) = c * M.col(L) - s * M.col(J);
}

inline void turnAboutJointAxis(const Link& link, const Matrix3& M, double q, Matrix3& out)
{
    const double signedQ = link.jointAxisSign * q;
    switch (link.jointAxisIndex) {
    case 0: turnAboutCoordinateAxis<0>(M, signedQ, out); break;
    case 1: turnAboutCoordinateAxis<1>(M, signedQ, out); break;
    case 2: turnAboutCoordinateAxis<2>(M, signedQ, out); break;
    default: out.noalias() = M * rotFromAxisAngle(link.jointAxis, q); break;
    }
}

// The link's joint axis in world coordinates, from its attitude.
inline Vector3 worldJointAxis(const Link& link)
{
    if (link.jointAxisIndex >= 0) return link.jointAxisSign * link.attitude.col(link.jointAxisIndex);
    return link.attitude * link.jointAxis;
}

// Child `c` from its parent `p` through c's joint (see Link.h for the composition rule).
inline void propagateDown(const Link& p, Link& c, bool vel, bool acc)
{
    // arm: parent origin to child origin, world.
    Vector3 arm;
    if (c.jointType == JointType::Prismatic) {
        arm.noalias() = p.attitude * (c.offsetTranslation + c.offsetRotation * (c.jointAxis * c.jointValue));
    } else {
        arm.noalias() = p.attitude * c.offsetTranslation;
    }
    c.position = p.position + arm;
    if (c.jointType == JointType::Revolute) {
        if (c.isOffsetRotationIdentity) {
            turnAboutJointAxis(c, p.attitude, c.jointValue, c.attitude);
        } else {
            const Matrix3 M = p.attitude * c.offsetRotation;
            turnAboutJointAxis(c, M, c.jointValue, c.attitude);
        }
    } else if (c.isOffsetRotationIdentity) {
        c.attitude = p.attitude;
    } else {
        c.attitude.noalias() = p.attitude * c.offsetRotation;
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
inline void propagateUp(const Link& c, Link& p, bool vel, bool acc)
{
    if (c.jointType == JointType::Revolute) {
        if (c.isOffsetRotationIdentity) {
            turnAboutJointAxis(c, c.attitude, -c.jointValue, p.attitude);
        } else {
            Matrix3 N;
            turnAboutJointAxis(c, c.attitude, -c.jointValue, N);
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
