#include "python/src/ArrayPoseProvider.h"
#include <algorithm>
#include <cmath>
#include <Eigen/Geometry>

namespace vlm::python {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

}  // namespace

bool ArrayPoseProvider::init(const BodyPtr& body, ArrayMotion motion, const std::vector<Sole>& modelSoles,
                             std::string* error)
{
    const int n = motion.numSamples();
    const int nJ = body->numJoints();
    if (!(motion.sampleRate > 0.0) || !std::isfinite(motion.sampleRate)) {
        return fail(error, "fps must be a positive number");
    }
    if (n < 2) return fail(error, "root_pos needs at least 2 samples");
    if (motion.rootPosition.cols() != 3) return fail(error, "root_pos must have the shape (samples, 3)");
    if (motion.rootQuaternion.rows() != n || motion.rootQuaternion.cols() != 4) {
        return fail(error, "root_quat_xyzw must have the shape (" + std::to_string(n) + ", 4)");
    }
    if (motion.jointValues.rows() != n || motion.jointValues.cols() != nJ) {
        return fail(error, "joint_pos must have the shape (" + std::to_string(n) + ", " +
                               std::to_string(nJ) + "): one column per joint of the robot");
    }
    if (motion.zmp.size() > 0 && (motion.zmp.rows() != n || motion.zmp.cols() != 3)) {
        return fail(error, "zmp_desired must have the shape (" + std::to_string(n) + ", 3)");
    }
    if (!motion.rootPosition.allFinite() || !motion.rootQuaternion.allFinite() ||
        !motion.jointValues.allFinite() || !motion.zmp.allFinite()) {
        return fail(error, "the arrays hold a value that is not a finite number");
    }
    for (int i = 0; i < n; ++i) {
        const double norm = motion.rootQuaternion.row(i).norm();
        if (!(norm > 1e-9)) return fail(error, "root_quat_xyzw row " + std::to_string(i) + " is zero");
        motion.rootQuaternion.row(i) /= norm;
    }
    soles_.clear();
    for (int link : motion.contactLinks) {
        Sole s;
        s.linkIndex = link;
        for (const Sole& m : modelSoles) {
            if (m.linkIndex == link) s = m;
        }
        soles_.push_back(s);
    }
    // Desired ZMP from the contact soles where none is given.
    std::vector<char> hasZmp(static_cast<std::size_t>(n), motion.zmp.size() > 0 ? 1 : 0);
    if (motion.zmp.size() == 0 && !motion.contactLinks.empty()) {
        motion.zmp.setZero(n, 3);
        Body& b = *body;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < nJ; ++j) b.joint(j)->jointValue = motion.jointValues(i, j);
            const Eigen::Vector4d q = motion.rootQuaternion.row(i);
            b.rootLink()->position = motion.rootPosition.row(i).transpose();
            b.rootLink()->attitude = Eigen::Quaterniond(q[3], q[0], q[1], q[2]).toRotationMatrix();
            b.calcForwardKinematics();
            Vector3 sum = Vector3::Zero();
            int count = 0;
            for (std::size_t h = 0; h < soles_.size(); ++h) {
                if (!motion.contacts(i, static_cast<Eigen::Index>(h))) continue;
                const Link* l = b.link(soles_[h].linkIndex);
                sum += l->position + l->attitude * soles_[h].center;
                ++count;
            }
            if (count > 0) {
                motion.zmp.row(i) = (sum / count).transpose();
                hasZmp[static_cast<std::size_t>(i)] = 1;
            }
        }
    }
    frames_ = std::make_shared<const Frames>(Frames{std::move(motion), std::move(hasZmp)});
    seek(0.0);
    return true;
}

bool ArrayPoseProvider::seek(double time, int, const Vector3& waistTranslation)
{
    const int n = m().numSamples();
    double s = std::clamp(time * m().sampleRate, 0.0, static_cast<double>(n - 1));
    // A frame time that stands for a sample (f / rate · rate, rounded) is that sample.
    if (std::fabs(s - std::round(s)) < 1e-9) s = std::round(s);
    sample_ = std::min(static_cast<int>(std::floor(s)), n - 2);
    alpha_ = s - sample_;
    const Eigen::Index i = sample_;
    position_ = ((1.0 - alpha_) * m().rootPosition.row(i) + alpha_ * m().rootPosition.row(i + 1))
                    .transpose() + waistTranslation;
    const Eigen::Vector4d a = m().rootQuaternion.row(i), b = m().rootQuaternion.row(i + 1);
    attitude_ = Eigen::Quaterniond(a[3], a[0], a[1], a[2])
                    .slerp(alpha_, Eigen::Quaterniond(b[3], b[0], b[1], b[2]))
                    .toRotationMatrix();
    return true;
}

std::unique_ptr<PoseProvider> ArrayPoseProvider::cloneFor(const BodyPtr& body) const
{
    // The body is used by init alone (for the contact soles): the copy keeps no pointer to it.
    if (!body || body->numJoints() != m().jointValues.cols()) return nullptr;
    return std::make_unique<ArrayPoseProvider>(*this);
}

bool ArrayPoseProvider::getBaseLinkPosition(Vector3& p, Matrix3& R) const
{
    p = position_;
    R = attitude_;
    return true;
}

void ArrayPoseProvider::getJointPositions(std::vector<boost::optional<double>>& out_q) const
{
    const Eigen::Index nJ = m().jointValues.cols();
    out_q.resize(static_cast<std::size_t>(nJ));
    for (Eigen::Index j = 0; j < nJ; ++j) {
        out_q[static_cast<std::size_t>(j)] =
            (1.0 - alpha_) * m().jointValues(sample_, j) + alpha_ * m().jointValues(sample_ + 1, j);
    }
}

boost::optional<Vector3> ArrayPoseProvider::zmp() const
{
    const std::size_t i = static_cast<std::size_t>(sample_);
    const std::vector<char>& hasZmp = frames_->hasZmp;
    if (!hasZmp[i] || (alpha_ > 0.0 && !hasZmp[i + 1])) return boost::none;
    return Vector3(((1.0 - alpha_) * m().zmp.row(sample_) + alpha_ * m().zmp.row(sample_ + 1)).transpose());
}

bool ArrayPoseProvider::inContact(double time, int h) const
{
    const int n = m().numSamples();
    double s = std::clamp(time * m().sampleRate, 0.0, static_cast<double>(n - 1));
    if (std::fabs(s - std::round(s)) < 1e-9) s = std::round(s);
    const int i = std::min(static_cast<int>(std::floor(s)), n - 2);
    const bool atSample = s == static_cast<double>(i);
    return m().contacts(i, h) && (atSample || m().contacts(i + 1, h));
}

}  // namespace vlm::python
