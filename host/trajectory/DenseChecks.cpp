#include "host/trajectory/DenseChecks.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <Eigen/Geometry>
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/CsvText.h"

namespace vlm {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreeSlack = 0.1;   // [rad] an angle × π/180 may lie this far beyond its limits
constexpr double kFarRevolute = 1.0;   // [rad] least distance beyond a limit that is "far"
constexpr double kFarPrismatic = 0.1;  // [m]
constexpr double kTippedOver = 60.0;   // [deg] the root's z axis from the world's, as read
constexpr double kUpright = 20.0;      // [deg] ... in the other order
constexpr int kFirstFrames = 10;       // frames the quaternion's order is told from
constexpr double kRootJump = 0.25;     // [m] a root step between two frames that no motion makes

std::string num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

// A bound of the rule as a message shows it (as the key-pose reader shows its bounds).
std::string bound(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string degrees(double d)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.0f°", d);
    return b;
}

std::string unitOf(const Link& j) { return j.jointType == JointType::Prismatic ? "m" : "rad"; }

std::string limitsOf(const Link& j)
{
    return "[" + num(j.jointLowerLimit) + ", " + num(j.jointUpperLimit) + "] " + unitOf(j);
}

bool hasLimits(const Link& j) { return j.jointLowerLimit > -1e299 && j.jointUpperLimit < 1e299; }

bool withinWidened(const Link& j, double v, double slack)
{
    return v >= j.jointLowerLimit - slack && v <= j.jointUpperLimit + slack;
}

double tiltDegrees(const Eigen::Vector4d& xyzw)
{
    const Eigen::Quaterniond q(xyzw[3], xyzw[0], xyzw[1], xyzw[2]);
    const double z = q.normalized().toRotationMatrix()(2, 2);
    return std::acos(std::clamp(z, -1.0, 1.0)) * 180.0 / kPi;
}

// An axis as a message shows it: "x", "-y", or its coordinates.
std::string axisText(const Vector3& a)
{
    static const char* const names[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(std::abs(a[i]) - 1.0) < 0.02) return std::string(a[i] < 0 ? "-" : "") + names[i];
    }
    return "(" + num(a.x()) + ", " + num(a.y()) + ", " + num(a.z()) + ")";
}

std::string orderText(QuaternionOrder o) { return o == QuaternionOrder::Xyzw ? "x, y, z, w" : "w, x, y, z"; }

// The order the file's four quaternion fields were read in.
QuaternionOrder sourceOrder(const DenseMotion& m)
{
    return m.origin.quaternion[3].column >= 0 && m.origin.quaternion[3].column < m.origin.quaternion[0].column
               ? QuaternionOrder::Wxyz
               : QuaternionOrder::Xyzw;
}

// The quaternion (x, y, z, w) that the same four fields give in the other order.
Eigen::Vector4d otherOrder(const Eigen::Vector4d& q, QuaternionOrder read)
{
    // Read as x, y, z, w, fields (a, b, c, d) are w, x, y, z = a, b, c, d in the other order.
    if (read == QuaternionOrder::Xyzw) return Eigen::Vector4d(q[1], q[2], q[3], q[0]);
    return Eigen::Vector4d(q[3], q[0], q[1], q[2]);
}

std::string quaternionFix(const DenseMotion& m, QuaternionOrder other)
{
    const std::string option = other == QuaternionOrder::Wxyz ? "wxyz" : "xyzw";
    switch (m.format) {
    case DenseFormat::Headerless:
    case DenseFormat::NumPy: return "give --quaternion " + option;
    case DenseFormat::Named:
        return "the columns hold " + orderText(other) + ": name them root_q" +
               (other == QuaternionOrder::Wxyz ? "w, root_qx, root_qy, root_qz" : "x, root_qy, root_qz, root_qw") +
               " in that order";
    case DenseFormat::Arrays: break;
    }
    return "reorder the quaternion's array to " + orderText(sourceOrder(m));
}

