#pragma once
// Fuzz cases of the dense-motion readers, shared by their libFuzzer targets (dense_fuzz,
// numpy_fuzz) and the regression test of the normal build, so that a finding replays the same
// way.
//
// runDenseCase: the input is the text of a dense CSV motion (format A or B, by its first line)
// for the sample humanoid (data/humanoid.urdf). runNumPyCase: the input is the bytes of a .npy
// or .npz file for it. Each is read; when the motion is read, its pose provider is set up and
// sought at every frame (up to 64), between frames and outside the motion. What must hold:
//   - a refusal leaves the motion untouched and gives one line that starts with the source name;
//   - a motion read has at least two frames, one entry per frame in every sequence, times
//     within 0 … kMaxMotionTime increasing by at least kMinFrameStep, root positions and
//     desired ZMPs within ±kMaxMotionLength, finite non-zero quaternions, joint values within
//     ±kMaxMotionLength and not far outside their limits (farOutsideLimits), contacts of 0 or 1;
//   - (CSV) the motion written again in format B reads back to the same values;
//   - every successful seek gives finite joint values, a finite root pose, a finite base link
//     pose and a finite desired ZMP where there is one;
//   - the body's joint values and root pose are bit for bit those from before.
// No size cap here: libFuzzer's -max_len bounds what it generates; the regressions replay whole.
//
// Units: SI (m, s, rad), world coordinates with z up.
#include <cmath>
#include <string>
#include <vector>
#include "fuzz/LoaderFuzzHarness.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/DenseChecks.h"
#include "host/trajectory/DenseMotion.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/NumPyMotion.h"

