#include "host/poseseq/LimbSolver.h"
#include <algorithm>
#include "host/EigenUtil.h"

namespace vlm {

namespace {

// Orientations within this [rad] of their targets count as held (the solve's own reach is
// 1e-10 rad where it can reach them).
constexpr double kExactAngle = 1e-8;
// A turn [rad] by which the least turn that holds the orientations may differ from the weighed
// one and still be taken: beyond it the orientations can only be held far from where the
// weighing put the waist.
constexpr double kPolishTurn = 0.05;
// Steps that search for it: from close by, Gauss–Newton steps reach it in a few; one that needs
// more is looking far away.
constexpr int kPolishIterations = 25;

}  // namespace

const SettingSpec& waistOrientationSetting()
{
    static const SettingSpec s{"waist-orientation", SettingKind::Choice, 0.0, 1.0, 0, 1.0,
                               static_cast<double>(WaistOrientation::Motion), "",
                               "the waist's orientation: as the motion gives it, or free to turn as "
                               "little as possible so that the soles in contact stay flatter",
                               {"motion", "free"}};
    return s;
}

bool LimbSolver::init(const Body& body, std::vector<LimbIk> limbs, WaistOrientation waist, std::string* error)
{
    limbs_ = std::move(limbs);
    waist_ = waist;
    const std::size_t n = limbs_.size();
    // Which limb moves each joint, and which limbs each limb's coupled joints follow.
    std::vector<int> limbOfJoint(static_cast<std::size_t>(body.numJoints()), -1);
    for (std::size_t i = 0; i < n; ++i) {
        for (int j = 0; j < limbs_[i].numJoints(); ++j) limbOfJoint[static_cast<std::size_t>(limbs_[i].jointId(j))] = static_cast<int>(i);
    }
    masters_.assign(n, {});
    linked_.assign(n, {});
    coupled_ = false;
    for (std::size_t i = 0; i < n; ++i) {
        for (int j = 0; j < limbs_[i].numJoints(); ++j) {
            const int master = limbs_[i].outsideMaster(j);
            const int m = master >= 0 ? limbOfJoint[static_cast<std::size_t>(master)] : -1;
            if (m < 0 || std::find(masters_[i].begin(), masters_[i].end(), m) != masters_[i].end()) continue;
            masters_[i].push_back(m);
            linked_[i].push_back(m);
            linked_[static_cast<std::size_t>(m)].push_back(static_cast<int>(i));
            coupled_ = true;
        }
    }
    // Masters first: each round takes the limbs whose masters are all taken.
    order_.clear();
    std::vector<char> taken(n, 0);
    while (order_.size() < n) {
        bool progress = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (taken[i]) continue;
            bool ready = true;
            for (int m : masters_[i]) ready = ready && taken[static_cast<std::size_t>(m)];
            if (!ready) continue;
            taken[i] = 1;
            order_.push_back(static_cast<int>(i));
            progress = true;
        }
        if (!progress) {
            std::string limbsNamed;
            for (std::size_t i = 0; i < n; ++i) {
                if (!taken[i]) limbsNamed += (limbsNamed.empty() ? "" : " and ") + limbs_[i].name();
            }
            if (error) {
                *error = "the limbs " + limbsNamed + " each have a joint that mimics a joint of the other: "
                         "they cannot be solved one after the other";
            }
            return false;
        }
    }
    int maxJoints = 0;
    rolls_ = false;
    for (const LimbIk& l : limbs_) {
        maxJoints = std::max(maxJoints, l.numJoints());
        for (int j = 0; j < l.numJoints() && !l.holdsFullPose(); ++j) {
            rolls_ = rolls_ || body.joint(l.jointId(j))->jointType == JointType::Revolute;
        }
    }
    targets_.assign(n, LimbTarget());
    solved_.assign(n, 0);
    inGroup_.assign(n, 0);
    stack_.clear();
    stack_.reserve(n);
    values_.assign(n, Eigen::VectorXd());
    starts_.assign(n, Eigen::VectorXd());
    backups_.assign(n, Eigen::VectorXd());
    for (std::size_t i = 0; i < n; ++i) {
        values_[i].setZero(limbs_[i].numJoints());
        starts_[i].setZero(limbs_[i].numJoints());
        backups_[i].setZero(limbs_[i].numJoints());
    }
    group_.assign(n, ChainSolver::Limb());
    reached_.assign(n, Matrix3::Identity());
    if (waist_ == WaistOrientation::Free && n > 0) {
        std::vector<const LimbIk*> all;
        for (const LimbIk& l : limbs_) all.push_back(&l);
        stance_.reserve(all.data(), static_cast<int>(n), true);
    }
    failed_ = false;
    failedStart_.setZero(maxJoints);
    return true;
}

void LimbSolver::keep(double time, int i, const Vector3& p0, const Matrix3& R0, const double* start)
{
    if (failed_) return;
    failed_ = true;
    failedTime_ = time;
    failedLimb_ = i;
    failedWaistP_ = p0;
    failedWaistR_ = R0;
    failedTarget_ = targets_[static_cast<std::size_t>(i)];
    const int nq = limbs_[static_cast<std::size_t>(i)].numJoints();
    for (int j = 0; j < nq; ++j) failedStart_[j] = start[j];
}