bool checkQuaternionOrder(const DenseMotion& m, std::string* error, const std::string* text)
{
    if (m.origin.quaternionOrderGiven || m.numFrames() == 0) return true;
    const QuaternionOrder read = sourceOrder(m);
    const int n = std::min(m.numFrames(), kFirstFrames);
    double given = 180.0, other = 0.0;
    for (int f = 0; f < n; ++f) {
        const Eigen::Vector4d& q = m.rootQuaternions[static_cast<std::size_t>(f)];
        given = std::min(given, tiltDegrees(q));
        other = std::max(other, tiltDegrees(otherOrder(q, read)));
    }
    if (!(given > kTippedOver && other < kUpright)) return true;
    const QuaternionOrder swapped = read == QuaternionOrder::Xyzw ? QuaternionOrder::Wxyz : QuaternionOrder::Xyzw;
    const Eigen::Vector4d q = m.rootQuaternions[0];
    const Eigen::Vector4d o = otherOrder(q, read);
    const Eigen::Quaterniond qa = Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized();
    const Eigen::Quaterniond qb = Eigen::Quaterniond(o[3], o[0], o[1], o[2]).normalized();
    const Eigen::AngleAxisd turn(qa * qb.inverse());
    if (error) {
        *error = m.where(0, m.origin.quaternion[read == QuaternionOrder::Xyzw ? 0 : 3], text) +
                 ": the root quaternion looks like " + orderText(swapped) + " read as " + orderText(read) +
                 ": so read, the robot is tipped over (" + degrees(given) + " from upright, turned " +
                 degrees(turn.angle() * 180.0 / kPi) + " about " + axisText(turn.axis()) +
                 ") in its first frames, and upright (" + degrees(other) + ") the other way; " + quaternionFix(m, swapped);
    }
    return false;
}

struct Far {
    int joint = -1, frame = -1;
    double value = 0.0;
};

// Whether the joint columns of a motion in the robot's order fit the limits of the joints
// `shift` columns along (joint column c holds joint columns[c − shift]): the number of
// columns that fit in every frame, of those that have such a joint.
int fittingColumns(const DenseMotion& m, const Body& body, const JointOrder& order, int shift, int& compared)
{
    const int nC = static_cast<int>(order.columns.size());
    int fit = 0;
    compared = 0;
    for (int c = 0; c < nC; ++c) {
        const int k = c - shift;
        if (k < 0 || k >= nC) continue;
        const Link& meant = *body.joint(order.columns[static_cast<std::size_t>(k)]);
        if (!hasLimits(meant)) continue;
        ++compared;
        const int j = order.columns[static_cast<std::size_t>(c)];
        bool all = true;
        for (int f = 0; f < m.numFrames() && all; ++f) all = withinWidened(meant, m.jointValues(j, f), kDegreeSlack);
        fit += all;
    }
    return fit;
}

bool positionalJoints(const DenseMotion& m)
{
    return m.format == DenseFormat::Headerless || (m.format == DenseFormat::NumPy && m.numpy.keys.jointNames.empty());
}

std::string robotOrder(const Body& body, const JointOrder& order)
{
    std::string s;
    for (std::size_t i = 0; i < order.columns.size(); ++i) s += (i ? ", " : "") + body.joint(order.columns[i])->jointName;
    return s;
}