namespace vlm::fuzz {

// The humanoid's joint columns (the URDF's movable joints in document order), read once.
inline const JointOrder& fuzzHumanoidOrder()
{
    static const JointOrder order = [] {
        JointOrder o;
        std::string error;
        if (!loadUrdfJointOrder(std::string(VLM_DATA_DIR) + "/humanoid.urdf", *fuzzHumanoid().body, o, &error)) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        return o;
    }();
    return order;
}

inline bool withinLength(double v) { return std::isfinite(v) && std::abs(v) <= kMaxMotionLength; }

// The first property of a dense motion read that does not hold, or "".
inline std::string checkDense(const DenseMotion& m, const Body& body)
{
    const int n = m.numFrames();
    if (n < 2) return "fewer than two frames";
    if (m.numJoints() != body.numJoints() || m.jointValues.cols() != n || static_cast<int>(m.rootPositions.size()) != n ||
        static_cast<int>(m.rootQuaternions.size()) != n || (m.hasDesiredZmp && static_cast<int>(m.desiredZmp.size()) != n) ||
        m.contacts.size() != m.contactLinks.size() || m.extraValues.rows() != static_cast<int>(m.extraNames.size()) ||
        (!m.extraNames.empty() && m.extraValues.cols() != n)) {
        return "sequence sizes";
    }
    for (int f = 0; f < n; ++f) {
        const std::size_t sf = static_cast<std::size_t>(f);
        const std::string at = "frame " + std::to_string(f) + ": ";
        const double t = m.times[sf];
        if (!(t >= 0.0 && t <= kMaxMotionTime)) return at + "time " + std::to_string(t);
        if (f > 0 && !(t - m.times[sf - 1] >= kMinFrameStep)) return at + "time step";
        for (int i = 0; i < 3; ++i) {
            if (!withinLength(m.rootPositions[sf][i])) return at + "root position";
        }
        const Eigen::Vector4d& q = m.rootQuaternions[sf];
        if (!q.allFinite() || !(q.norm() > 1e-9) || !std::isfinite(q.norm())) return at + "root quaternion";
        if (m.hasDesiredZmp && !(withinLength(m.desiredZmp[sf].x()) && withinLength(m.desiredZmp[sf].y()))) {
            return at + "desired ZMP";
        }
        for (int j = 0; j < body.numJoints(); ++j) {
            const double v = m.jointValues(j, f);
            if (!withinLength(v) || farOutsideLimits(*body.joint(j), v)) return at + "joint " + body.joint(j)->jointName;
        }
        for (const auto& c : m.contacts) {
            if (static_cast<int>(c.size()) != n || (c[sf] != 0 && c[sf] != 1)) return at + "contact";
        }
        for (int e = 0; e < m.extraValues.rows(); ++e) {
            if (!std::isfinite(m.extraValues(e, f))) return at + "extra column";
        }
    }
    for (int l : m.contactLinks) {
        if (l < 0 || l >= body.numLinks()) return "contact link";
    }
    return "";
}

// The first property of the provider's successful seeks that does not hold, or "".
inline std::string checkProvider(DenseMotionProvider& provider, const DenseMotion& m, const Body& body)
{
    std::vector<double> times{provider.beginTime() - 1.0, provider.endTime() + 1.0};
    for (int f = 0; f < m.numFrames() && f < 64; ++f) {
        times.push_back(m.times[static_cast<std::size_t>(f)]);
        if (f + 1 < m.numFrames()) times.push_back(0.5 * (m.times[static_cast<std::size_t>(f)] + m.times[static_cast<std::size_t>(f) + 1]));
    }
    for (double t : times) {
        if (!provider.seek(t)) continue;
        const std::string at = "seek at " + std::to_string(t) + " s: ";
        if (provider.jointValues().size() != body.numJoints() || !provider.jointValues().allFinite()) return at + "joint values";
        if (!provider.rootPosition().allFinite() || !provider.rootAttitude().allFinite()) return at + "root pose";
        Vector3 p = Vector3::Zero();
        Matrix3 R = Matrix3::Identity();
        if (provider.baseLinkIndex() < 0 || provider.baseLinkIndex() >= body.numLinks()) return at + "base link";
        if (!provider.getBaseLinkPosition(p, R) || !p.allFinite() || !R.allFinite()) return at + "base link pose";
        if (const boost::optional<Vector3> zmp = provider.zmp()) {
            if (!zmp->allFinite()) return at + "desired ZMP";
        }
    }
    return "";
}

// Reads the input one way; checks the motion, its re-reading (CSV) and its provider.
template <typename Read>
std::string runReaderCase(const std::string& source, Read read, bool rereadCsv)
{
    const UrdfModel& model = fuzzHumanoid();
    const Body& body = *model.body;
    const BodyState before(body);
    DenseMotion m;
    std::string error;
    if (!read(m, error)) {
        if (m.numFrames() != 0 || !m.sourceName.empty()) return "a refused motion is not left untouched";
        if (!isOneLineFrom(error, source)) return "the refusal is not one line from the source: " + error;
        return BodyState(body) == before ? "" : "the body moved while a motion was refused";
    }
    if (const std::string f = checkDense(m, body); !f.empty()) return f;
    if (rereadCsv) {
        std::string text;
        if (!writeDenseMotion(stringSink(text), body, m)) return "the motion read cannot be written";
        DenseMotion again;
        if (!parseDenseMotion(text, source, body, fuzzHumanoidOrder(), again, &error)) {
            return "the motion written again does not read back: " + error;
        }
        if (again.times != m.times || again.rootPositions != m.rootPositions || again.rootQuaternions != m.rootQuaternions ||
            !(again.jointValues == m.jointValues) || again.contacts != m.contacts || again.desiredZmp != m.desiredZmp) {
            return "the motion written again reads back to other values";
        }
    }
    DenseMotionProvider provider;
    if (provider.init(model.body, m, model.soles(), &error)) {
        if (const std::string f = checkProvider(provider, m, body); !f.empty()) return f;
    } else if (!isOneLineFrom(error, source)) {
        return "the provider's refusal is not one line from the source: " + error;
    }
    return BodyState(body) == before ? "" : "the body moved while a motion was read";
}

inline std::string runDenseCase(const uint8_t* data, std::size_t size)
{
    const std::string source = "fuzz.csv";
    const std::string text(reinterpret_cast<const char*>(data), size);
    return runReaderCase(source, [&](DenseMotion& m, std::string& error) {
        return parseDenseMotion(text, source, *fuzzHumanoid().body, fuzzHumanoidOrder(), m, &error);
    }, !looksLikeNumPy(text.data(), text.size()));
}

inline std::string runNumPyCase(const uint8_t* data, std::size_t size)
{
    const std::string source = "fuzz.npz";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    return runReaderCase(source, [&](DenseMotion& m, std::string& error) {
        return parseNumPyMotion(bytes, source, *fuzzHumanoid().body, fuzzHumanoidOrder(), m, &error);
    }, false);
}

}  // namespace vlm::fuzz
