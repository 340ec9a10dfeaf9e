#pragma once
// Conventions of the host's robot model
// - World frame: z up, x forward, y to the left; SI units (m, kg, s, rad).
// - `position` and `attitude` are a link's pose in world coordinates; `attitude` maps link
//   coordinates to world coordinates. The link frame is its joint frame.
// - A link is placed from its parent by a fixed offset (translation b and rotation R_offset,
//   both in the parent's link coordinates) followed by its joint:
//     revolute:  R = R_parent·R_offset·Rot(axis, q),  p = p_parent + R_parent·b
//     prismatic: R = R_parent·R_offset,              p = p_parent + R_parent·(b + R_offset·axis·q)
//     fixed:     R = R_parent·R_offset,              p = p_parent + R_parent·b
//   where `axis` is a unit vector in link coordinates and q the joint value [rad or m].
// - `linearVelocity` is the world velocity of the link origin, `angularVelocity` the world
//   angular velocity; accelerations likewise.
// - Rotation vectors (omegaFromRot) are unit axis × angle in radians.
// - Mass properties: `mass` [kg], `localCm` in link coordinates [m], `inertia` about the CM in
//   link coordinates [kg·m²].
#include <string>
#include <vector>
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

enum class JointType { Fixed, Revolute, Prismatic };

class VLM_HOST_EXPORT Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    Link(Link&&) = default;
    Link& operator=(Link&&) = default;

    bool isMovable() const { return jointType != JointType::Fixed; }

    // Identity and tree, fixed once the body is built.
    int index = -1;        // position in Body::link(j)
    int jointId = -1;      // position in Body::joint(i), −1 for fixed joints and the root
    std::string name;      // link name
    std::string jointName; // name of the joint that connects this link to its parent
    Link* parent = nullptr;
    std::vector<Link*> children;

    // Joint to the parent.
    JointType jointType = JointType::Fixed;
    Vector3 jointAxis = Vector3::UnitZ();           // unit vector, link coordinates
    Vector3 offsetTranslation = Vector3::Zero();    // b, parent link coordinates [m]
    Matrix3 offsetRotation = Matrix3::Identity();   // R_offset, parent to this link at q = 0
    double jointLowerLimit = -1e300;                // [rad or m]
    double jointUpperLimit = 1e300;                 // [rad or m]
    // Derived from the two fields above when the body is built, so that forward kinematics
    // skips products with the identity and turns about a coordinate axis by mixing two
    // columns instead of multiplying by a general rotation.
    bool isOffsetRotationIdentity = true; // offsetRotation is exactly the identity
    int jointAxisIndex = -1;              // 0, 1, 2 when jointAxis is exactly ±x, ±y, ±z; else −1
    double jointAxisSign = 1.0;           // +1 or −1: the sign of that coordinate axis

    // Mass properties, as given; the CM and momentum use the copies folded into the mass
    // carriers when the body is built (Body::massCarriers), so they are fixed from then on,
    // like the joint offsets, which a walk composes when it is found.
    double mass = 0.0;                        // [kg]
    Vector3 localCm = Vector3::Zero();        // link coordinates [m]
    Matrix3 inertia = Matrix3::Zero();        // about the CM, link coordinates [kg·m²]

    // State.
    Vector3 position = Vector3::Zero();       // world [m]
    Matrix3 attitude = Matrix3::Identity();   // link to world
    Vector3 linearVelocity = Vector3::Zero(); // world [m/s], of the link origin
    Vector3 angularVelocity = Vector3::Zero();// world [rad/s]
    Vector3 linearAcceleration = Vector3::Zero();  // world [m/s²]
    Vector3 angularAcceleration = Vector3::Zero(); // world [rad/s²]
    // A mimic joint follows another joint of the body: q = mimicMultiplier·q_master +
    // mimicOffset (velocities and accelerations by the multiplier alone). Every pass of forward
    // kinematics sets it from its master first; null for an independent joint.
    const Link* mimicMaster = nullptr;
    double mimicMultiplier = 1.0;
    double mimicOffset = 0.0;                 // [rad or m]

    double jointValue = 0.0;                  // [rad or m]
    double jointVelocity = 0.0;               // [rad/s or m/s]
    double jointAcceleration = 0.0;           // [rad/s² or m/s²]
};

}  // namespace vlm