std::string jointOrderHint(const DenseMotion& m, const Body& body)
{
    if (!positionalJoints(m)) return {};
    // The robot's order as the file's columns hold it.
    std::vector<std::pair<int, int>> byColumn; // (column, joint)
    for (int j = 0; j < m.numJoints() && j < static_cast<int>(m.origin.joints.size()); ++j) {
        const int c = m.origin.joints[static_cast<std::size_t>(j)].column;
        if (c >= 0) byColumn.emplace_back(c, j);
    }
    std::sort(byColumn.begin(), byColumn.end());
    JointOrder order;
    for (const auto& [c, j] : byColumn) order.columns.push_back(j);
    int compared = 0;
    const int fitAsRead = fittingColumns(m, body, order, 0, compared);
    // A shift that alone makes every column fit is named, as a possibility.
    int fits = 0, shift = 0;
    for (int sh : {1, -1, 2, -2}) {
        int n = 0;
        const int fit = fittingColumns(m, body, order, sh, n);
        if (n > 0 && fit == n && fit > fitAsRead) {
            ++fits;
            shift = sh;
        }
    }
    std::string shifted;
    if (fits == 1) {
        const int a = std::abs(shift);
        shifted = " Read " + std::to_string(a) + " column" + (a > 1 ? "s" : "") + " to the " + (shift > 0 ? "left" : "right") +
                  ", every joint would lie within its limits (" + (shift > 0 ? "a column too many" : "a column missing") +
                  " before the joints?).";
    }
    std::vector<Far> beyond;
    for (const auto& [c, j] : byColumn) {
        const Link& joint = *body.joint(j);
        for (int f = 0; f < m.numFrames(); ++f) {
            if (!withinWidened(joint, m.jointValues(j, f), 0.01)) {
                beyond.push_back({j, f, m.jointValues(j, f)});
                break;
            }
        }
    }
    if (beyond.empty()) return {};
    std::string list;
    for (std::size_t i = 0; i < beyond.size() && i < 3; ++i) {
        const Far& x = beyond[i];
        list += (i ? "; " : "") + body.joint(x.joint)->jointName + " " + num(x.value) + " outside " +
                limitsOf(*body.joint(x.joint)) + " (" + m.where(x.frame, m.origin.joints[static_cast<std::size_t>(x.joint)]) + ")";
    }
    if (beyond.size() > 3) list += "; and " + std::to_string(beyond.size() - 3) + " more";
    return "; as the columns are read, " + std::to_string(beyond.size()) + " joint" + (beyond.size() > 1 ? "s go" : " goes") +
           " beyond " + (beyond.size() > 1 ? "their" : "its") + " limits: " + list +
           ": are the joint columns in the robot's order?" + shifted + " The robot's order: " + robotOrder(body, order);
}

bool checkJointLimits(const DenseMotion& m, const Body& body, std::string* error,
                      const std::string* text)
{
    const int nJ = m.numJoints();
    std::vector<char> read(static_cast<std::size_t>(nJ), 0);
    for (int j = 0; j < nJ && j < static_cast<int>(m.origin.joints.size()); ++j) {
        read[static_cast<std::size_t>(j)] = m.origin.joints[static_cast<std::size_t>(j)].column >= 0;
    }
    // The first far value of each joint, in joint order.
    std::vector<Far> far;
    for (int j = 0; j < nJ; ++j) {
        if (!read[static_cast<std::size_t>(j)]) continue;
        const Link& joint = *body.joint(j);
        for (int f = 0; f < m.numFrames(); ++f) {
            if (farOutsideLimits(joint, m.jointValues(j, f))) {
                far.push_back({j, f, m.jointValues(j, f)});
                break;
            }
        }
    }
    if (far.empty()) return true;
    if (!error) return false;
    auto at = [&](const Far& x) { return m.where(x.frame, m.origin.joints[static_cast<std::size_t>(x.joint)], text); };
    auto farText = [&](const Far& x) {
        const Link& j = *body.joint(x.joint);
        return "joint " + csv::quoted(j.jointName) + " is " + num(x.value) + ", far outside its limits " + limitsOf(j);
    };
    // Degrees: angles beyond a turn and several joints beyond their limits as read, and every
    // angle within its limits once converted.
    bool inDegrees = false;
    for (const Far& x : far) inDegrees = inDegrees || body.joint(x.joint)->jointType == JointType::Revolute;
    double largest = 0.0;
    int beyond = 0;
    for (int j = 0; j < nJ && inDegrees; ++j) {
        const Link& joint = *body.joint(j);
        if (!read[static_cast<std::size_t>(j)] || joint.jointType != JointType::Revolute || !hasLimits(joint)) continue;
        bool out = false;
        for (int f = 0; f < m.numFrames(); ++f) {
            const double v = m.jointValues(j, f);
            largest = std::max(largest, std::abs(v));
            out = out || !withinWidened(joint, v, 0.01);
        }
        beyond += out;
    }
    inDegrees = inDegrees && largest > 2.0 * kPi && beyond >= 3;
    for (int j = 0; j < nJ && inDegrees; ++j) {
        const Link& joint = *body.joint(j);
        if (!read[static_cast<std::size_t>(j)]) continue;
        const bool revolute = joint.jointType == JointType::Revolute;
        for (int f = 0; f < m.numFrames() && inDegrees; ++f) {
            const double v = m.jointValues(j, f);
            inDegrees = revolute ? withinWidened(joint, v * kPi / 180.0, kDegreeSlack) : !farOutsideLimits(joint, v);
        }
    }
    if (inDegrees) {
        *error = at(far.front()) + ": " + farText(far.front()) +
                 ", and every joint angle of the motion lies within its limits in degrees: the angles look like "
                 "degrees; convert them to radians (× π/180)";
        return false;
    }
    *error = at(far.front()) + ": " + farText(far.front()) + " (more than the limits' span beyond them)" +
             jointOrderHint(m, body);
    return false;
}

