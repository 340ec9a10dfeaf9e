#pragma once
// Inverse kinematics of a limb: the chain of joints from a base link (the waist) down to an
// end link (a foot, or a link fixed to it).
//
// Given the base link's world pose and a world pose for the end link, solve() finds the
// chain's joint values. It works on its own copy of the chain's geometry (taken from the body
// by init()), so the body's links are never touched and a solve allocates nothing.
//
// Two methods:
// - analytic, for the common 6-joint leg: hip yaw (z), roll (x) and pitch (y) axes meeting in
//   one point, a knee pitch (y) a straight thigh below, an ankle pitch (y) a straight shank
//   below that and an ankle roll (x) through the same ankle point, all offsets pure
//   translations (axes may point either way);
// - damped least squares (Levenberg–Marquardt) for any other chain, started from the joint
//   values passed in. It needs a start on the right side of a singularity: for a leg, give
//   the knee a bend.
// Auto picks the analytic method when the chain has the leg's shape.
//
// A chain that cannot hold a full pose of its end link (its free joints move the link in
// fewer than six independent directions: a leg of five joints, a leg with a joint coupled to
// another limb's) holds the link's position exactly and its orientation as closely as it can:
// least squares over the rotation vector (host/poseseq/ChainSolver.h).
//
// Coupled joints (<mimic>): a mimic joint whose master lies in the chain moves with it; one
// whose master lies outside the chain (in the other leg, say) is held at the value the caller
// gives it (followOutsideMasters, after solving the master's limb).
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/EigenTypes.h"
#include "host/Export.h"
#include "host/poseseq/ChainSolver.h"

namespace vlm {

class VLM_HOST_EXPORT LimbIk {
public:
    enum class Method { Auto, Analytic, Numerical };

    // Takes the chain from link baseLinkIndex down to link endLinkIndex of `body`. False with
    // a reason in *error when the end link does not lie below the base link, when no movable
    // joint lies between them, or when Analytic is asked for a chain without the leg's shape.
    // A joint of the chain that mimics a joint outside it is taken (see outsideMaster).
    bool init(const Body& body, int baseLinkIndex, int endLinkIndex, Method method = Method::Auto,
              std::string* error = nullptr);

    int numJoints() const { return static_cast<int>(elements_.size()); }
    // Body::joint index of the chain's i-th joint, counted from the base link.
    int jointId(int i) const { return elements_[i].jointId; }
    bool isAnalytic() const { return analytic_; }
    // Whether the chain's free joints can hold any pose of the end link near its poses (they
    // move it in six independent directions). Otherwise solve() holds the position and the
    // closest orientation.
    bool holdsFullPose() const { return fullPose_; }
    // The body joint (Body::joint index) that chain joint i mimics when that joint lies
    // outside the chain; −1 for every other joint.
    int outsideMaster(int i) const { return elements_[static_cast<std::size_t>(i)].outsideMaster; }
    // Sets each chain joint of q that mimics a joint outside the chain from that joint's value
    // in bodyJointValues (Body::joint order): q[i] = multiplier·q_master + offset.
    void followOutsideMasters(const double* bodyJointValues, double* q) const;
    // The limb in words: "\"waist\" to \"l_foot\"".
    std::string name() const { return "\"" + baseName_ + "\" to \"" + endName_ + "\""; }

    // Joint values q (numJoints() entries, chain order) that put the end link at (p, R) in
    // world coordinates with the base link at (p0, R0). On entry q is the starting guess of
    // the numerical method. True when the pose is reached (within 1e-10 m and 1e-10 rad) with
    // every joint inside its limits. Otherwise false, and q holds the best attempt: for a pose
    // out of reach a stretched (or folded) limb pointing at it, joints clamped to their limits;
    // always finite.
    bool solve(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R, double* q);

    // Why solve() cannot reach (p, R) from (p0, R0), in words a user can act on: the joint
    // that would pass its limit and by how much, or how far the target lies beyond the limb's
    // reach, or that the limb cannot hold the orientation, or the coupling that holds it back
    // (a joint held at its master's value), with a hint where a common mistake fits (a link
    // frame pointing the other way, a root link facing −x) and a note where the model leaves a
    // closed chain open (a link hanging from the limb on a joint of its own). `q` is the start
    // of the numerical method, as for solve(), with the coupled joints' held values. Empty
    // when the pose is in fact reachable.
    std::string explainFailure(const Vector3& p0, const Matrix3& R0, const Vector3& p,
                               const Matrix3& R, const double* q) const;

    // Forward kinematics of the chain: the end link's world pose (p, R) from the base link's
    // world pose and the joint values q.
    void calcEndPose(const Vector3& p0, const Matrix3& R0, const double* q, Vector3& p,
                     Matrix3& R) const;

    // Iteration limit of the numerical method (each iteration: one pass over the chain and a
    // 6 × 6 solve).
    int maxIterations = 100;

private:
    friend class ChainSolver;

    // One joint with the fixed transform in front of it (fixed links of the chain merged in):
    // placed from its predecessor as in host/Link.h.
    struct Element {
        int jointId = -1;
        JointType type = JointType::Revolute;
        Vector3 axis = Vector3::UnitZ();          // element coordinates
        Vector3 offset = Vector3::Zero();         // predecessor coordinates [m]
        Matrix3 offsetRotation = Matrix3::Identity();
        double lower = -1e300, upper = 1e300;     // joint limits [rad or m]
        std::string name;                         // the joint's name, for messages
        int mimicOf = -1;                         // a mimic joint: the chain index of its master
        int outsideMaster = -1;                   // ... or the body joint of a master outside the chain
        std::string masterName;                   // the master's joint name, for messages
        double mimicMultiplier = 1.0, mimicOffset = 0.0;
        bool isFollower() const { return mimicOf >= 0 || outsideMaster >= 0; }
    };
    // Mimic joints from their masters: q[i] = m·q[master] + offset.
    void applyMimics(double* q) const;

    bool solveAnalytic(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R,
                       double* q) const;
    bool solveNumerical(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R,
                        double* q);
    bool hasLegShape();
    bool hasFullRank() const;
    // The same limb with every joint that mimics one outside the chain made free.
    LimbIk uncoupled() const;
    std::string limitReason(const std::vector<double>& values) const;
    std::string looseLinkNote() const;
    std::string hintFor(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R,
                        const double* q) const;
    bool clampToLimits(double* q) const;
    bool withinLimits(const double* q) const;

    std::vector<Element> elements_;
    std::string baseName_, endName_;
    // Links hanging from the limb above its last joint on joints of their own, off the way to
    // the end link (a closed chain's other side, left open by the model): "\"rocker\" hangs
    // from \"l_thigh\"".
    std::vector<std::string> looseLinks_;
    bool fullPose_ = true;
    ChainSolver reduced_; // for a chain that cannot hold a full pose, and a retry within limits
    std::vector<double> start_, retry_; // scratch of that retry
    Vector3 endOffset_ = Vector3::Zero();          // end link from the last element [m]
    Matrix3 endRotation_ = Matrix3::Identity();
    bool analytic_ = false;
    // Analytic leg: thigh and shank lengths [m], axis signs of the six joints.
    double thigh_ = 0.0, shank_ = 0.0;
    double sign_[6] = {1, 1, 1, 1, 1, 1};
    // Numerical scratch, sized by init().
    std::vector<Vector3> jointPositions_; // world [m]
    std::vector<Vector3> jointAxes_;      // world
    Eigen::Matrix<double, 6, Eigen::Dynamic> jacobian_;
    Eigen::VectorXd step_;
};

}  // namespace vlm
