#pragma once
// Small robot models and a smooth motion of them, shared by the host's model tests.
#include <cmath>
#include <string>
#include "host/Body.h"
#include "host/EigenUtil.h"

namespace vlm::test {

// A link's description for BodyBuilder: its joint to the parent (type, axis in link
// coordinates, offset [m] and rotation in the parent's coordinates), its mass [kg], CM in link
// coordinates [m] and inertia about the CM [kg·m²].
inline BodyBuilder::LinkDescription describeLink(const std::string& name, const std::string& parent,
                                                 JointType type, const Vector3& axis,
                                                 const Vector3& offset, const Matrix3& rotation,
                                                 double mass, const Vector3& cm, const Matrix3& inertia)
{
    BodyBuilder::LinkDescription d;
    d.name = name;
    d.parentName = parent;
    d.jointType = type;
    d.jointAxis = axis;
    d.offsetTranslation = offset;
    d.offsetRotation = rotation;
    d.mass = mass;
    d.localCm = cm;
    d.inertia = inertia;
    return d;
}

// A waist (free root) with two legs (hip yaw, hip pitch, knee, fixed foot) and a torso.
// The left hip and the feet carry non-identity offset rotations, the right knee is prismatic
// on an oblique axis and the torso turns about an oblique axis, so every joint type and every
// term of the propagation is exercised. Masses [kg], lengths [m].
inline BodyPtr makeBranchingBody()
{
    auto diag = [](double a, double b, double c) { return Vector3(a, b, c).asDiagonal().toDenseMatrix(); };
    BodyBuilder b("walker");
    b.addLink("waist", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 10.0,
              Vector3(0.0, 0.0, 0.05), diag(0.2, 0.15, 0.1));
    for (int side = 0; side < 2; ++side) {
        const std::string s = side == 0 ? "l_" : "r_";
        const double y = side == 0 ? 0.1 : -0.1;
        BodyBuilder::LinkDescription hip;
        hip.name = s + "hip_yaw";
        hip.parentName = "waist";
        hip.jointType = JointType::Revolute;
        hip.jointAxis = Vector3::UnitZ();
        hip.offsetTranslation = Vector3(0.0, y, -0.05);
        if (side == 0) hip.offsetRotation = rotFromRpy(0.1, 0.05, 0.2);
        hip.mass = 1.0;
        hip.localCm = Vector3(0.0, 0.0, -0.02);
        hip.inertia = diag(0.01, 0.01, 0.005);
        b.addLink(hip);
        b.addLink(s + "hip_pitch", s + "hip_yaw", JointType::Revolute, Vector3::UnitY(),
                  Vector3(0.0, 0.0, -0.05), 2.0, Vector3(0.0, 0.0, -0.15), diag(0.03, 0.03, 0.004));
        if (side == 0) {
            b.addLink(s + "knee", s + "hip_pitch", JointType::Revolute, Vector3::UnitY(),
                      Vector3(0.0, 0.0, -0.3), 1.5, Vector3(0.01, 0.0, -0.15), diag(0.02, 0.02, 0.003));
        } else {
            b.addLink(s + "knee", s + "hip_pitch", JointType::Prismatic, Vector3(0.2, -0.1, 1.0),
                      Vector3(0.0, 0.0, -0.3), 1.5, Vector3(0.01, 0.0, -0.15), diag(0.02, 0.02, 0.003));
        }
        BodyBuilder::LinkDescription foot;
        foot.name = s + "foot";
        foot.parentName = s + "knee";
        foot.offsetTranslation = Vector3(0.02, 0.0, -0.3);
        foot.offsetRotation = rotFromRpy(-0.05, 0.1, side == 0 ? 0.03 : -0.03);
        foot.mass = 0.8;
        foot.localCm = Vector3(0.03, 0.0, -0.04);
        foot.inertia = diag(0.002, 0.004, 0.005);
        b.addLink(foot);
    }
    b.addLink("torso", "waist", JointType::Revolute, Vector3(0.3, 0.0, 1.0), Vector3(0.0, 0.0, 0.1),
              8.0, Vector3(0.0, 0.0, 0.2), diag(0.3, 0.25, 0.1));
    return b.build();
}

// A smooth motion: the root moves with constant linear acceleration and turns about a fixed
// axis with constant angular acceleration; every joint follows a quadratic in time. Sets the
// root link's pose, velocities and accelerations and every joint's value, velocity and
// acceleration at time t [s]; the other links are left for forward kinematics.
inline void setMotionState(Body& body, double t)
{
    Link* root = body.rootLink();
    const Vector3 p0(0.1, -0.2, 0.9), v0(0.3, 0.1, -0.05), a0(-0.4, 0.2, 0.1);
    const Vector3 u = Vector3(0.2, -0.5, 1.0).normalized(); // turning axis, world
    const double w0 = 0.7, alpha = -0.9;                     // [rad/s], [rad/s²]
    const double theta = w0 * t + 0.5 * alpha * t * t;
    root->position = p0 + v0 * t + 0.5 * a0 * t * t;
    root->attitude = rotFromAxisAngle(u, theta) * rotFromRpy(0.05, -0.1, 0.3);
    root->linearVelocity = v0 + a0 * t;
    root->angularVelocity = u * (w0 + alpha * t);
    root->linearAcceleration = a0;
    root->angularAcceleration = u * alpha;
    for (int i = 0; i < body.numJoints(); ++i) {
        Link* j = body.joint(i);
        const double a = 0.1 + 0.15 * i, b = 0.4 - 0.13 * i, c = 0.3 * (i % 3) - 0.35;
        j->jointValue = a + b * t + c * t * t;
        j->jointVelocity = b + 2.0 * c * t;
        j->jointAcceleration = 2.0 * c;
    }
}

}  // namespace vlm::test
