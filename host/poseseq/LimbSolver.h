#pragma once
// The limbs of a pose provider (the held links of key poses, the feet of a dense motion),
// solved together at each seek:
// - in the order their couplings need: a limb with a joint that mimics a joint of another limb
//   (hip yaw-pitch joints of one motor) is solved after that limb, its joint held at the
//   master's value;
// - each end link at its world pose: a limb that can hold a full pose exactly, one that cannot
//   (five joints, a coupled joint) at its position and the closest orientation (LimbIk);
// - with the waist's orientation as the motion gives it, or, with WaistOrientation::Free,
//   turned as little as possible so that the links in contact come closer to their
//   orientations (their soles flatter): the limbs in contact, and those coupled to them, are
//   solved at once with the waist's rotation (host/poseseq/ChainSolver.h), the others after.
//   The turn is weighed against the orientations left (ChainSolver::kTurnWeight); where the
//   links in contact can take their orientations exactly with a turn close to the weighed one
//   (within 0.05 rad), they take them with the least such turn.
// A solve allocates nothing. The first solve that fails since init() or clearFailure() is
// kept, cheaply, and explained on request (failure()).
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/SettingSpec.h"
#include "host/poseseq/ChainSolver.h"
#include "host/poseseq/LimbIk.h"

namespace vlm {

enum class WaistOrientation { Motion = 0, Free = 1 };

// The rule of the waist's orientation for every front end: option "waist-orientation", a
// choice of "motion" (the default) and "free", with its help text.
VLM_HOST_EXPORT const SettingSpec& waistOrientationSetting();

// Where a limb's end link is to be at a seek.
struct LimbTarget {
    Vector3 p = Vector3::Zero();     // world [m]
    Matrix3 R = Matrix3::Identity(); // end link to world
    bool contact = true;             // on the floor: its orientation may turn the waist (Free)
    bool solve = true;               // false: the limb keeps the joint values it has, if it may
};

class VLM_HOST_EXPORT LimbSolver {
public:
    // Takes the limbs (initialised from the root link, sharing no joint) and works out their
    // order. False with one line in *error when two limbs are coupled both ways.
    bool init(const Body& body, std::vector<LimbIk> limbs, WaistOrientation waist,
              std::string* error = nullptr);

    int numLimbs() const { return static_cast<int>(limbs_.size()); }
    const LimbIk& limb(int i) const { return limbs_[static_cast<std::size_t>(i)]; }
    LimbIk& limb(int i) { return limbs_[static_cast<std::size_t>(i)]; }
    WaistOrientation waistOrientation() const { return waist_; }
    // The limbs in the order they are solved (indices).
    const std::vector<int>& order() const { return order_; }
    // Whether a limb has a joint that follows a joint of another limb.
    bool isCoupled() const { return coupled_; }
    // Whether an end link rolls on the floor as the waist moves: a limb that cannot hold a full
    // pose turns it by joints of its own to the closest orientation (one whose joints all slide
    // keeps it at the waist's attitude).
    bool mayTurnEndLinks() const { return rolls_; }

    // The targets, one per limb, set before each solve.
    std::vector<LimbTarget>& targets() { return targets_; }

    // Solves the limbs at `time` [s] (for the failure record) from the waist at (p0, R0),
    // world; R0 turns as well with WaistOrientation::Free. jointValues (Body::joint order)
    // hold on entry the starting guesses and every other joint's value, and on return the
    // limbs' joints solved. A limb whose target says not to solve keeps its values unless the
    // waist turned or a limb it follows was solved. True when every solved limb reached its
    // target (LimbIk::solve).
    bool solve(double time, const Vector3& p0, Matrix3& R0, Eigen::VectorXd& jointValues);

    // After a solve: the world attitude limb i's end link takes, the target's where the limb
    // holds a full pose, else the closest one it reached (its position is the target's). A
    // provider fixes a base link at this attitude, so that the body posed from there puts the
    // waist where the solve had it.
    const Matrix3& endAttitude(int i) const
    {
        return limbs_[static_cast<std::size_t>(i)].holdsFullPose() ? targets_[static_cast<std::size_t>(i)].R
                                                                   : reached_[static_cast<std::size_t>(i)];
    }

    // The first solve that failed since init() or clearFailure(), explained; empty when none.
    boost::optional<PoseFailure> failure() const;
    void clearFailure() { failed_ = false; }

private:
    bool solveOne(int i, const Vector3& p0, const Matrix3& R0, Eigen::VectorXd& jointValues);
    void keep(double time, int i, const Vector3& p0, const Matrix3& R0, const double* start);

    std::vector<LimbIk> limbs_;
    WaistOrientation waist_ = WaistOrientation::Motion;
    std::vector<int> order_;
    std::vector<std::vector<int>> masters_; // per limb: the limbs it follows
    std::vector<std::vector<int>> linked_;  // per limb: the limbs coupled to it either way
    bool coupled_ = false;
    bool rolls_ = false;
    std::vector<LimbTarget> targets_;
    // Scratch of a solve.
    std::vector<char> solved_, inGroup_;
    std::vector<int> stack_;
    std::vector<Eigen::VectorXd> values_, starts_, backups_;
    std::vector<Matrix3> reached_; // per limb: the end link's attitude after the last solve
    std::vector<ChainSolver::Limb> group_;
    ChainSolver stance_;
    // The first failure: when, which limb, its waist, target and start.
    bool failed_ = false;
    double failedTime_ = 0.0;
    int failedLimb_ = -1;
    Vector3 failedWaistP_ = Vector3::Zero();
    Matrix3 failedWaistR_ = Matrix3::Identity();
    LimbTarget failedTarget_;
    Eigen::VectorXd failedStart_;
};

}  // namespace vlm