bool LimbSolver::solveOne(int i, const Vector3& p0, const Matrix3& R0, Eigen::VectorXd& jointValues)
{
    LimbIk& limb = limbs_[static_cast<std::size_t>(i)];
    Eigen::VectorXd& q = values_[static_cast<std::size_t>(i)];
    for (int j = 0; j < limb.numJoints(); ++j) q[j] = jointValues[limb.jointId(j)];
    limb.followOutsideMasters(jointValues.data(), q.data());
    Eigen::VectorXd& start = starts_[static_cast<std::size_t>(i)];
    start = q;
    const LimbTarget& t = targets_[static_cast<std::size_t>(i)];
    const bool ok = limb.solve(p0, R0, t.p, t.R, q.data());
    for (int j = 0; j < limb.numJoints(); ++j) jointValues[limb.jointId(j)] = q[j];
    solved_[static_cast<std::size_t>(i)] = 1;
    return ok;
}

bool LimbSolver::solve(double time, const Vector3& p0, Matrix3& R0, Eigen::VectorXd& jointValues)
{
    const std::size_t n = limbs_.size();
    std::fill(solved_.begin(), solved_.end(), 0);
    bool ok = true;
    bool turned = false;
    if (waist_ == WaistOrientation::Free) {
        // The limbs in contact and every limb coupled to them, at once with the waist.
        std::fill(inGroup_.begin(), inGroup_.end(), 0);
        stack_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (targets_[i].contact) {
                inGroup_[i] = 1;
                stack_.push_back(static_cast<int>(i));
            }
        }
        while (!stack_.empty()) {
            const int i = stack_.back();
            stack_.pop_back();
            for (int m : linked_[static_cast<std::size_t>(i)]) {
                if (inGroup_[static_cast<std::size_t>(m)]) continue;
                inGroup_[static_cast<std::size_t>(m)] = 1;
                stack_.push_back(m);
            }
        }
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            ChainSolver::Limb& g = group_[i];
            const LimbIk& limb = limbs_[i];
            g.ik = &limb;
            g.active = inGroup_[i] != 0;
            any = any || g.active;
            Eigen::VectorXd& q = values_[i];
            for (int j = 0; j < limb.numJoints(); ++j) q[j] = jointValues[limb.jointId(j)];
            limb.followOutsideMasters(jointValues.data(), q.data());
            starts_[i] = q;
            g.q = q.data();
            g.p = targets_[i].p;
            g.R = targets_[i].R;
        }
        if (any) {
            // The turn weighed against the orientations; then, where the links in contact can
            // be brought to their orientations with a turn close to that, the least such turn.
            const Matrix3 before = R0;
            const int maxIterations = limbs_.front().maxIterations;
            bool reached = stance_.solve(group_.data(), static_cast<int>(n), p0, R0, ChainSolver::Turn::Weighed,
                                         maxIterations);
            if (reached && stance_.worstAngle() > kExactAngle) {
                const Matrix3 weighed = R0;
                for (std::size_t i = 0; i < n; ++i) backups_[i] = values_[i];
                const bool exact = stance_.solve(group_.data(), static_cast<int>(n), p0, R0, ChainSolver::Turn::Least,
                                                 std::min(maxIterations, kPolishIterations)) &&
                                   stance_.worstAngle() <= kExactAngle &&
                                   omegaFromRot(R0 * weighed.transpose()).norm() <= kPolishTurn;
                if (!exact) {
                    R0 = weighed;
                    for (std::size_t i = 0; i < n; ++i) values_[i] = backups_[i];
                }
            }
            turned = R0 != before;
            for (std::size_t i = 0; i < n; ++i) {
                if (!group_[i].active) continue;
                const LimbIk& limb = limbs_[i];
                for (int j = 0; j < limb.numJoints(); ++j) jointValues[limb.jointId(j)] = values_[i][j];
                solved_[i] = 1;
            }
            if (!reached) {
                // Explained as that limb alone from where the solve left it (its coupled joints
                // at their masters' values).
                const int worst = std::max(stance_.worstLimb(), 0);
                keep(time, worst, p0, R0, values_[static_cast<std::size_t>(worst)].data());
                ok = false;
            }
        }
    }
    for (const int i : order_) {
        const std::size_t s = static_cast<std::size_t>(i);
        if (solved_[s]) continue;
        bool must = targets_[s].solve || turned;
        for (int m : masters_[s]) must = must || solved_[static_cast<std::size_t>(m)];
        if (!must) continue;
        if (!solveOne(i, p0, R0, jointValues)) {
            keep(time, i, p0, R0, starts_[s].data());
            ok = false;
        }
    }
    // Where the limbs that cannot hold a full pose left their end links turned.
    for (std::size_t i = 0; i < n; ++i) {
        const LimbIk& limb = limbs_[i];
        if (limb.holdsFullPose()) continue;
        Eigen::VectorXd& q = values_[i];
        for (int j = 0; j < limb.numJoints(); ++j) q[j] = jointValues[limb.jointId(j)];
        Vector3 p;
        limb.calcEndPose(p0, R0, q.data(), p, reached_[i]);
    }
    return ok;
}

boost::optional<PoseFailure> LimbSolver::failure() const
{
    if (!failed_) return boost::none;
    const LimbIk& limb = limbs_[static_cast<std::size_t>(failedLimb_)];
    PoseFailure f;
    f.time = failedTime_;
    f.limb = limb.name();
    f.cause = limb.explainFailure(failedWaistP_, failedWaistR_, failedTarget_.p, failedTarget_.R,
                                  failedStart_.data());
    if (f.cause.empty()) {
        f.cause = "the pose is reachable, but the numerical solve did not find it from its start "
                  "(a start on the other side of a singularity, e.g. a knee bent the other way?)";
    }
    return f;
}

}  // namespace vlm
