#pragma once
// Humanoids with legs of the shapes the field has, made from the sample humanoid
// (data/humanoid.urdf: six-joint legs, hip yaw, roll, pitch, knee, ankle pitch, roll) by
// editing its URDF text, so that its sample motions (data/motions) apply to them unchanged:
// - FiveJoints: no ankle roll (the ankle roll joints fixed): hip yaw, roll, pitch, knee, ankle
//   pitch. The leg holds the foot's position and two of its three orientation components.
// - CoupledHips: the hip yaw joints replaced by yaw-pitch joints about axes 45 deg between the
//   vertical and the lateral axis (left (0, 1, −1)/√2, right (0, 1, 1)/√2), driven by one
//   motor: the right one a <mimic> of the left (multiplier 1). Feet parallel to the waist keep
//   both at 0; a foot turned out needs the waist to turn.
// - FourBarKnee: each knee a four-bar linkage as a tree can model it: the knee joint turns a
//   short coupler (4 cm), a passive joint "<side>_shin" (±10 deg) turns the shank from the
//   coupler's end, and the linkage's other bar hangs from the thigh on a joint of its own,
//   "<side>_rocker" (the loop it would close is left open). Seven joints, redundant in pitch.
// Also, independently of the host's kinematics: link poses by forward kinematics written
// here (Eigen's angle-axis rotations along the path from the root), and the tilt of a sole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <Eigen/Geometry>
#include "host/Body.h"

