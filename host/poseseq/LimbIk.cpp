#include "host/poseseq/LimbIk.h"
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <limits>
#include <Eigen/Cholesky>
#include "host/EigenUtil.h"

namespace vlm {

namespace {

// Exact zeros and unit vectors are what a leg written by hand or read from a file holds;
// this tolerance only absorbs the rounding of an rpy of zero.
constexpr double kShapeTol = 1e-12;
// Reached: position error [m] and rotation error [rad] below this.
constexpr double kReachTol = 1e-10;

bool isUnit(const Vector3& v, int axis, double& sign)
{
    Vector3 e = Vector3::Zero();
    e[axis] = 1.0;
    if ((v - e).norm() < kShapeTol) { sign = 1.0; return true; }
    if ((v + e).norm() < kShapeTol) { sign = -1.0; return true; }
    return false;
}

Matrix3 rotX(double q)
{
    const double c = std::cos(q), s = std::sin(q);
    Matrix3 R;
    R << 1, 0, 0, 0, c, -s, 0, s, c;
    return R;
}

Matrix3 rotY(double q)
{
    const double c = std::cos(q), s = std::sin(q);
    Matrix3 R;
    R << c, 0, s, 0, 1, 0, -s, 0, c;
    return R;
}

Matrix3 rotZ(double q)
{
    const double c = std::cos(q), s = std::sin(q);
    Matrix3 R;
    R << c, -s, 0, s, c, 0, 0, 0, 1;
    return R;
}

}  // namespace

bool LimbIk::init(const Body& body, int baseLinkIndex, int endLinkIndex, Method method,
                  std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        elements_.clear();
        analytic_ = false;
        return false;
    };
    if (baseLinkIndex < 0 || baseLinkIndex >= body.numLinks() || endLinkIndex < 0 ||
        endLinkIndex >= body.numLinks()) {
        return fail("link index out of range");
    }
    const Link* base = body.link(baseLinkIndex);
    const Link* end = body.link(endLinkIndex);
    std::vector<const Link*> path; // end up to (not including) base
    for (const Link* l = end; l != base; l = l->parent) {
        if (!l) return fail("link \"" + end->name + "\" does not lie below link \"" + base->name + "\"");
        path.push_back(l);
    }
    std::reverse(path.begin(), path.end());

    elements_.clear();
    Vector3 pendingOffset = Vector3::Zero(); // fixed links since the last joint, merged
    Matrix3 pendingRotation = Matrix3::Identity();
    for (const Link* l : path) {
        // Fixed link f then link l: offset b_f + R_f·b_l, rotation R_f·R_l.
        const Vector3 offset = pendingOffset + pendingRotation * l->offsetTranslation;
        const Matrix3 rotation = pendingRotation * l->offsetRotation;
        if (l->isMovable()) {
            Element e;
            e.jointId = l->jointId;
            e.type = l->jointType;
            e.axis = l->jointAxis;
            e.offset = offset;
            e.offsetRotation = rotation;
            e.lower = l->jointLowerLimit;
            e.upper = l->jointUpperLimit;
            e.name = l->jointName;
            if (l->mimicMaster) {
                for (std::size_t k = 0; k < elements_.size(); ++k) {
                    if (elements_[k].jointId == l->mimicMaster->jointId) e.mimicOf = static_cast<int>(k);
                }
                // A master outside the chain (in another limb, say) is solved before this limb.
                if (e.mimicOf < 0) e.outsideMaster = l->mimicMaster->jointId;
                e.masterName = l->mimicMaster->jointName;
                e.mimicMultiplier = l->mimicMultiplier;
                e.mimicOffset = l->mimicOffset;
            }
            elements_.push_back(e);
            pendingOffset.setZero();
            pendingRotation.setIdentity();
        } else {
            pendingOffset = offset;
            pendingRotation = rotation;
        }
    }
    if (elements_.empty()) {
        return fail("no movable joint between link \"" + base->name + "\" and link \"" + end->name + "\"");
    }
    endOffset_ = pendingOffset;
    endRotation_ = pendingRotation;
    baseName_ = base->name;
    endName_ = end->name;

