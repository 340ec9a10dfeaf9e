#pragma once
// See Link.h for the model's conventions (frames, units, how offsets compose).
#include <string>
#include <vector>
#include <boost/intrusive_ptr.hpp>
#include "host/Export.h"
#include "host/Link.h"
#include "host/LinkTraverse.h"
#include "host/Referenced.h"

namespace vlm {

class Body;
using BodyPtr = boost::intrusive_ptr<Body>;

// A robot model: a tree of links held in one contiguous array in depth-first order from
// the root link, so that link(0) is the root and every parent comes before its children.
// Movable joints are numbered in the same order. Built with BodyBuilder.
class VLM_HOST_EXPORT Body : public Referenced {
public:
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    const std::string& name() const { return name_; }
    // A const body gives const links: posing a robot takes a non-const one.
    Link* rootLink() { return &links_.front(); }
    const Link* rootLink() const { return &links_.front(); }
    int numLinks() const { return static_cast<int>(links_.size()); }
    Link* link(int j) { return &links_[j]; }
    const Link* link(int j) const { return &links_[j]; }
    Link* link(const std::string& name);             // null when no link has that name
    const Link* link(const std::string& name) const;
    int numJoints() const { return static_cast<int>(joints_.size()); }
    Link* joint(int i) { return joints_[i]; }
    const Link* joint(int i) const { return joints_[i]; }
    Link* joint(const std::string& jointName);       // null when no movable joint has that name
    const Link* joint(const std::string& jointName) const;

    double totalMass() const { return totalMass_; } // [kg]

    // Whole-body centre of mass, world [m], from the current link poses:
    // c = ∑ mᵢ·(pᵢ + Rᵢ·cᵢ) / ∑ mᵢ.
    Vector3 calcCM() const;

    // Linear momentum P [kg·m/s] and angular momentum L about the world origin [kg·m²/s]
    // from the current link poses and velocities:
    //   P = ∑ mᵢ·vcᵢ,  L = ∑ cᵢ × mᵢ·vcᵢ + Rᵢ·Iᵢ·Rᵢᵀ·ωᵢ,
    // with cᵢ = pᵢ + Rᵢ·localCmᵢ and vcᵢ = vᵢ + ωᵢ × (Rᵢ·localCmᵢ).
    void calcTotalMomentum(Vector3& P, Vector3& L) const;

    // Link poses (and velocities, accelerations) from the root link's state and the joints.
    void calcForwardKinematics(bool calcVelocity = false, bool calcAcceleration = false) const
    {
        rootTraverse_.calcForwardKinematics(calcVelocity, calcAcceleration);
    }

private:
    friend class BodyBuilder;
    Body() = default;

    std::string name_;
    std::vector<Link> links_;   // depth-first from the root; never resized after building
    std::vector<Link*> joints_; // movable joints in link order
    LinkTraverse rootTraverse_;
    double totalMass_ = 0.0;
};

// Collects link descriptions in any order and builds a Body from them.
class VLM_HOST_EXPORT BodyBuilder {
public:
    struct LinkDescription {
        std::string name;
        std::string parentName;      // empty for the root link
        std::string jointName;       // defaults to the link name
        JointType jointType = JointType::Fixed;
        Vector3 jointAxis = Vector3::UnitZ();          // link coordinates, normalised on build
        Vector3 offsetTranslation = Vector3::Zero();   // parent link coordinates [m]
        Matrix3 offsetRotation = Matrix3::Identity();
        double jointLowerLimit = -1e300;
        double jointUpperLimit = 1e300;
        double mass = 0.0;
        Vector3 localCm = Vector3::Zero();
        Matrix3 inertia = Matrix3::Zero();
    };

    explicit BodyBuilder(std::string bodyName = std::string()) : bodyName_(std::move(bodyName)) {}

    // Adds a link; returns *this so calls can be chained.
    BodyBuilder& addLink(LinkDescription desc);
    BodyBuilder& addLink(const std::string& name, const std::string& parentName, JointType type,
                         const Vector3& axis, const Vector3& offsetTranslation, double mass,
                         const Vector3& localCm = Vector3::Zero(),
                         const Matrix3& inertia = Matrix3::Zero());

    // Builds the body, or returns null and a reason in *error (duplicate or unknown names,
    // no root or several roots, a cycle, a zero joint axis, negative mass or no links).
    BodyPtr build(std::string* error = nullptr) const;

private:
    std::string bodyName_;
    std::vector<LinkDescription> descriptions_;
};

}  // namespace vlm
