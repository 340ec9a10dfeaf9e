#include "apps/common/MotionCsv.h"
#include <cstdio>
#include <string>
#include <QIODevice>
#include "host/EigenUtil.h"

namespace vlm::apps {

namespace {

// Appends a number with 10 significant digits (sub-micrometre for lengths of metres).
void appendNumber(std::string& line, double v)
{
    char buf[32];
    if (v == 0.0) v = 0.0; // no "-0" in the file
    const int n = std::snprintf(buf, sizeof buf, "%.10g", v);
    line.push_back(',');
    line.append(buf, static_cast<std::size_t>(n));
}

// A name as one CSV field: quoted when it holds a comma, a quote or a line break.
std::string field(const std::string& name)
{
    if (name.find_first_of(",\"\r\n") == std::string::npos) return name;
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

bool writeMotionCsv(QIODevice& device, const Body& body, const BodyMotion& motion, int fromFrame,
                    int toFrame)
{
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    if (fromFrame < 0 || toFrame >= motion.numFrames() || motion.numLinks() < 1) return false;
    std::string line = "time";
    for (int j = 0; j < nJ; ++j) line += "," + field(body.joint(j)->jointName);
    line += ",root_x,root_y,root_z,root_roll,root_pitch,root_yaw,zmp_x,zmp_y,zmp_z\n";
    if (device.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())) {
        return false;
    }
    const Vector3SeqPtr zmp = motion.relativeZmpSeq();
    const double dt = 1.0 / motion.frameRate();
    for (int f = fromFrame; f <= toFrame; ++f) {
        line.clear(); // keeps its capacity: no allocation per row after the first
        char buf[32];
        line.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.10g", f * dt)));
        for (int j = 0; j < nJ; ++j) appendNumber(line, motion.jointValueSeq().at(f, j));
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        for (int i = 0; i < 3; ++i) appendNumber(line, T.translation()[i]);
        const Vector3 rpy = rpyFromRot(T.linear());
        for (int i = 0; i < 3; ++i) appendNumber(line, rpy[i]);
        const Vector3 z = zmp && f < zmp->numFrames() ? (*zmp)[f] : Vector3::Zero();
        for (int i = 0; i < 3; ++i) appendNumber(line, z[i]);
        line.push_back('\n');
        if (device.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size())) {
            return false;
        }
    }
    return true;
}

}  // namespace vlm::apps