    // Links hanging from the limb above its last joint, on a movable joint, off the way down.
    looseLinks_.clear();
    std::size_t lastJointLink = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i]->isMovable()) lastJointLink = i;
    }
    for (std::size_t i = 0; i < lastJointLink; ++i) {
        for (const Link* c : path[i]->children) {
            if (c == path[i + 1]) continue;
            std::vector<const Link*> stack{c};
            bool moves = false;
            while (!stack.empty() && !moves) {
                const Link* l = stack.back();
                stack.pop_back();
                moves = l->isMovable();
                stack.insert(stack.end(), l->children.begin(), l->children.end());
            }
            if (moves) looseLinks_.push_back("\"" + c->name + "\" hangs from \"" + path[i]->name + "\"");
        }
    }

    const bool legShape = hasLegShape();
    if (method == Method::Analytic && !legShape) {
        return fail("the chain from \"" + base->name + "\" to \"" + end->name +
                    "\" is not a 6-joint leg with intersecting hip and ankle axes");
    }
    analytic_ = legShape && method != Method::Numerical;
    const int n = numJoints();
    jointPositions_.assign(n, Vector3::Zero());
    jointAxes_.assign(n, Vector3::Zero());
    jacobian_.setZero(6, n);
    step_.setZero(n);
    fullPose_ = legShape || hasFullRank();
    const LimbIk* self = this;
    reduced_.reserve(&self, 1, false);
    start_.assign(static_cast<std::size_t>(n), 0.0);
    retry_.assign(static_cast<std::size_t>(n), 0.0);
    return true;
}

bool LimbIk::withinLimits(const double* q) const
{
    for (int i = 0; i < numJoints(); ++i) {
        const Element& e = elements_[static_cast<std::size_t>(i)];
        if (!(q[i] >= e.lower - 1e-12 && q[i] <= e.upper + 1e-12)) return false;
    }
    return true;
}

bool LimbIk::hasFullRank() const
{
    // The Jacobian of the free joints (a mimic's column joined to its master's, a joint held
    // by an outside master left out) at a few configurations spread over the joints' ranges:
    // a chain of full rank at any of them holds a full pose near its usual poses.
    const int n = numJoints();
    std::vector<double> q(static_cast<std::size_t>(n));
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, n);
    int best = 0;
    for (int c = 0; c < 3 && best < 6; ++c) {
        for (int i = 0; i < n; ++i) {
            const Element& e = elements_[static_cast<std::size_t>(i)];
            const bool bounded = e.lower > -1e100 && e.upper < 1e100;
            const double mid = bounded ? 0.5 * (e.lower + e.upper) : 0.0;
            const double span = bounded ? 0.25 * (e.upper - e.lower) : 0.5;
            q[static_cast<std::size_t>(i)] = mid + span * std::sin(1.7 * i + 2.1 * c + 0.4);
        }
        applyMimics(q.data());
        Vector3 p = Vector3::Zero();
        Matrix3 R = Matrix3::Identity();
        std::vector<Vector3> origins(static_cast<std::size_t>(n)), axes(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const Element& e = elements_[static_cast<std::size_t>(i)];
            p += R * e.offset;
            R = R * e.offsetRotation;
            origins[static_cast<std::size_t>(i)] = p;
            axes[static_cast<std::size_t>(i)] = R * e.axis;
            if (e.type == JointType::Revolute) R = R * rotFromAxisAngle(e.axis, q[static_cast<std::size_t>(i)]);
            else p += axes[static_cast<std::size_t>(i)] * q[static_cast<std::size_t>(i)];
        }
        p += R * endOffset_;
        J.setZero();
        for (int i = 0; i < n; ++i) {
            const Element& e = elements_[static_cast<std::size_t>(i)];
            if (e.outsideMaster >= 0) continue;
            const int column = e.mimicOf >= 0 ? e.mimicOf : i;
            const double m = e.mimicOf >= 0 ? e.mimicMultiplier : 1.0;
            const Vector3& a = axes[static_cast<std::size_t>(i)];
            if (e.type == JointType::Revolute) {
                J.col(column).head<3>() += m * a.cross(p - origins[static_cast<std::size_t>(i)]);
                J.col(column).tail<3>() += m * a;
            } else {
                J.col(column).head<3>() += m * a;
            }
        }
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(J);
        const auto& s = svd.singularValues();
        int rank = 0;
        for (int i = 0; i < s.size(); ++i) rank += s[i] > 1e-6 * std::max(1.0, s[0]) ? 1 : 0;
        best = std::max(best, rank);
    }
    return best >= 6;
}

