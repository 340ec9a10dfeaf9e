#pragma once
// The numerical inverse kinematics of limbs that cannot hold the full pose of their end link
// (a leg of five joints, a leg with a joint coupled to the other leg), and of several limbs
// at once with the waist free to turn.
//
// Gauss–Newton steps of a prioritised least-squares problem over the limbs' joints (and the
// waist's rotation, when it may turn), in this order:
//  1. every active limb's end link at its world position (exactly, where it can be reached;
//     damped as the Levenberg–Marquardt method of LimbIk where it cannot);
//  2. then its world orientation as closely as what level 1 leaves free allows (least squares
//     over the rotation vectors ω(R_target·R_endᵀ) of all active limbs); with Turn::Weighed
//     the waist's rotation from where the call started is weighed in as well, at
//     kTurnWeight (a turn of 1 rad counts as much as orientations off by kTurnWeight rad);
//  3. then, with Turn::Least, the waist's rotation as small as what levels 1 and 2 leave
//     free allows;
//  4. then the shortest step: joints no level needs stay where they started.
// Each level is solved in the null space of the levels above it (recursive projection, one
// singular value decomposition per level). A fixed point has every end link at its position
// and the gradient of the orientation error zero within what the positions leave free: the
// closest orientation the limb can take there.
//
// Couplings: a mimic joint follows its master (q = m·q_master + offset) when the master is a
// joint of an active limb; a joint whose master lies elsewhere keeps the value it has on
// entry (the caller sets it from the master, LimbIk::followOutsideMasters).
// Joint limits: a joint that a step takes past a limit stays at that limit for the rest of the
// solve, and the other joints make up for it.
#include <vector>
#include <Eigen/Core>
#include <Eigen/SVD>
#include "host/EigenTypes.h"

namespace vlm {

class LimbIk;

class ChainSolver {
public:
    // Whether the waist turns, and how its turn is kept small.
    enum class Turn {
        None,    // the waist stays as given
        Weighed, // weighed against the orientations (level 2)
        Least,   // the least turn that leaves the orientations as close as they can be (level 3)
    };
    static constexpr double kTurnWeight = 0.1;

    // One limb of a solve: its joint values (LimbIk chain order, in: the start, out: the
    // result), the end link's world target, and whether it is held (inactive limbs are left
    // as they are).
    struct Limb {
        const LimbIk* ik = nullptr;
        double* q = nullptr;
        Vector3 p = Vector3::Zero();     // world [m]
        Matrix3 R = Matrix3::Identity(); // end link to world
        bool active = true;
    };

    // Sizes the scratch for solves of these n limbs (the same limbs, in the same order, with any
    // of them active), so that solve() allocates nothing.
    void reserve(const LimbIk* const* limbs, int n, bool turnWaist);

    // Solves the active limbs of `limbs` (n of them, as reserved) from the waist at (p0, R0),
    // turning R0 (world) as well unless Turn::None (which a solver reserved with turnWaist
    // needs). True when every active end link is within 1e-10 m of its position and every joint
    // within its limits (a coupled joint too). maxIterations bounds the steps.
    bool solve(Limb* limbs, int n, const Vector3& p0, Matrix3& R0, Turn turn, int maxIterations);

    // After a solve: the active limb (index into `limbs`) whose end link is furthest from its
    // position, and how far [m]; the largest angle [rad] between an active end link's attitude
    // and its target's.
    int worstLimb() const { return worstLimb_; }
    double worstDistance() const { return worstDistance_; }
    double worstAngle() const { return worstAngle_; }

private:
    // One level's scratch: B = J·P, the residual, the decomposition of B.
    struct Level {
        Eigen::MatrixXd B;
        Eigen::VectorXd r;
        Eigen::JacobiSVD<Eigen::MatrixXd> svd;
    };
    // Steps of the levels, each in the null space of those above; projector P (m × m).
    void stepLevel(const Eigen::MatrixXd& J, const Eigen::VectorXd& e, double damping, bool last, Level& level);

    int numLimbs_ = 0, numVariables_ = 0, numElements_ = 0;
    bool turnWaist_ = false;
    std::vector<int> firstElement_;   // per limb: its first flat element index
    std::vector<int> variable_;       // per flat element: its own variable, −1 when it follows one
    std::vector<int> master_;         // per flat element: the flat element it follows, −1 none
    std::vector<int> variableElement_; // per variable: its flat element (−1 for the waist's)
    std::vector<char> locked_;        // per variable: held at a limit
    std::vector<Vector3> jointPositions_, jointAxes_; // per flat element, world
    std::vector<Vector3> endPositions_;               // per limb, world [m]
    std::vector<Matrix3> endAttitudes_;
    Eigen::MatrixXd J1_, J2_, J3_, P_;
    Eigen::VectorXd e1_, e2_, e3_, dq_;
    Level levels_[3];
    int worstLimb_ = -1;
    double worstDistance_ = 0.0, worstAngle_ = 0.0;
};

}  // namespace vlm