std::string valueName(const char* part, int i)
{
    static const char* const xyz[3] = {"x", "y", "z"};
    static const char* const q[4] = {"qx", "qy", "qz", "qw"};
    if (std::string(part) == "root") return std::string("root ") + xyz[i];
    if (std::string(part) == "quaternion") return std::string("root ") + q[i];
    return std::string("desired ZMP ") + xyz[i];
}

}  // namespace

std::string denseValueFault(DenseValue kind, double v)
{
    if (!std::isfinite(v)) return std::string("is not finite (") + (std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf") + ")";
    switch (kind) {
    case DenseValue::Time:
        if (v < 0.0) return "s is negative (times start at 0 or later)";
        if (v > kMaxMotionTime) return "s is beyond " + bound(kMaxMotionTime) + " s, longer than any motion";
        return {};
    case DenseValue::Length:
        if (std::abs(v) > kMaxMotionLength) return "m is beyond " + bound(kMaxMotionLength) + " m, outside any robot's range";
        return {};
    case DenseValue::Joint:
        if (std::abs(v) > kMaxMotionLength) {
            return "is beyond " + bound(kMaxMotionLength) + " (rad or m), outside any joint's range";
        }
        return {};
    case DenseValue::Quaternion:
        if (std::abs(v) > kMaxMotionLength) return "is beyond " + bound(kMaxMotionLength) + ", far from a unit quaternion's";
        return {};
    case DenseValue::Number: return {};
    }
    return {};
}

bool farOutsideLimits(const Link& joint, double v)
{
    if (!hasLimits(joint)) return false;
    const double span = joint.jointUpperLimit - joint.jointLowerLimit;
    const double least = joint.jointType == JointType::Prismatic ? kFarPrismatic : kFarRevolute;
    return !withinWidened(joint, v, std::max(span, least));
}

bool checkDenseMotion(const DenseMotion& m, const Body& body, std::string* error,
                      const std::string* text)
{
    return checkQuaternionOrder(m, error, text) && checkJointLimits(m, body, error, text);
}