void LimbIk::followOutsideMasters(const double* bodyJointValues, double* q) const
{
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element& e = elements_[i];
        if (e.outsideMaster >= 0) q[i] = e.mimicMultiplier * bodyJointValues[e.outsideMaster] + e.mimicOffset;
    }
}

LimbIk LimbIk::uncoupled() const
{
    LimbIk limb = *this;
    for (Element& e : limb.elements_) e.outsideMaster = -1;
    limb.fullPose_ = limb.analytic_ || limb.hasFullRank();
    const LimbIk* self = &limb;
    limb.reduced_.reserve(&self, 1, false);
    return limb;
}

void LimbIk::applyMimics(double* q) const
{
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element& e = elements_[i];
        if (e.mimicOf >= 0) q[i] = e.mimicMultiplier * q[e.mimicOf] + e.mimicOffset;
    }
}

bool LimbIk::hasLegShape()
{
    if (elements_.size() != 6) return false;
    for (const Element& e : elements_) {
        if (e.isFollower()) return false; // the closed form takes six independent joints
    }
    static const int axes[6] = {2, 0, 1, 1, 1, 0}; // z, x, y, y, y, x
    for (int i = 0; i < 6; ++i) {
        const Element& e = elements_[i];
        if (e.type != JointType::Revolute) return false;
        if (!(e.offsetRotation - Matrix3::Identity()).isZero(kShapeTol)) return false;
        if (!isUnit(e.axis, axes[i], sign_[i])) return false;
    }
    // Hip roll and pitch at the hip yaw's origin, ankle roll at the ankle pitch's origin.
    if (!elements_[1].offset.isZero(kShapeTol) || !elements_[2].offset.isZero(kShapeTol) ||
        !elements_[5].offset.isZero(kShapeTol)) {
        return false;
    }
    // Straight thigh and shank, pointing down.
    const Vector3& t = elements_[3].offset;
    const Vector3& s = elements_[4].offset;
    if (std::abs(t.x()) > kShapeTol || std::abs(t.y()) > kShapeTol || !(t.z() < 0.0)) return false;
    if (std::abs(s.x()) > kShapeTol || std::abs(s.y()) > kShapeTol || !(s.z() < 0.0)) return false;
    thigh_ = -t.z();
    shank_ = -s.z();
    return true;
}

void LimbIk::calcEndPose(const Vector3& p0, const Matrix3& R0, const double* q, Vector3& p,
                         Matrix3& R) const
{
    p = p0;
    R = R0;
    for (const Element& e : elements_) {
        p += R * e.offset;
        R = R * e.offsetRotation;
        if (e.type == JointType::Revolute) {
            R = R * rotFromAxisAngle(e.axis, *q);
        } else if (e.type == JointType::Prismatic) {
            p += R * (e.axis * *q);
        }
        ++q;
    }
    p += R * endOffset_;
    R = R * endRotation_;
}

