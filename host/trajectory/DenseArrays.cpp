#include "host/trajectory/DenseArrays.h"
#include <algorithm>
#include <cmath>

namespace vlm {

namespace {

bool fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
    return false;
}

std::string shape(Eigen::Index rows, const std::string& columns)
{
    return "(" + std::to_string(rows) + ", " + columns + ")";
}

}  // namespace

bool denseMotionFromArrays(const DenseArrays& a, const Body& body, DenseMotion& out, std::string* error)
{
    const Eigen::Index n = a.rootPosition.rows();
    const int nJ = body.numJoints();
    if (!(a.sampleRate > 0.0) || !std::isfinite(a.sampleRate)) return fail(error, "fps must be a positive number");
    if (a.rootPosition.cols() != 3) return fail(error, "root_pos must have the shape (samples, 3)");
    if (n < 2) return fail(error, "root_pos needs at least 2 samples");
    if (a.rootQuaternion.rows() != n || a.rootQuaternion.cols() != 4) {
        return fail(error, "root_quat_xyzw must have the shape " + shape(n, "4"));
    }
    if (a.jointValues.rows() != n || a.jointValues.cols() != nJ) {
        return fail(error, "joint_pos must have the shape " + shape(n, std::to_string(nJ)) +
                               ": one column per joint of the robot");
    }
    if (a.zmp.size() > 0 && (a.zmp.rows() != n || (a.zmp.cols() != 2 && a.zmp.cols() != 3))) {
        return fail(error, "zmp_desired must have the shape " + shape(n, "2") + " or " + shape(n, "3"));
    }
    const std::pair<const char*, const Eigen::MatrixXd*> arrays[] = {
        {"root_pos", &a.rootPosition}, {"root_quat_xyzw", &a.rootQuaternion},
        {"joint_pos", &a.jointValues}, {"zmp_desired", &a.zmp}};
    for (const auto& [name, m] : arrays) {
        for (Eigen::Index i = 0; i < m->rows(); ++i) {
            for (Eigen::Index c = 0; c < m->cols(); ++c) {
                if (!std::isfinite((*m)(i, c))) {
                    return fail(error, std::string(name) + " row " + std::to_string(i) + ", column " +
                                           std::to_string(c) + " is not a finite number");
                }
            }
        }
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!(a.rootQuaternion.row(i).norm() > 1e-9)) {
            return fail(error, "root_quat_xyzw row " + std::to_string(i) + " is zero");
        }
    }
    if (a.contacts.size() != a.contactLinks.size()) {
        return fail(error, "contacts: one flag array per contact link");
    }
    bool anyContact = a.contactLinks.empty();
    for (std::size_t h = 0; h < a.contactLinks.size(); ++h) {
        const int link = a.contactLinks[h];
        if (link < 0 || link >= body.numLinks()) return fail(error, "contacts: no link " + std::to_string(link));
        if (std::find(a.contactLinks.begin(), a.contactLinks.begin() + static_cast<std::ptrdiff_t>(h), link) !=
            a.contactLinks.begin() + static_cast<std::ptrdiff_t>(h)) {
            return fail(error, "contacts: link \"" + body.link(link)->name + "\" is given twice");
        }
        if (static_cast<Eigen::Index>(a.contacts[h].size()) != n) {
            return fail(error, "contacts[\"" + body.link(link)->name + "\"] must hold one flag per sample (" +
                                   std::to_string(n) + ")");
        }
        anyContact = anyContact || std::any_of(a.contacts[h].begin(), a.contacts[h].end(), [](char c) { return c != 0; });
    }
    if (!anyContact) {
        return fail(error, "contacts: every flag is false (a motion needs a foot on the floor)");
    }

    DenseMotion m;
    m.sourceName = a.sourceName;
    m.format = DenseFormat::Named;
    const auto frames = static_cast<std::size_t>(n);
    m.times.resize(frames);
    m.rootPositions.resize(frames);
    m.rootQuaternions.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto r = static_cast<Eigen::Index>(i);
        m.times[i] = static_cast<double>(i) / a.sampleRate;
        m.rootPositions[i] = a.rootPosition.row(r).transpose();
        m.rootQuaternions[i] = a.rootQuaternion.row(r).transpose();
    }
    m.jointValues = a.jointValues.transpose();
    m.contactLinks = a.contactLinks;
    m.contacts.assign(a.contactLinks.size(), {});
    for (std::size_t h = 0; h < a.contacts.size(); ++h) {
        m.contacts[h].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) m.contacts[h][i] = a.contacts[h][i] ? 1 : 0;
    }
    m.hasDesiredZmp = a.zmp.size() > 0;
    if (m.hasDesiredZmp) {
        m.desiredZmp.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto r = static_cast<Eigen::Index>(i);
            m.desiredZmp[i] = Eigen::Vector2d(a.zmp(r, 0), a.zmp(r, 1));
        }
    }
    out = std::move(m);
    return true;
}

}  // namespace vlm