bool validateDenseMotion(const DenseMotion& m, const Body& body, std::string* error)
{
    const std::string file = m.sourceName.empty() ? std::string("arrays") : m.sourceName;
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const int nF = m.numFrames();
    const int nJ = body.numJoints();
    if (m.numJoints() != nJ || m.jointValues.cols() != nF || static_cast<int>(m.rootPositions.size()) != nF ||
        static_cast<int>(m.rootQuaternions.size()) != nF || (m.hasDesiredZmp && static_cast<int>(m.desiredZmp.size()) != nF) ||
        m.contacts.size() != m.contactLinks.size()) {
        return fail(file + ": the arrays do not have one row per frame and one joint column per joint of the model");
    }
    for (const auto& c : m.contacts) {
        if (static_cast<int>(c.size()) != nF) return fail(file + ": the contacts do not have one row per frame");
    }
    if (nF < 2) return fail(file + ": a dense motion needs at least two frames");
    auto bad = [&](int f, const DenseColumn& c, const std::string& name, double v, const std::string& fault) {
        return fail(m.where(f, c) + ": " + name + " " + (std::isfinite(v) ? bound(v) + " " : std::string()) + fault);
    };
    for (int f = 0; f < nF; ++f) {
        const std::size_t sf = static_cast<std::size_t>(f);
        const double t = m.times[sf];
        if (const std::string why = denseValueFault(DenseValue::Time, t); !why.empty()) {
            return bad(f, m.origin.time, "time", t, why);
        }
        if (f > 0 && !(t - m.times[sf - 1] >= kMinFrameStep)) {
            return bad(f, m.origin.time, "time", t,
                       "s is not at least " + bound(kMinFrameStep) + " s after the frame before's (times must increase)");
        }
        for (int i = 0; i < 3; ++i) {
            const double v = m.rootPositions[sf][i];
            if (const std::string why = denseValueFault(DenseValue::Length, v); !why.empty()) {
                return bad(f, m.origin.root[i], valueName("root", i), v, why);
            }
        }
        const Eigen::Vector4d& q = m.rootQuaternions[sf];
        for (int i = 0; i < 4; ++i) {
            if (const std::string why = denseValueFault(DenseValue::Quaternion, q[i]); !why.empty()) {
                return bad(f, m.origin.quaternion[i], valueName("quaternion", i), q[i], why);
            }
        }
        if (!(q.norm() > 1e-9)) return fail(m.where(f, m.origin.quaternion[0]) + ": the root quaternion is zero");
        for (int j = 0; j < nJ; ++j) {
            const double v = m.jointValues(j, f);
            if (const std::string why = denseValueFault(DenseValue::Joint, v); !why.empty()) {
                const DenseColumn c = j < static_cast<int>(m.origin.joints.size()) ? m.origin.joints[static_cast<std::size_t>(j)] : DenseColumn();
                return bad(f, c, "joint " + csv::quoted(body.joint(j)->jointName), v, why);
            }
        }
        if (m.hasDesiredZmp) {
            for (int i = 0; i < 2; ++i) {
                const double v = m.desiredZmp[sf][i];
                if (const std::string why = denseValueFault(DenseValue::Length, v); !why.empty()) {
                    return bad(f, m.origin.zmp[i], valueName("zmp", i), v, why);
                }
            }
        }
    }
    return checkDenseMotion(m, body, error);
}