bool LimbIk::solve(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R,
                   double* q)
{
    if (elements_.empty()) return false;
    if (!p0.allFinite() || !R0.allFinite() || !p.allFinite() || !R.allFinite()) {
        for (int i = 0; i < numJoints(); ++i) {
            if (!std::isfinite(q[i])) q[i] = 0.0;
        }
        return false;
    }
    bool reached;
    if (analytic_) {
        reached = solveAnalytic(p0, R0, p, R, q);
    } else if (fullPose_) {
        for (int i = 0; i < numJoints(); ++i) start_[static_cast<std::size_t>(i)] = q[i];
        reached = solveNumerical(p0, R0, p, R, q);
        if (!reached || !withinLimits(q)) {
            // Once more holding each joint that reaches a limit there while the others make up
            // for it (a chain of more joints than the pose needs has poses within its limits
            // that the unlimited solve passes by); taken when it holds the full pose.
            for (int i = 0; i < numJoints(); ++i) retry_[static_cast<std::size_t>(i)] = start_[static_cast<std::size_t>(i)];
            ChainSolver::Limb limb;
            limb.ik = this;
            limb.q = retry_.data();
            limb.p = p;
            limb.R = R;
            Matrix3 waist = R0;
            if (reduced_.solve(&limb, 1, p0, waist, ChainSolver::Turn::None, maxIterations) &&
                reduced_.worstAngle() < kReachTol) {
                for (int i = 0; i < numJoints(); ++i) q[i] = retry_[static_cast<std::size_t>(i)];
                reached = true;
            }
        }
    } else {
        ChainSolver::Limb limb;
        limb.ik = this;
        limb.q = q;
        limb.p = p;
        limb.R = R;
        Matrix3 waist = R0;
        reached = reduced_.solve(&limb, 1, p0, waist, ChainSolver::Turn::None, maxIterations);
    }
    const bool inside = clampToLimits(q);
    applyMimics(q);
    // A mimic joint's own limits bound its master too.
    bool mimicsInside = true;
    for (int i = 0; i < numJoints(); ++i) {
        const Element& e = elements_[i];
        if (e.isFollower() && (q[i] < e.lower - 1e-12 || q[i] > e.upper + 1e-12)) mimicsInside = false;
    }
    return reached && inside && mimicsInside;
}

namespace {

std::string formatAngleOrLength(JointType type, double v)
{
    char buf[64];
    if (type == JointType::Revolute) std::snprintf(buf, sizeof buf, "%.1f deg", v * 180.0 / M_PI);
    else std::snprintf(buf, sizeof buf, "%.1f mm", v * 1000.0);
    return buf;
}

}  // namespace

std::string LimbIk::limitReason(const std::vector<double>& values) const
{
    // The joint furthest beyond its limits (a whole turn away counts as the same angle).
    int worst = -1;
    double worstBeyond = 0.0, worstNeed = 0.0;
    for (int i = 0; i < numJoints(); ++i) {
        const Element& e = elements_[static_cast<std::size_t>(i)];
        double v = values[static_cast<std::size_t>(i)];
        if (e.type == JointType::Revolute) {
            for (const double turn : {0.0, 2.0 * M_PI, -2.0 * M_PI}) {
                if (v + turn >= e.lower && v + turn <= e.upper) v += turn;
            }
        }
        const double beyond = std::max(e.lower - v, v - e.upper);
        if (beyond > worstBeyond) {
            worst = i;
            worstBeyond = beyond;
            worstNeed = v;
        }
    }
    if (worst < 0) return std::string();
    const Element& e = elements_[static_cast<std::size_t>(worst)];
    const double limit = worstNeed < e.lower ? e.lower : e.upper;
    const std::string beyond = " where its limit is " + formatAngleOrLength(e.type, limit) + " (" +
                               formatAngleOrLength(e.type, worstBeyond) + " beyond)";
    if (e.isFollower()) {
        return "joint \"" + e.name + "\", which follows joint \"" + e.masterName + "\", is held at " +
               formatAngleOrLength(e.type, worstNeed) + beyond;
    }
    return "joint \"" + e.name + "\" would need " + formatAngleOrLength(e.type, worstNeed) + beyond;
}

std::string LimbIk::looseLinkNote() const
{
    if (looseLinks_.empty()) return std::string();
    std::string links;
    for (const std::string& l : looseLinks_) links += (links.empty() ? "" : " and ") + l;
    return "; note: link " + links + " on a joint of its own, off the way to \"" + endName_ +
           "\": if it closes a loop with the limb (a four-bar knee), the model leaves that loop open and "
           "the limb is solved as an open chain (a <mimic> on a passive joint couples it to the joint "
           "that drives it)";
}

