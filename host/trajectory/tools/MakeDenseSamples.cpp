// Makes the dense sample motions of data/motions from the key-pose walk, the way retargeted
// recordings look: sampled densely, with every foot sliding while it should stand still and
// with noise on the root pose and the joints.
//
//   velmora-make-dense-samples DATA_DIR [OUT_DIR]
//
// reads DATA_DIR/humanoid.urdf and DATA_DIR/motions/walk.yaml and writes to OUT_DIR (default
// DATA_DIR/motions):
//   walk-dense.csv       format B (named columns), 50 frames/s, no contact columns;
//   walk-retargeted.csv  format A (headerless, quaternion x, y, z, w), 30 frames/s.
// Both come from the same generator with a fixed seed, so the files are reproducible.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <Eigen/Geometry>
#include "host/EigenUtil.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/ContactPhases.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"

namespace {

using namespace vlm;

// How far a foot slides in one contact phase [m], and the noise of a recording.
constexpr double slideLength = 0.012;
constexpr double rootNoise = 0.0003;     // [m] standard deviation per coordinate
constexpr double rotationNoise = 0.001;  // [rad] per axis
constexpr double jointNoise = 0.001;     // [rad]
constexpr double digits = 1e6;           // values written to 6 decimals, as recordings often are

double smoothStep(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * u * (10.0 + u * (-15.0 + 6.0 * u));
}

double rounded(double v) { return std::round(v * digits) / digits; }

// The walk at `rate` frames/s with slides and noise, as a dense motion.
DenseMotion makeRecording(const UrdfModel& model, KeyPoseProvider& provider, const KeyPoseContacts& contacts,
                          double rate, unsigned seed)
{
    const Body& body = *model.body;
    const int nF = static_cast<int>(std::lround(provider.endTime() * rate)) + 1;
    const int nH = static_cast<int>(contacts.links().size());
    std::vector<double> times;
    for (int f = 0; f < nF; ++f) times.push_back(f / rate);
    // Contact phases of each held link on this frame grid, and a slide direction per phase.
    std::vector<std::vector<ContactPhase>> phases(static_cast<std::size_t>(nH));
    for (int h = 0; h < nH; ++h) {
        std::vector<char> flags;
        for (double t : times) flags.push_back(contacts.isContact(h, t) ? 1 : 0);
        phases[static_cast<std::size_t>(h)] = contactPhases(flags);
    }
    auto slideOffset = [&](int h, double t) -> Vector3 {
        const auto& ph = phases[static_cast<std::size_t>(h)];
        for (std::size_t i = 0; i < ph.size(); ++i) {
            const double angle = 2.1 * static_cast<double>(i) + 1.3 * h;
            const Vector3 v = slideLength * Vector3(std::cos(angle), std::sin(angle), 0.0);
            const double a = times[static_cast<std::size_t>(ph[i].first)];
            const double b = times[static_cast<std::size_t>(ph[i].last)];
            if (t < a) return Vector3::Zero();
            if (t <= b) return b > a ? Vector3(v * ((t - a) / (b - a))) : Vector3::Zero();
            const double c = i + 1 < ph.size() ? times[static_cast<std::size_t>(ph[i + 1].first)] : times.back();
            if (t < c) return v * (1.0 - smoothStep((t - b) / (c - b)));
        }
        return Vector3::Zero();
    };

    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    DenseMotion m;
    m.jointValues.setZero(body.numJoints(), nF);
    Eigen::VectorXd limb(12);
    for (int f = 0; f < nF; ++f) {
        const double t = times[static_cast<std::size_t>(f)];
        provider.seek(t);
        const Vector3 p0 = provider.waistPosition();
        const Matrix3 R0 = provider.waistAttitude();
        Eigen::VectorXd q = provider.jointValues();
        for (int h = 0; h < nH; ++h) {
            const LimbIk& ik = provider.limb(h);
            for (int i = 0; i < ik.numJoints(); ++i) limb[i] = q[ik.jointId(i)];
            Vector3 p;
            Matrix3 R;
            ik.calcEndPose(p0, R0, limb.data(), p, R);
            LimbIk solver = ik;
            solver.solve(p0, R0, p + slideOffset(h, t), R, limb.data());
            for (int i = 0; i < ik.numJoints(); ++i) q[ik.jointId(i)] = limb[i];
        }
        const Vector3 p = p0 + rootNoise * Vector3(normal(random), normal(random), normal(random));
        const Vector3 w = rotationNoise * Vector3(normal(random), normal(random), normal(random));
        const Matrix3 R = rotFromAxisAngle(w.normalized(), w.norm()) * R0;
        Eigen::Quaterniond quat(R);
        if (quat.w() < 0.0) quat.coeffs() = -quat.coeffs();
        m.times.push_back(t);
        m.lines.push_back(0);
        m.rootPositions.emplace_back(rounded(p.x()), rounded(p.y()), rounded(p.z()));
        m.rootQuaternions.emplace_back(rounded(quat.x()), rounded(quat.y()), rounded(quat.z()), rounded(quat.w()));
        for (int j = 0; j < body.numJoints(); ++j) m.jointValues(j, f) = rounded(q[j] + jointNoise * normal(random));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR [OUT_DIR]\n", argv[0]);
        return 2;
    }
    const std::string data = argv[1];
    const std::string out = argc > 2 ? argv[2] : data + "/motions";
    std::string error;
    UrdfModel model;
    JointOrder order;
    if (!loadUrdf(data + "/humanoid.urdf", model, &error) ||
        !loadUrdfJointOrder(data + "/humanoid.urdf", *model.body, order, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    KeyPoseSeq seq;
    KeyPoseProvider provider;
    if (!loadKeyPoseSeq(data + "/motions/walk.yaml", *model.body, seq, &error) ||
        !provider.init(model.body, seq, model.soles(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const KeyPoseContacts contacts(seq);

    const DenseMotion named = makeRecording(model, provider, contacts, 50.0, 13);
    std::ofstream b(out + "/walk-dense.csv", std::ios::binary);
    if (!writeDenseMotion(b, *model.body, named)) {
        std::fprintf(stderr, "%s/walk-dense.csv: cannot write the file\n", out.c_str());
        return 1;
    }
    const DenseMotion headerless = makeRecording(model, provider, contacts, 30.0, 31);
    std::ofstream a(out + "/walk-retargeted.csv", std::ios::binary);
    std::string text;
    if (!writeHeaderlessMotion(stringSink(text), headerless, order) || !a.write(text.data(), static_cast<std::streamsize>(text.size()))) {
        std::fprintf(stderr, "%s/walk-retargeted.csv: cannot write the file\n", out.c_str());
        return 1;
    }
    return 0;
}
