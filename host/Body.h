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

    // An independent body of the same model in the same state (links in the same order, the
    // same numbers to the last bit), e.g. one per thread that poses the robot.
    BodyPtr clone() const;

    // The mass of a link on a fixed joint moves rigidly with the link it hangs from. When the
    // body is built, the mass, CM and inertia of each link on a fixed joint are folded into
    // those of its nearest ancestor that is the root link or has a movable joint, its mass
    // carrier; the CM and momentum below sum over the carriers alone, so they need the poses
    // and velocities of the carriers only (fixed links' poses may be deferred: see
    // LinkTraverse). Carriers with neither mass nor inertia are left out. The links' own mass
    // properties stay as given.
    struct MassCarrier {
        const Link* link;
        double mass;              // [kg], the link's and its fixed links'
        Vector3 massMoment;       // mass × CM, link coordinates [kg·m]
        Matrix3 inertiaAtOrigin;  // about the link origin, link coordinates [kg·m²]
    };
    const std::vector<MassCarrier>& massCarriers() const { return carriers_; }

    // Whole-body centre of mass, world [m], from the current poses of the mass carriers:
    // c = ∑ mᵢ·(pᵢ + Rᵢ·cᵢ) / ∑ mᵢ.
    Vector3 calcCM() const;

    // Linear momentum P [kg·m/s] and angular momentum L about the world origin [kg·m²/s]
    // from the current poses and velocities of the mass carriers:
    //   P = ∑ mᵢ·vcᵢ,  L = ∑ cᵢ × mᵢ·vcᵢ + Rᵢ·Iᵢ·Rᵢᵀ·ωᵢ,
    // with cᵢ = pᵢ + Rᵢ·localCmᵢ and vcᵢ = vᵢ + ωᵢ × (Rᵢ·localCmᵢ).
    void calcTotalMomentum(Vector3& P, Vector3& L) const;

    // Both in one pass: the same values as calcCM() and calcTotalMomentum(P, L).
    void calcCMAndTotalMomentum(Vector3& cm, Vector3& P, Vector3& L) const;

    // Link poses (and velocities, accelerations) from the root link's state and the joints;
    // with FixedLinks::Defer the fixed links at the ends of the tree are left for
    // updateDeferredLink(s) (see LinkTraverse).
    void calcForwardKinematics(bool calcVelocity = false, bool calcAcceleration = false,
                               LinkTraverse::FixedLinks fixedLinks =
                                   LinkTraverse::FixedLinks::Update) const
    {
        rootTraverse_.calcForwardKinematics(calcVelocity, calcAcceleration, fixedLinks);
    }
    void updateDeferredLink(Link* link) const { rootTraverse_.updateDeferredLink(link); }
    void updateDeferredLinks() const { rootTraverse_.updateDeferredLinks(); }

private:
    friend class BodyBuilder;
    struct Kernels; // the CM and momentum, compiled for every instruction set
    Body() = default;

    std::string name_;
    std::vector<Link> links_;   // depth-first from the root; never resized after building
    std::vector<Link*> joints_; // movable joints in link order
    LinkTraverse rootTraverse_;
    std::vector<MassCarrier> carriers_; // in link order
    // The carriers two by two for the momentum pass, which computes a pair at a time in the
    // two lanes of a vector register: the links of each pair, and per pair the mass, the
    // mass moment (3) and the inertia at the origin (9, column-major), each as two values,
    // one per lane. An odd carrier is paired with itself and no mass.
    std::vector<const Link*> pairLinks_;
    std::vector<double> pairMassData_;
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
        // A mimic joint: the name of the joint it follows, q = multiplier·q_master + offset.
        std::string mimicJoint;
        double mimicMultiplier = 1.0;
        double mimicOffset = 0.0;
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