std::string LimbIk::explainFailure(const Vector3& p0, const Matrix3& R0, const Vector3& p,
                                   const Matrix3& R, const double* q) const
{
    if (elements_.empty()) return "the limb has no joints";
    if (!p0.allFinite() || !R0.allFinite() || !p.allFinite() || !R.allFinite()) {
        return "the target pose is not finite";
    }
    // The same limb without joint limits: what the pose would need.
    LimbIk free = *this;
    for (Element& e : free.elements_) e.lower = -1e300, e.upper = 1e300;
    // From the start given, else from the middle of the joints' ranges (which bends a knee the
    // way it can bend, off the singularity of a straight leg).
    std::vector<double> middle(q, q + numJoints());
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element& e = elements_[i];
        const bool bounded = e.lower > -1e100 && e.upper < 1e100;
        if (e.outsideMaster < 0) middle[i] = bounded ? 0.5 * (e.lower + e.upper) : 0.0;
    }
    std::vector<double> values(q, q + numJoints());
    bool freeReaches = free.solve(p0, R0, p, R, values.data());
    if (!freeReaches) {
        values = middle;
        freeReaches = free.solve(p0, R0, p, R, values.data());
    }
    if (freeReaches) {
        const std::string reason = limitReason(values);
        if (reason.empty()) return reason;
        return reason + hintFor(p0, R0, p, R, q) + looseLinkNote();
    }

    // A joint held at its master's value (the other leg's) that keeps the link from its pose.
    bool coupled = false;
    for (const Element& e : elements_) coupled = coupled || e.outsideMaster >= 0;
    if (coupled) {
        LimbIk loose = free.uncoupled();
        values.assign(q, q + numJoints());
        if (loose.solve(p0, R0, p, R, values.data())) {
            std::string which;
            for (std::size_t i = 0; i < elements_.size(); ++i) {
                const Element& e = elements_[i];
                if (e.outsideMaster < 0) continue;
                which += (which.empty() ? "" : ", ") + ("joint \"" + e.name + "\" follows joint \"" +
                                                        e.masterName + "\" at " + formatAngleOrLength(e.type, q[i]) +
                                                        " where the pose needs " +
                                                        formatAngleOrLength(e.type, values[i]));
            }
            return "the coupling holds the link back: " + which +
                   " (the limbs coupled by one motor cannot take these two poses at once)" + looseLinkNote();
        }
    }

    // Out of reach even without limits: too far, too near, or an orientation the limb
    // cannot take. The limb reaches at most the sum of its segments from its first joint.
    const Vector3 first = p0 + R0 * elements_[0].offset;
    double reach = endOffset_.norm();
    for (std::size_t i = 1; i < elements_.size(); ++i) reach += elements_[i].offset.norm();
    for (const Element& e : elements_) {
        if (e.type == JointType::Prismatic) reach += std::max(std::abs(e.lower), std::abs(e.upper));
    }
    if (analytic_) reach = thigh_ + shank_ + endOffset_.norm();
    const double distance = (p - first).norm();
    char buf[256];
    std::string reason;
    if (distance > reach) {
        // Beyond by less than a tenth of a millimetre: in micrometres, so that it reads as more than 0.
        const double beyond = 1000.0 * (distance - reach);
        std::snprintf(buf, sizeof buf,
                      beyond >= 0.1 ? "the target lies %.1f mm beyond the limb's reach (%.1f mm from its first "
                                      "joint, reach %.1f mm): is the waist too high, or the link too low?"
                                    : "the target lies %.4f mm beyond the limb's reach (%.1f mm from its first "
                                      "joint, reach %.1f mm): is the waist too high, or the link too low?",
                      beyond, 1000.0 * distance, 1000.0 * reach);
        reason = buf;
    } else if (!fullPose_) {
        reason = "the limb cannot bring the link to this position (it holds a position and the "
                 "closest orientation, and this position is too close to its first joint or off "
                 "the ways its joints can move the link)";
    } else {
        reason = "the limb cannot take this pose of the link (a position too close to its first "
                 "joint, or an orientation it cannot turn to)";
    }
    return reason + hintFor(p0, R0, p, R, q) + looseLinkNote();
}

