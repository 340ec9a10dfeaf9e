#pragma once
// The same robot written as an MJCF model, for tests that read a robot both ways: every link
// a body at its joint's offset (position and quaternion w x y z), its joint at the body's
// origin with the link's axis and limits, its mass properties as an explicit <inertial>
// (fullinertia about the CM), its box collision shapes as massless box geoms. The root gets a
// free joint. Numbers in 17 significant digits; mimic joints are not written. Header only.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include "host/Body.h"
#include "host/io/LinkGeometry.h"

namespace vlm::test {

inline std::string mjcfNumbers(std::initializer_list<double> values)
{
    std::string out;
    char buf[32];
    for (double v : values) {
        std::snprintf(buf, sizeof buf, "%.17g", v);
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

inline std::string mjcfQuat(const Matrix3& R)
{
    const Eigen::Quaterniond q(R);
    return mjcfNumbers({q.w(), q.x(), q.y(), q.z()});
}

inline void writeMjcfBody(const Link& l, const std::vector<LinkBox>& boxes, const std::string& indent,
                          std::string& out)
{
    const Vector3& b = l.offsetTranslation;
    out += indent + "<body name=\"" + l.name + "\"";
    if (l.parent) {
        out += " pos=\"" + mjcfNumbers({b.x(), b.y(), b.z()}) + "\" quat=\"" + mjcfQuat(l.offsetRotation) + "\"";
    }
    out += ">\n";
    if (!l.parent) {
        out += indent + "  <freejoint/>\n";
    } else if (l.isMovable()) {
        const Vector3& a = l.jointAxis;
        out += indent + "  <joint name=\"" + l.jointName + "\" type=\"" +
               (l.jointType == JointType::Prismatic ? "slide" : "hinge") + "\" axis=\"" +
               mjcfNumbers({a.x(), a.y(), a.z()}) + "\"";
        if (l.jointLowerLimit > -1e300 || l.jointUpperLimit < 1e300) {
            out += " range=\"" + mjcfNumbers({l.jointLowerLimit, l.jointUpperLimit}) + "\"";
        }
        out += "/>\n";
    }
    if (l.mass > 0.0) {
        const Matrix3& I = l.inertia;
        out += indent + "  <inertial pos=\"" + mjcfNumbers({l.localCm.x(), l.localCm.y(), l.localCm.z()}) +
               "\" mass=\"" + mjcfNumbers({l.mass}) + "\" fullinertia=\"" +
               mjcfNumbers({I(0, 0), I(1, 1), I(2, 2), I(0, 1), I(0, 2), I(1, 2)}) + "\"/>\n";
    }
    for (const LinkBox& box : boxes) {
        if (box.linkIndex != l.index) continue;
        const Vector3 h = box.size / 2.0;
        out += indent + "  <geom type=\"box\" size=\"" + mjcfNumbers({h.x(), h.y(), h.z()}) + "\" pos=\"" +
               mjcfNumbers({box.center.x(), box.center.y(), box.center.z()}) + "\" quat=\"" +
               mjcfQuat(box.rotation) + "\" mass=\"0\"/>\n";
    }
    for (const Link* c : l.children) writeMjcfBody(*c, boxes, indent + "  ", out);
    out += indent + "</body>\n";
}

// The model of `body` (in link order, as built) with the box shapes `boxes`.
inline std::string mjcfOf(const Body& body, const std::vector<LinkBox>& boxes)
{
    std::string out = "<mujoco model=\"" + body.name() + "\">\n  <compiler angle=\"radian\" autolimits=\"true\"/>\n"
                      "  <worldbody>\n";
    writeMjcfBody(*body.rootLink(), boxes, "    ", out);
    out += "  </worldbody>\n</mujoco>\n";
    return out;
}

}  // namespace vlm::test
