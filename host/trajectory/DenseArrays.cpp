#include "host/trajectory/DenseArrays.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include "host/trajectory/DenseChecks.h"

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

std::string formatCount(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

bool denseMotionFromArrays(const DenseArrays& a, const Body& body, DenseMotion& out, std::string* error)
{
    const int nJ = body.numJoints();
    if (!(a.sampleRate > 0.0) || !std::isfinite(a.sampleRate)) return fail(error, "fps must be a positive number");
    if (a.sampleRate > kMaxDenseFrameRate) {
        return fail(error, "fps " + formatCount(a.sampleRate) + " is beyond " + formatCount(kMaxDenseFrameRate) +
                               " samples/s, the highest rate a dense motion is read at");
    }
    if (a.rootPosition.cols() != 3) return fail(error, "root_pos must have the shape (samples, 3)");
    if (a.contacts.size() != a.contactLinks.size()) return fail(error, "contacts: one flag array per contact link");
    for (const int link : a.contactLinks) {
        if (link < 0 || link >= body.numLinks()) return fail(error, "contacts: no link " + std::to_string(link));
    }

    // The number of samples is the one most arrays have: the array that has another is named,
    // not one of those that agree.
    std::vector<std::pair<std::string, Eigen::Index>> counts = {
        {"root_pos", a.rootPosition.rows()}, {"root_quat_xyzw", a.rootQuaternion.rows()}, {"joint_pos", a.jointValues.rows()}};
    if (a.zmp.size() > 0) counts.emplace_back("zmp_desired", a.zmp.rows());
    for (std::size_t h = 0; h < a.contacts.size(); ++h) {
        counts.emplace_back("contacts[\"" + body.link(a.contactLinks[h])->name + "\"]",
                            static_cast<Eigen::Index>(a.contacts[h].size()));
    }
    Eigen::Index n = counts.front().second;
    std::size_t most = 0;
    for (const auto& c : counts) {
        const auto same = static_cast<std::size_t>(std::count_if(
            counts.begin(), counts.end(), [&](const std::pair<std::string, Eigen::Index>& d) { return d.second == c.second; }));
        if (same > most) {
            most = same;
            n = c.second;
        }
    }
    if (2 * most <= counts.size()) {
        std::string list;
        for (const auto& c : counts) list += (list.empty() ? "" : ", ") + c.first + " " + std::to_string(c.second);
        return fail(error, "the arrays do not agree on the number of samples (rows): " + list);
    }
    for (const auto& [name, rows] : counts) {
        if (rows == n) continue;
        if (name.compare(0, 8, "contacts") == 0) {
            return fail(error, name + " must hold one flag per sample (" + std::to_string(n) + ")");
        }
        return fail(error, name + " has " + std::to_string(rows) + (rows == 1 ? " sample (row)" : " samples (rows)") +
                               " where the other arrays have " + std::to_string(n));
    }
    if (n < 2) return fail(error, "root_pos needs at least 2 samples");
    if (a.rootQuaternion.cols() != 4) return fail(error, "root_quat_xyzw must have the shape " + shape(n, "4"));
    if (a.jointValues.cols() != nJ) {
        return fail(error, "joint_pos must have the shape " + shape(n, std::to_string(nJ)) +
                               ": one column per joint of the robot");
    }
    if (a.zmp.size() > 0 && a.zmp.cols() != 2 && a.zmp.cols() != 3) {
        return fail(error, "zmp_desired must have the shape " + shape(n, "2") + " or " + shape(n, "3"));
    }
    bool anyContact = a.contactLinks.empty();
    for (std::size_t h = 0; h < a.contactLinks.size(); ++h) {
        const int link = a.contactLinks[h];
        if (std::find(a.contactLinks.begin(), a.contactLinks.begin() + static_cast<std::ptrdiff_t>(h), link) !=
            a.contactLinks.begin() + static_cast<std::ptrdiff_t>(h)) {
            return fail(error, "contacts: link \"" + body.link(link)->name + "\" is given twice");
        }
        anyContact = anyContact || std::any_of(a.contacts[h].begin(), a.contacts[h].end(), [](char c) { return c != 0; });
    }
    if (!anyContact) {
        return fail(error, "contacts: every flag is false (a motion needs a foot on the floor)");
    }

    DenseMotion m;
    m.sourceName = a.sourceName;
    m.format = DenseFormat::Arrays;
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
    // Where each value came from, so that the dense rule names the array, the sample (frame)
    // and the column of a value it refuses.
    DenseOrigin& o = m.origin;
    for (int i = 0; i < 3; ++i) o.root[i] = {"root_pos", i};
    for (int i = 0; i < 4; ++i) o.quaternion[i] = {"root_quat_xyzw", i};
    for (int j = 0; j < nJ; ++j) o.joints.push_back({"joint_pos", j});
    for (int i = 0; i < 2; ++i) o.zmp[i] = {"zmp_desired", i};
    if (!validateDenseMotion(m, body, error)) return false;
    out = std::move(m);
    return true;
}

}  // namespace vlm
