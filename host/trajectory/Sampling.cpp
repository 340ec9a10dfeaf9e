#include "host/trajectory/Sampling.h"
#include <algorithm>
#include <cmath>
#include <Eigen/Geometry>
#include "host/LinkTraverse.h"
#include "host/trajectory/CsvText.h"

namespace vlm {

KeyPoseContacts::KeyPoseContacts(const KeyPoseSeq& seq) : links_(seq.heldLinks)
{
    contact_.assign(links_.size(), {});
    for (const KeyPose& key : seq.keyPoses) {
        times_.push_back(key.time);
        for (std::size_t h = 0; h < links_.size(); ++h) contact_[h].push_back(key.links[h].isContact ? 1 : 0);
    }
}

bool KeyPoseContacts::isContact(int slot, double t) const
{
    if (slot < 0 || slot >= static_cast<int>(links_.size())) return false;
    return keyPoseContactAt(times_, contact_[static_cast<std::size_t>(slot)], t);
}

void setProviderColumns(MotionCsvOptions& options, DenseMotionProvider& provider)
{
    options.desiredZmpProvider = &provider;
    options.contactLinks = provider.feet();
    const DenseMotionProvider* p = &provider;
    options.isContact = [p](int slot, double t) { return p->isContact(slot, t); };
}

void setProviderColumns(MotionCsvOptions& options, PoseProvider& provider, const KeyPoseContacts& contacts)
{
    options.desiredZmpProvider = &provider;
    options.contactLinks = contacts.links();
    const KeyPoseContacts* c = &contacts;
    options.isContact = [c](int slot, double t) { return c->isContact(slot, t); };
}

void sampleProvider(PoseProvider& provider, Body& body, double frameRate, BodyMotion& out)
{
    const int last = static_cast<int>(std::lround(provider.endTime() * frameRate));
    const int nF = std::max(last, 0) + 1;
    out.setFrameRate(frameRate);
    out.setDimension(nF, body.numJoints(), body.numLinks(), true);
    LinkTraverse traverse;
    std::vector<boost::optional<double>> q;
    for (int f = 0; f < nF; ++f) {
        const double t = std::clamp(f / frameRate, provider.beginTime(), provider.endTime());
        provider.seek(t);
        const int k = provider.baseLinkIndex();
        Link* base = k >= 0 && k < body.numLinks() ? body.link(k) : body.rootLink();
        provider.getBaseLinkPosition(base->position, base->attitude);
        provider.getJointPositions(q);
        for (int j = 0; j < body.numJoints(); ++j) {
            const double v = j < static_cast<int>(q.size()) && q[static_cast<std::size_t>(j)] ? *q[static_cast<std::size_t>(j)] : 0.0;
            body.joint(j)->jointValue = v;
            out.jointValueSeq().at(f, j) = v;
        }
        traverse.find(base, true, true);
        traverse.calcForwardKinematics(false, false);
        for (int l = 0; l < body.numLinks(); ++l) {
            Affine3& T = out.linkPositionSeq().at(f, l);
            T.linear() = body.link(l)->attitude;
            T.translation() = body.link(l)->position;
        }
        const Link* root = body.rootLink();
        const boost::optional<Vector3> z = provider.zmp();
        (*out.relativeZmpSeq())[f] = z ? Vector3(root->attitude.transpose() * (*z - root->position)) : Vector3::Zero();
    }
}

DenseMotion denseFromMotion(const BodyMotion& motion, const Body& body)
{
    DenseMotion m;
    const int nF = motion.numFrames();
    const int nJ = body.numJoints();
    m.jointValues.setZero(nJ, nF);
    for (int f = 0; f < nF; ++f) {
        m.times.push_back(f / motion.frameRate());
        m.lines.push_back(0);
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        m.rootPositions.push_back(T.translation());
        Eigen::Quaterniond q(T.linear());
        if (q.w() < 0.0) q.coeffs() = -q.coeffs();
        m.rootQuaternions.push_back(q.coeffs());
        for (int j = 0; j < nJ; ++j) m.jointValues(j, f) = motion.jointValueSeq().at(f, j);
    }
    return m;
}

bool writeHeaderlessMotion(const CsvSink& sink, const DenseMotion& m, const JointOrder& jointOrder,
                           QuaternionOrder order, char separator)
{
    std::vector<char> row((7 + jointOrder.columns.size()) * (csv::maxNumberLength + 1) + 2);
    for (int f = 0; f < m.numFrames(); ++f) {
        const std::size_t sf = static_cast<std::size_t>(f);
        char* p = row.data();
        auto put = [&](double v, bool first) {
            if (!first) *p++ = separator;
            p = csv::putNumber(p, v);
        };
        for (int i = 0; i < 3; ++i) put(m.rootPositions[sf][i], i == 0);
        const Eigen::Vector4d& q = m.rootQuaternions[sf];
        if (order == QuaternionOrder::Wxyz) put(q[3], false);
        for (int i = 0; i < 3; ++i) put(q[i], false);
        if (order == QuaternionOrder::Xyzw) put(q[3], false);
        for (int j : jointOrder.columns) put(m.jointValues(j, f), false);
        *p++ = '\n';
        if (!sink(row.data(), static_cast<std::size_t>(p - row.data()))) return false;
    }
    return true;
}

}  // namespace vlm
