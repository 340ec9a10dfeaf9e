#include "host/poseseq/ChainSolver.h"
#include <algorithm>
#include <cmath>
#include "host/EigenUtil.h"
#include "host/poseseq/LimbIk.h"

namespace vlm {

namespace {

// Reached: position error [m] below this (as LimbIk's methods).
constexpr double kReachTol = 1e-10;
// Converged: a step [rad or m] below this once every position is reached.
constexpr double kStepTol = 1e-12;
// No step turns a joint or the waist by more than this [rad] (or moves a joint by more [m]):
// far from the target the linearisation means little.
constexpr double kMaxStep = 0.3;
// Singular values below this (relative to the largest, and at least absolute) leave their
// direction to the next level.
constexpr double kRankTol = 1e-8;
// Damping of the orientation and waist levels: weak directions (singular values near its
// square root, 1e-3) move slowly instead of far; it moves no fixed point.
constexpr double kLevelDamping = 1e-6;

Matrix3 skew(const Vector3& v)
{
    Matrix3 S;
    S << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return S;
}

}  // namespace

void ChainSolver::reserve(const LimbIk* const* limbs, int n, bool turnWaist)
{
    numLimbs_ = n;
    turnWaist_ = turnWaist;
    firstElement_.assign(static_cast<std::size_t>(n), 0);
    numElements_ = 0;
    numVariables_ = turnWaist ? 3 : 0;
    for (int i = 0; i < n; ++i) {
        firstElement_[static_cast<std::size_t>(i)] = numElements_;
        numElements_ += limbs[i]->numJoints();
        for (const LimbIk::Element& e : limbs[i]->elements_) numVariables_ += e.isFollower() ? 0 : 1;
    }
    const std::size_t nE = static_cast<std::size_t>(numElements_);
    variable_.assign(nE, -1);
    master_.assign(nE, -1);
    variableElement_.assign(static_cast<std::size_t>(numVariables_), -1);
    locked_.assign(static_cast<std::size_t>(numVariables_), 0);
    jointPositions_.assign(nE, Vector3::Zero());
    jointAxes_.assign(nE, Vector3::Zero());
    endPositions_.assign(static_cast<std::size_t>(n), Vector3::Zero());
    endAttitudes_.assign(static_cast<std::size_t>(n), Matrix3::Identity());
    // Level 2 holds the orientations and, weighed, the waist's turn (zero rows otherwise).
    const int m = numVariables_, rows = 3 * n, waistRows = turnWaist ? 3 : 0;
    J1_.setZero(rows, m);
    J2_.setZero(rows + waistRows, m);
    J3_.setZero(waistRows, m);
    P_.setZero(m, m);
    e1_.setZero(rows);
    e2_.setZero(rows + waistRows);
    e3_.setZero(waistRows);
    dq_.setZero(m);
    const int levelRows[3] = {rows, rows + waistRows, waistRows};
    for (int k = 0; k < 3; ++k) {
        Level& level = levels_[k];
        level.B.setZero(levelRows[k], m);
        level.r.setZero(levelRows[k]);
        level.svd = Eigen::JacobiSVD<Eigen::MatrixXd>(levelRows[k], m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    }
}

void ChainSolver::stepLevel(const Eigen::MatrixXd& J, const Eigen::VectorXd& e, double damping, bool last,
                            Level& level)
{
    // Within the null space P of the levels above: B = J·P, the damped least-squares step
    // z = B⁺(e − J·dq) (which lies in that null space), and P less the directions B takes.
    level.B.noalias() = J * P_;
    level.r = e;
    level.r.noalias() -= J * dq_;
    level.svd.compute(level.B);
    const auto& s = level.svd.singularValues();
    const double tol = kRankTol * std::max(1.0, s.size() > 0 ? s[0] : 0.0);
    const auto& U = level.svd.matrixU();
    const auto& V = level.svd.matrixV();
    for (int i = 0; i < s.size(); ++i) {
        if (!(s[i] > tol)) continue;
        const double w = s[i] / (s[i] * s[i] + damping);
        dq_.noalias() += (w * U.col(i).dot(level.r)) * V.col(i);
        if (!last) P_.noalias() -= V.col(i) * V.col(i).transpose();
    }
}

bool ChainSolver::solve(Limb* limbs, int n, const Vector3& p0, Matrix3& R0, Turn turn, int maxIterations)
{
    worstLimb_ = -1;
    worstDistance_ = 0.0;
    worstAngle_ = 0.0;
    const bool turnWaist = turn != Turn::None;
    if (n != numLimbs_ || (turnWaist && !turnWaist_)) return false;
    // A pose that is not finite is out of reach: no step is taken towards it.
    bool finite = p0.allFinite() && R0.allFinite();
    for (int i = 0; i < n; ++i) finite = finite && (!limbs[i].active || (limbs[i].p.allFinite() && limbs[i].R.allFinite()));
    if (!finite) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < limbs[i].ik->numJoints(); ++j) {
                if (!std::isfinite(limbs[i].q[j])) limbs[i].q[j] = 0.0;
            }
        }
        return false;
    }
    // The variables: the waist's rotation (3), then every joint that follows none. A joint
    // follows the variable of its master: in its own chain, or another active limb's joint.
    int v = turnWaist_ ? 3 : 0;
    for (int i = 0; i < n; ++i) {
        const LimbIk& limb = *limbs[i].ik;
        const int k0 = firstElement_[static_cast<std::size_t>(i)];
        for (int j = 0; j < limb.numJoints(); ++j) {
            const LimbIk::Element& e = limb.elements_[static_cast<std::size_t>(j)];
            const std::size_t k = static_cast<std::size_t>(k0 + j);
            variable_[k] = -1;
            master_[k] = -1;
            if (!e.isFollower()) {
                variable_[k] = v;
                variableElement_[static_cast<std::size_t>(v)] = k0 + j;
                locked_[static_cast<std::size_t>(v)] = 0;
                ++v;
            } else if (e.mimicOf >= 0) {
                master_[k] = k0 + e.mimicOf;
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const LimbIk& limb = *limbs[i].ik;
        for (int j = 0; j < limb.numJoints(); ++j) {
            const LimbIk::Element& e = limb.elements_[static_cast<std::size_t>(j)];
            if (e.outsideMaster < 0 || !limbs[i].active) continue;
            for (int i2 = 0; i2 < n; ++i2) {
                if (i2 == i || !limbs[i2].active) continue;
                const LimbIk& other = *limbs[i2].ik;
                for (int j2 = 0; j2 < other.numJoints(); ++j2) {
                    const LimbIk::Element& m = other.elements_[static_cast<std::size_t>(j2)];
                    if (m.jointId == e.outsideMaster && !m.isFollower()) {
                        master_[static_cast<std::size_t>(firstElement_[static_cast<std::size_t>(i)] + j)] =
                            firstElement_[static_cast<std::size_t>(i2)] + j2;
                    }
                }
            }
        }
    }
    auto value = [&](int k) -> double& {
        // Flat element k's joint value, in its limb's array.
        int i = n - 1;
        while (firstElement_[static_cast<std::size_t>(i)] > k) --i;
        return limbs[i].q[k - firstElement_[static_cast<std::size_t>(i)]];
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < limbs[i].ik->numJoints(); ++j) {
            if (!std::isfinite(limbs[i].q[j])) limbs[i].q[j] = 0.0;
        }
    }

    const Matrix3 startWaist = R0;
    const int rows = 3 * n;
    double previousStep = std::numeric_limits<double>::infinity();
    int slowSteps = 0;
    bool reached = false;
    for (int iteration = 0;; ++iteration) {
        // Couplings, then the chains from the waist: joint origins and axes, end links.
        for (int k = 0; k < numElements_; ++k) {
            const int m = master_[static_cast<std::size_t>(k)];
            if (m < 0) continue;
            int i = n - 1;
            while (firstElement_[static_cast<std::size_t>(i)] > k) --i;
            const LimbIk::Element& e =
                limbs[i].ik->elements_[static_cast<std::size_t>(k - firstElement_[static_cast<std::size_t>(i)])];
            value(k) = e.mimicMultiplier * value(m) + e.mimicOffset;
        }
        J1_.setZero();
        J2_.setZero();
        e1_.setZero();
        e2_.setZero();
        reached = true;
        worstLimb_ = -1;
        worstDistance_ = 0.0;
        worstAngle_ = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!limbs[i].active) continue;
            const LimbIk& limb = *limbs[i].ik;
            const int k0 = firstElement_[static_cast<std::size_t>(i)];
            Vector3 pe = p0;
            Matrix3 Re = R0;
            for (int j = 0; j < limb.numJoints(); ++j) {
                const LimbIk::Element& e = limb.elements_[static_cast<std::size_t>(j)];
                const std::size_t k = static_cast<std::size_t>(k0 + j);
                pe += Re * e.offset;
                Re = Re * e.offsetRotation;
                jointPositions_[k] = pe;
                jointAxes_[k] = Re * e.axis;
                if (e.type == JointType::Revolute) {
                    Re = Re * rotFromAxisAngle(e.axis, limbs[i].q[j]);
                } else if (e.type == JointType::Prismatic) {
                    pe += jointAxes_[k] * limbs[i].q[j];
                }
            }
            pe += Re * limb.endOffset_;
            Re = Re * limb.endRotation_;
            endPositions_[static_cast<std::size_t>(i)] = pe;
            endAttitudes_[static_cast<std::size_t>(i)] = Re;
            e1_.segment<3>(3 * i) = limbs[i].p - pe;
            e2_.segment<3>(3 * i) = omegaFromRot(limbs[i].R * Re.transpose());
            worstAngle_ = std::max(worstAngle_, e2_.segment<3>(3 * i).norm());
            const double d = e1_.segment<3>(3 * i).norm();
            if (!(d < kReachTol)) reached = false;
            if (worstLimb_ < 0 || d > worstDistance_) {
                worstLimb_ = i;
                worstDistance_ = d;
            }
            // Columns: a joint's own, or its master's times the multiplier.
            for (int j = 0; j < limb.numJoints(); ++j) {
                const std::size_t k = static_cast<std::size_t>(k0 + j);
                const LimbIk::Element& e = limb.elements_[static_cast<std::size_t>(j)];
                int column = variable_[k];
                double scale = 1.0;
                if (column < 0 && master_[k] >= 0) {
                    column = variable_[static_cast<std::size_t>(master_[k])];
                    scale = e.mimicMultiplier;
                }
                if (column < 0 || locked_[static_cast<std::size_t>(column)]) continue;
                const Vector3& a = jointAxes_[k];
                if (e.type == JointType::Revolute) {
                    J1_.block<3, 1>(3 * i, column) += scale * a.cross(pe - jointPositions_[k]);
                    J2_.block<3, 1>(3 * i, column) += scale * a;
                } else {
                    J1_.block<3, 1>(3 * i, column) += scale * a;
                }
            }
            // The waist turning by δ (world) moves the end link by δ × (pe − p0) and turns it by δ.
            if (turnWaist) {
                J1_.block<3, 3>(3 * i, 0) = -skew(pe - p0);
                J2_.block<3, 3>(3 * i, 0).setIdentity();
            }
        }
        if (turnWaist_) {
            // The turn so far, weighed in level 2 or least in level 3 (the other's rows zero).
            J2_.bottomRows<3>().setZero();
            e2_.tail<3>().setZero();
            J3_.setZero();
            e3_.setZero();
            if (turn == Turn::Weighed) {
                J2_.block<3, 3>(rows, 0) = kTurnWeight * Matrix3::Identity();
                e2_.tail<3>() = -kTurnWeight * omegaFromRot(R0 * startWaist.transpose());
            } else if (turn == Turn::Least) {
                J3_.block<3, 3>(0, 0).setIdentity();
                e3_ = -omegaFromRot(R0 * startWaist.transpose());
            }
        }

        const bool converged = reached && (previousStep < kStepTol || slowSteps >= 3);
        if (converged || iteration >= maxIterations) break;

        // The step, level by level.
        dq_.setZero();
        P_.setIdentity();
        for (int c = 0; c < numVariables_; ++c) {
            if (locked_[static_cast<std::size_t>(c)] || (c < 3 && turnWaist_ && !turnWaist)) P_(c, c) = 0.0;
        }
        stepLevel(J1_, e1_, 0.5 * e1_.squaredNorm() + 1e-9, false, levels_[0]);
        stepLevel(J2_, e2_, kLevelDamping, turn != Turn::Least, levels_[1]);
        if (turn == Turn::Least) stepLevel(J3_, e3_, kLevelDamping, true, levels_[2]);
        const double largest = dq_.cwiseAbs().maxCoeff();
        if (largest > kMaxStep) dq_ *= kMaxStep / largest;
        const double stepNorm = dq_.norm();
        slowSteps = reached && stepNorm > 0.5 * previousStep ? slowSteps + 1 : 0;
        previousStep = stepNorm;

        if (turnWaist) {
            const Vector3 d = dq_.head<3>();
            const double angle = d.norm();
            if (angle > 0.0) R0 = rotFromAxisAngle(d / angle, angle) * R0;
        }
        for (int c = turnWaist_ ? 3 : 0; c < numVariables_; ++c) {
            if (locked_[static_cast<std::size_t>(c)]) continue;
            const int k = variableElement_[static_cast<std::size_t>(c)];
            int i = n - 1;
            while (firstElement_[static_cast<std::size_t>(i)] > k) --i;
            const LimbIk::Element& e =
                limbs[i].ik->elements_[static_cast<std::size_t>(k - firstElement_[static_cast<std::size_t>(i)])];
            double& q = value(k);
            q += dq_[c];
            if (q < e.lower || q > e.upper) {
                q = std::clamp(q, e.lower, e.upper);
                locked_[static_cast<std::size_t>(c)] = 1;
            }
        }
    }
    // Coupled joints within their own limits.
    bool inside = true;
    for (int i = 0; i < n; ++i) {
        if (!limbs[i].active) continue;
        const LimbIk& limb = *limbs[i].ik;
        for (int j = 0; j < limb.numJoints(); ++j) {
            const LimbIk::Element& e = limb.elements_[static_cast<std::size_t>(j)];
            const double q = limbs[i].q[j];
            if (e.isFollower() && (q < e.lower - 1e-12 || q > e.upper + 1e-12)) inside = false;
        }
    }
    return reached && inside;
}

}  // namespace vlm