namespace {

double median(std::vector<double>& v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The frames a difference over `window` seconds spans at the motion's mean rate.
int framesOver(const DenseMotion& m, double window, double& rate)
{
    const int n = m.numFrames();
    const double span = n > 1 ? m.times.back() - m.times.front() : 0.0;
    rate = span > 0.0 ? (n - 1) / span : 0.0;
    return std::max(1, static_cast<int>(std::lround(window * rate)));
}

std::string frameRateHint(const DenseMotion& m, const std::vector<std::vector<Vector3>>& soles, double floor,
                          const ContactOptions& contacts, int first, int last)
{
    const int n = m.numFrames();
    // A root that jumps from one frame to the next: a seam or a cut, whatever the rate.
    double jump = 0.0;
    int at = -1;
    for (int f = std::max(0, first - 1); f + 1 < n && f <= last; ++f) {
        const double d = (m.rootPositions[static_cast<std::size_t>(f) + 1] - m.rootPositions[static_cast<std::size_t>(f)]).norm();
        if (d > jump) {
            jump = d;
            at = f;
        }
    }
    if (jump > kRootJump) {
        const std::string line = m.where(at + 1);
        return "; the root jumps " + num(jump) + " m between frames " + std::to_string(at) + " and " +
               std::to_string(at + 1) + (line != m.sourceName ? " (" + line + ")" : std::string()) +
               ": a seam or a cut in the recording?";
    }
    if (m.origin.frameRateFromFile || soles.empty()) return {};
    double rate = 0.0;
    const int k = framesOver(m, contacts.speedWindow, rate);
    if (k >= n) return {};
    // Per frame of the span, the slowest foot near the floor.
    std::vector<double> slowest;
    for (int f = std::max(0, first - k / 2); f + k < n && f <= last; ++f) {
        double s = 1e300;
        for (const auto& sole : soles) {
            const Vector3& a = sole[static_cast<std::size_t>(f)];
            const Vector3& b = sole[static_cast<std::size_t>(f + k)];
            if (std::min(a.z(), b.z()) - floor > contacts.heightThreshold) continue;
            s = std::min(s, (b - a).norm() / (m.times[static_cast<std::size_t>(f + k)] - m.times[static_cast<std::size_t>(f)]));
        }
        if (s < 1e300) slowest.push_back(s);
    }
    if (slowest.size() < 2) return {};
    const double typical = median(slowest);
    if (!(typical > contacts.speedThreshold)) return {};
    return std::string(last - first + 1 < n ? "; in those frames the feet never rest" : "; the feet never rest") +
           ": near the floor the slowest moves " + num(typical) + " m/s (the median), above the " +
           "contact speed of " + num(contacts.speedThreshold) + " m/s, at " + num(rate) + " frames/s (" +
           (m.origin.frameRateGiven ? "--fps" : "the default; the file gives no rate") +
           "): is the frame rate right?";
}

// The mean cosine between the root's horizontal velocity and its x axis, over the frames
// where it moves (faster than 0.05 m/s); 0 where it hardly moves.
double headingAgreement(const DenseMotion& m, bool otherOrder_)
{
    double rate = 0.0;
    const int k = framesOver(m, 0.1, rate);
    const QuaternionOrder read = sourceOrder(m);
    double sum = 0.0;
    int count = 0;
    for (int f = 0; f + k < m.numFrames(); ++f) {
        const std::size_t a = static_cast<std::size_t>(f), b = static_cast<std::size_t>(f + k);
        Eigen::Vector2d v = (m.rootPositions[b] - m.rootPositions[a]).head<2>() / (m.times[b] - m.times[a]);
        if (!(v.norm() > 0.05)) continue;
        const Eigen::Vector4d q = otherOrder_ ? otherOrder(m.rootQuaternions[a], read) : m.rootQuaternions[a];
        const Vector3 x = Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix().col(0);
        const Eigen::Vector2d h = x.head<2>();
        if (!(h.norm() > 0.5)) continue;
        sum += v.normalized().dot(h.normalized());
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

std::string headingHint(const DenseMotion& m)
{
    if (m.origin.quaternionOrderGiven || m.numFrames() < 3) return {};
    if (!(headingAgreement(m, false) < -0.7 && headingAgreement(m, true) > 0.7)) return {};
    const QuaternionOrder read = sourceOrder(m);
    const QuaternionOrder swapped = read == QuaternionOrder::Xyzw ? QuaternionOrder::Wxyz : QuaternionOrder::Xyzw;
    return "; as its quaternion is read (" + orderText(read) + "), the root moves backwards, against its x axis, and "
           "forwards read as " + orderText(swapped) + ": is the quaternion's order right? (" + quaternionFix(m, swapped) + ")";
}

}  // namespace

std::string contactFailureHint(const DenseMotion& m, const Body& body, const std::vector<std::vector<Vector3>>& soles,
                               double floor, const ContactOptions& contacts, int firstFrame, int lastFrame)
{
    return headingHint(m) + jointOrderHint(m, body) + frameRateHint(m, soles, floor, contacts, firstFrame, lastFrame);
}

}  // namespace vlm