std::string LimbIk::hintFor(const Vector3& p0, const Matrix3& R0, const Vector3& p, const Matrix3& R,
                            const double* q) const
{
    // Common mistakes: a link frame turned over, a root link facing the other way. Each is a
    // hint only when the limb, limits and all, reaches the pose with the mistake undone.
    LimbIk limb = *this;
    std::vector<double> values;
    auto reaches = [&](const Matrix3& baseR, const Matrix3& target) {
        values.assign(q, q + numJoints());
        return limb.solve(p0, baseR, p, target, values.data());
    };
    // A limb that holds the closest orientation reaches a turned-over pose as it does any.
    if (fullPose_ && (reaches(R0, R * rotX(M_PI)) || reaches(R0, R * rotY(M_PI)))) {
        return "; hint: turned over, the link's pose is reachable: does the link's z axis point "
               "down, or is its rpy off by 180 deg?";
    }
    if (reaches(R0 * rotZ(M_PI), R)) {
        return "; hint: with the waist turned about z by 180 deg the pose is reachable: does the "
               "root link face -x?";
    }
    return std::string();
}

bool LimbIk::clampToLimits(double* q) const
{
    bool inside = true;
    for (int i = 0; i < numJoints(); ++i) {
        const Element& e = elements_[i];
        if (e.outsideMaster >= 0) continue; // held at its master's value; checked by solve()
        double v = q[i];
        if (e.type == JointType::Revolute && (v < e.lower || v > e.upper)) {
            // The same rotation a whole turn away may lie inside the limits.
            if (v + 2.0 * M_PI >= e.lower && v + 2.0 * M_PI <= e.upper) v += 2.0 * M_PI;
            else if (v - 2.0 * M_PI >= e.lower && v - 2.0 * M_PI <= e.upper) v -= 2.0 * M_PI;
        }
        if (v < e.lower) { v = e.lower; inside = false; }
        if (v > e.upper) { v = e.upper; inside = false; }
        q[i] = v;
    }
    return inside;
}

// The leg solved in closed form, all axes taken positive (z, x, y, y, y, x) and turned into
// the joints' own signs at the end.
//   ankle frame:  R6 = R·R_endᵀ, p6 = p − R6·b_end (the end link's fixed offset removed)
//   hip point:    ph = p0 + R0·b_hip
//   r = R6ᵀ·(ph − p6), the hip seen from the ankle in ankle coordinates, |r| = C.
// Knee from the triangle thigh A, shank B, C: C² = A² + B² + 2AB·cos q_knee. Ankle roll
// and pitch turn the ankle frame so that r lies in the leg's plane at the angle the knee
// leaves; the hip's three angles then come out of R_hip = R0ᵀ·R6·Rx(−roll)·Ry(−pitch − knee)
// = Rz(yaw)·Rx(roll)·Ry(pitch).
bool LimbIk::solveAnalytic(const Vector3& p0, const Matrix3& R0, const Vector3& p,
                           const Matrix3& R, double* q) const
{
    const double A = thigh_, B = shank_;
    const Matrix3 R6 = R * endRotation_.transpose();
    const Vector3 p6 = p - R6 * endOffset_;
    const Vector3 ph = p0 + R0 * elements_[0].offset;
    const Vector3 r = R6.transpose() * (ph - p6);
    const double C = r.norm();

    bool reached = true;
    double c = (C * C - A * A - B * B) / (2.0 * A * B);
    if (c > 1.0) { c = 1.0; reached = false; }   // too far: stretched leg pointing at the hip
    if (c < -1.0) { c = -1.0; reached = false; } // too near: folded leg
    const double knee = std::acos(c);

    double ankleRoll = std::atan2(r.y(), r.z());
    if (ankleRoll > M_PI / 2) ankleRoll -= M_PI;
    else if (ankleRoll < -M_PI / 2) ankleRoll += M_PI;
    // Angle at the ankle between the shank and the ankle-to-hip line (law of sines).
    const double sinAlpha = C > 1e-12 ? std::clamp(A * std::sin(M_PI - knee) / C, -1.0, 1.0) : 0.0;
    const double anklePitch =
        -std::atan2(r.x(), std::copysign(std::hypot(r.y(), r.z()), r.z())) - std::asin(sinAlpha);

    const Matrix3 Rh = R0.transpose() * R6 * rotX(-ankleRoll) * rotY(-anklePitch - knee);
    const double hipYaw = std::atan2(-Rh(0, 1), Rh(1, 1));
    const double hipRoll =
        std::atan2(Rh(2, 1), -Rh(0, 1) * std::sin(hipYaw) + Rh(1, 1) * std::cos(hipYaw));
    const double hipPitch = std::atan2(-Rh(2, 0), Rh(2, 2));

    const double angles[6] = {hipYaw, hipRoll, hipPitch, knee, anklePitch, ankleRoll};
    for (int i = 0; i < 6; ++i) q[i] = sign_[i] * angles[i];
    return reached;
}