namespace vlm::test {

enum class LegShape { FiveJoints, CoupledHips, FourBarKnee };

inline std::string readTextFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace legshapes {

// Replaces the first `from` at or after `at` by `to`; false when there is none.
inline bool replaceAfter(std::string& s, std::size_t at, const std::string& from, const std::string& to)
{
    const std::size_t i = s.find(from, at);
    if (i == std::string::npos) return false;
    s.replace(i, from.size(), to);
    return true;
}

}  // namespace legshapes

// The sample humanoid's URDF text with legs of `shape`; empty when the sample does not read as
// expected (a test then fails on it).
inline std::string legShapeUrdf(std::string urdf, LegShape shape)
{
    using legshapes::replaceAfter;
    bool ok = !urdf.empty();
    for (const char* side : {"l", "r"}) {
        const std::string s = side;
        const std::size_t hip = urdf.find("<joint name=\"" + s + "_hip_yaw\" type=\"revolute\">");
        const std::size_t ankleRoll = urdf.find("<joint name=\"" + s + "_ankle_roll\" type=\"revolute\">");
        const std::size_t knee = urdf.find("<joint name=\"" + s + "_knee\" type=\"revolute\">");
        if (hip == std::string::npos || ankleRoll == std::string::npos || knee == std::string::npos) return {};
        switch (shape) {
        case LegShape::FiveJoints:
            ok = ok && replaceAfter(urdf, ankleRoll, "type=\"revolute\"", "type=\"fixed\"");
            break;
        case LegShape::CoupledHips: {
            const std::string axis = s == "l" ? "0 0.7071067811865476 -0.7071067811865476"
                                              : "0 0.7071067811865476 0.7071067811865476";
            ok = ok && replaceAfter(urdf, hip, s + "_hip_yaw\"", s + "_hip_yaw_pitch\"") &&
                 replaceAfter(urdf, hip, "<axis xyz=\"0 0 1\"/>", "<axis xyz=\"" + axis + "\"/>");
            if (s == "r") {
                ok = ok && replaceAfter(urdf, hip, "</joint>",
                                        "  <mimic joint=\"l_hip_yaw_pitch\" multiplier=\"1\" offset=\"0\"/>\n  </joint>");
            }
            break;
        }
        case LegShape::FourBarKnee: {
            // Knee → coupler (4 cm) → passive shin joint → shank, the ankle 30 cm below the shin
            // joint (34 cm below the knee, as before).
            ok = ok && replaceAfter(urdf, knee, "<child link=\"" + s + "_shank\"/>", "<child link=\"" + s + "_coupler\"/>");
            const std::size_t end = urdf.find("</joint>", knee);
            if (end == std::string::npos) return {};
            urdf.insert(end + 8,
                        "\n  <link name=\"" + s + "_coupler\">\n    <inertial><origin xyz=\"0 0 -0.02\"/><mass value=\"0.2\"/>"
                        "<inertia ixx=\"0.0001\" ixy=\"0\" ixz=\"0\" iyy=\"0.0001\" iyz=\"0\" izz=\"0.0001\"/></inertial>\n  </link>\n"
                        "  <joint name=\"" + s + "_shin\" type=\"revolute\">\n    <parent link=\"" + s + "_coupler\"/>\n"
                        "    <child link=\"" + s + "_shank\"/>\n    <origin xyz=\"0 0 -0.04\" rpy=\"0 0 0\"/>\n"
                        "    <axis xyz=\"0 1 0\"/>\n    <limit lower=\"-0.174533\" upper=\"0.174533\" effort=\"1\" velocity=\"6\"/>\n"
                        "  </joint>\n"
                        "  <link name=\"" + s + "_rocker\">\n    <inertial><origin xyz=\"0 0 -0.15\"/><mass value=\"0.2\"/>"
                        "<inertia ixx=\"0.001\" ixy=\"0\" ixz=\"0\" iyy=\"0.001\" iyz=\"0\" izz=\"0.0001\"/></inertial>\n  </link>\n"
                        "  <joint name=\"" + s + "_rocker\" type=\"revolute\">\n    <parent link=\"" + s + "_thigh\"/>\n"
                        "    <child link=\"" + s + "_rocker\"/>\n    <origin xyz=\"-0.04 0 -0.30\" rpy=\"0 0 0\"/>\n"
                        "    <axis xyz=\"0 1 0\"/>\n    <limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"6\"/>\n"
                        "  </joint>");
            // The ankle below the shin joint: 30 cm.
            const std::size_t ankle = urdf.find("<joint name=\"" + s + "_ankle_pitch\"");
            ok = ok && ankle != std::string::npos &&
                 replaceAfter(urdf, ankle, "<origin xyz=\"0 0 -0.34\"", "<origin xyz=\"0 0 -0.30\"");
            break;
        }
        }
    }
    return ok ? urdf : std::string();
}

// The first key pose of a motion of the sample humanoid (angles in degrees): standing on both
// feet with the waist `waistX`, `waistZ` [m] over them, the right foot the base. Key poses
// after it follow as YAML list entries.
inline std::string standingStart(double waistX = 0.0, double waistZ = 0.78)
{
    char waist[96];
    std::snprintf(waist, sizeof waist, "    waist: {position: [%.10g, 0, %.10g]}\n", waistX, waistZ);
    return std::string("angleUnit: degree\nkeyPoses:\n  - time: 0.0\n") + waist +
           "    links:\n      l_foot: {position: [0, 0.08, 0.07]}\n      r_foot: {position: [0, -0.08, 0.07]}\n"
           "    base: r_foot\n";
}

// The world pose of link `linkIndex` of `body` with the root link at (p0, R0) and the joints
// at q (Body::joint order; a mimic joint takes multiplier·q_master + offset whatever q holds),
// by forward kinematics written here: along the path from the root, each link placed by its
// offset and its joint's angle-axis rotation or translation.
inline Eigen::Isometry3d linkPoseByHand(const Body& body, const Eigen::Vector3d& p0, const Eigen::Matrix3d& R0,
                                        const std::vector<double>& q, int linkIndex)
{
    std::vector<const Link*> path;
    for (const Link* l = body.link(linkIndex); l && l->parent; l = l->parent) path.push_back(l);
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.linear() = R0;
    T.translation() = p0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Link& l = **it;
        Eigen::Isometry3d step = Eigen::Isometry3d::Identity();
        step.translation() = l.offsetTranslation;
        step.linear() = l.offsetRotation;
        if (l.isMovable()) {
            double v = q[static_cast<std::size_t>(l.jointId)];
            if (l.mimicMaster) v = l.mimicMultiplier * q[static_cast<std::size_t>(l.mimicMaster->jointId)] + l.mimicOffset;
            const Eigen::Vector3d axis = l.jointAxis.normalized();
            if (l.jointType == JointType::Revolute) step.rotate(Eigen::AngleAxisd(v, axis));
            else step.translate(axis * v);
        }
        T = T * step;
    }
    return T;
}

// The angle [rad] between a link's z axis (its sole's normal) and the world's z axis, by its
// sine (exact near 0, where the arc cosine of the cosine loses half the digits).
inline double soleTiltOf(const Eigen::Matrix3d& attitude)
{
    const double s = std::hypot(attitude(0, 2), attitude(1, 2));
    return attitude(2, 2) >= 0.0 ? std::asin(std::min(s, 1.0)) : M_PI - std::asin(std::min(s, 1.0));
}

}  // namespace vlm::test