// Levenberg–Marquardt: Δq = Jᵀ·(J·Jᵀ + λ·I)⁻¹·e with the world-frame Jacobian J of the end
// link (rows: linear, angular), e = (p − p_end, ω(R·R_endᵀ)), and λ = ½|e|² + 1e-9, which
// damps hard far from the target or near a singularity and vanishes at a reachable target,
// where the steps become Gauss–Newton steps and converge quadratically.
bool LimbIk::solveNumerical(const Vector3& p0, const Matrix3& R0, const Vector3& p,
                            const Matrix3& R, double* q)
{
    const int n = numJoints();
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(q[i])) q[i] = 0.0;
    }
    Eigen::Map<Eigen::VectorXd> qv(q, n);
    double previousError = std::numeric_limits<double>::infinity();
    for (int iteration = 0;; ++iteration) {
        applyMimics(q);
        // Chain pass: joint origins and axes in world coordinates, then the end link.
        Vector3 pe = p0;
        Matrix3 Re = R0;
        for (int i = 0; i < n; ++i) {
            const Element& e = elements_[i];
            pe += Re * e.offset;
            Re = Re * e.offsetRotation;
            jointPositions_[i] = pe;
            jointAxes_[i] = Re * e.axis;
            if (e.type == JointType::Revolute) {
                Re = Re * rotFromAxisAngle(e.axis, q[i]);
            } else if (e.type == JointType::Prismatic) {
                pe += jointAxes_[i] * q[i];
            }
        }
        pe += Re * endOffset_;
        Re = Re * endRotation_;

        Eigen::Matrix<double, 6, 1> err;
        err.head<3>() = p - pe;
        err.tail<3>() = omegaFromRot(R * Re.transpose());
        const bool reached = err.head<3>().norm() < kReachTol && err.tail<3>().norm() < kReachTol;
        // Once reached, go on while the error still shrinks, down to rounding level.
        const double error = err.norm();
        if (reached && (error < 1e-14 || error >= previousError)) return true;
        if (iteration >= maxIterations) return reached;
        previousError = error;

        for (int i = 0; i < n; ++i) {
            if (elements_[i].type == JointType::Revolute) {
                jacobian_.col(i).head<3>() = jointAxes_[i].cross(pe - jointPositions_[i]);
                jacobian_.col(i).tail<3>() = jointAxes_[i];
            } else {
                jacobian_.col(i).head<3>() = jointAxes_[i];
                jacobian_.col(i).tail<3>().setZero();
            }
        }
        // A mimic joint moves with its master: its column joins the master's, times the
        // multiplier, and it takes no step of its own.
        for (int i = 0; i < n; ++i) {
            const Element& e = elements_[i];
            if (e.outsideMaster >= 0) jacobian_.col(i).setZero(); // held at its master's value
            if (e.mimicOf < 0) continue;
            jacobian_.col(e.mimicOf) += e.mimicMultiplier * jacobian_.col(i);
            jacobian_.col(i).setZero();
        }
        Eigen::Matrix<double, 6, 6> A;
        A.noalias() = jacobian_ * jacobian_.transpose();
        A.diagonal().array() += 0.5 * err.squaredNorm() + 1e-9;
        const Eigen::Matrix<double, 6, 1> y = A.llt().solve(err);
        step_.noalias() = jacobian_.transpose() * y;
        qv += step_;
    }
}

}  // namespace vlm
