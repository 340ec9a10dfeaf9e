#include "report/Report.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>
#include "report/PageText.h"
#include "report/ReportBundle.h"
#include "report/ReportMeshes.h"
#include "report/ReportScene.h"

namespace vlm::report {

namespace {

// Numbers for the page by one rule (report/ReportScene.h).
nlohmann::json rounded(double v, int decimals) { return roundedNumber(v, decimals); }

nlohmann::json vectors(const std::vector<Vector3>& seq, int decimals)
{
    nlohmann::json out = nlohmann::json::array();
    for (const Vector3& v : seq) {
        for (int a = 0; a < 3; ++a) out.push_back(rounded(v[a], decimals));
    }
    return out;
}

constexpr int kPositionDecimals = 5; // [m]: 10 µm
constexpr int kAngleDecimals = 6;    // joint values [rad] and quaternion components
constexpr int kTimeDecimals = 4;     // [s]

bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

bool checkData(const ReportData& d, std::string* error)
{
    const std::size_t n = d.times.size();
    if (n == 0) return fail(error, "report data: no frames (times is empty)");
    auto frames = [&](const char* name, std::size_t size) {
        if (size == n) return true;
        return fail(error, std::string("report data: ") + name + " has " + std::to_string(size) +
                               " frames, times has " + std::to_string(n));
    };
    if (!frames("desiredZmp", d.desiredZmp.size()) || !frames("unbalancedZmp", d.unbalancedZmp.size()) ||
        !frames("balancedZmp", d.balancedZmp.size()) || !frames("cm", d.cm.size()) ||
        !frames("balanced.rootPoseSeq", d.balanced.rootPoseSeq.size())) {
        return false;
    }
    if (!d.supportPolygonSeq.empty() && !frames("supportPolygonSeq", d.supportPolygonSeq.size())) return false;
    const std::size_t values = n * d.jointNames.size();
    if (d.balanced.jointValueSeq.size() != values) {
        return fail(error, "report data: balanced.jointValueSeq has " +
                               std::to_string(d.balanced.jointValueSeq.size()) + " values, expected " +
                               std::to_string(values) + " (frames × joint names)");
    }
    const bool ghost = !d.unbalanced.rootPoseSeq.empty() || !d.unbalanced.jointValueSeq.empty();
    if (ghost && (!frames("unbalanced.rootPoseSeq", d.unbalanced.rootPoseSeq.size()) ||
                  d.unbalanced.jointValueSeq.size() != values)) {
        return fail(error, "report data: the unbalanced motion does not cover every frame and joint "
                           "(leave it empty to show no ghost)");
    }
    for (std::size_t i = 1; i < n; ++i) {
        if (!(d.times[i] > d.times[i - 1])) {
            return fail(error, "report data: times must increase (frame " + std::to_string(i) + ")");
        }
    }
    if (!d.body || d.body->numLinks() == 0) return fail(error, "report data: no robot (body is empty)");
    if (!d.summary.physicsJson.empty() && !nlohmann::json::parse(d.summary.physicsJson, nullptr, false).is_array()) {
        return fail(error, "report data: the physics summary is not a JSON array");
    }
    return true;
}

nlohmann::json errorsJson(const ZmpErrors& e)
{
    return {{"maxX", rounded(e.maxX, 7)}, {"maxY", rounded(e.maxY, 7)}, {"rmsX", rounded(e.rmsX, 7)},
            {"rmsY", rounded(e.rmsY, 7)}, {"maxXY", rounded(e.maxHorizontal, 7)}};
}

nlohmann::json motionJson(const ReportMotion& m)
{
    nlohmann::json root = nlohmann::json::array(), q = nlohmann::json::array();
    for (const Affine3& pose : m.rootPoseSeq) {
        const Vector3 p = pose.translation();
        const Eigen::Quaterniond r(pose.linear());
        for (int a = 0; a < 3; ++a) root.push_back(rounded(p[a], kPositionDecimals));
        for (double c : {r.x(), r.y(), r.z(), r.w()}) root.push_back(rounded(c, kAngleDecimals));
    }
    for (double v : m.jointValueSeq) q.push_back(rounded(v, kAngleDecimals));
    return {{"root", std::move(root)}, {"q", std::move(q)}};
}

bool samePolygon(const std::vector<Point2>& a, const std::vector<Point2>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    }
    return true;
}

nlohmann::json framesJson(const ReportData& d)
{
    using nlohmann::json;
    const std::size_t n = d.times.size();
    json t = json::array();
    for (double time : d.times) t.push_back(rounded(time, kTimeDecimals));

    // Distinct polygons in the order met (a run of equal frames shares one), each frame's index
    // into them (−1: none), and the extent of each frame's polygon: xmin, xmax, ymin, ymax.
    std::vector<int> index(n, -1);
    std::vector<std::size_t> distinct; // frame that first holds each distinct polygon
    for (std::size_t i = 0; i < d.supportPolygonSeq.size(); ++i) {
        const auto& poly = d.supportPolygonSeq[i];
        if (poly.empty()) continue;
        if (!distinct.empty() && samePolygon(d.supportPolygonSeq[distinct.back()], poly)) {
            index[i] = static_cast<int>(distinct.size()) - 1;
            continue;
        }
        distinct.push_back(i);
        index[i] = static_cast<int>(distinct.size()) - 1;
    }
    json polygons = json::array();
    for (const std::size_t k : distinct) {
        json corners = json::array();
        for (const Point2& p : d.supportPolygonSeq[k]) {
            corners.push_back(rounded(p.x, kPositionDecimals));
            corners.push_back(rounded(p.y, kPositionDecimals));
        }
        polygons.push_back(std::move(corners));
    }
    json bounds = json::array();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        std::array<double, 4> b = {nan, nan, nan, nan};
        if (index[i] >= 0) {
            b = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
            for (const Point2& p : d.supportPolygonSeq[i]) {
                b[0] = std::min(b[0], p.x);
                b[1] = std::max(b[1], p.x);
                b[2] = std::min(b[2], p.y);
                b[3] = std::max(b[3], p.y);
            }
        }
        for (const double v : b) bounds.push_back(rounded(v, kPositionDecimals));
    }
    json windows = json::array();
    for (const TimeWindow& w : d.smootherWindows) {
        windows.push_back({{"begin", rounded(w.begin, kTimeDecimals)}, {"end", rounded(w.end, kTimeDecimals)},
                           {"label", w.label}});
    }
    return {{"t", std::move(t)},
            {"desired", vectors(d.desiredZmp, kPositionDecimals)},
            {"unbalanced", vectors(d.unbalancedZmp, kPositionDecimals)},
            {"balanced", vectors(d.balancedZmp, kPositionDecimals)},
            {"cm", vectors(d.cm, kPositionDecimals)},
            {"supportPolygons", std::move(polygons)},
            {"supportPolygonIndex", index},
            {"supportBounds", std::move(bounds)},
            {"windows", std::move(windows)}};
}

nlohmann::json summaryJson(const ReportSummary& s)
{
    using nlohmann::json;
    json settings = json::array();
    for (const auto& [key, value] : s.settings) settings.push_back({key, value});
    return {{"robot", s.robot},
            {"motion", s.motion},
            {"numJoints", s.numJoints},
            {"mass", rounded(s.mass, 3)},
            {"iterations", s.numIterations},
            {"settings", std::move(settings)},
            {"before", errorsJson(s.before)},
            {"after", errorsJson(s.after)},
            {"margin", {{"known", s.marginKnown}, {"min", rounded(s.marginMin, 7)},
                        {"time", rounded(s.marginTime, kTimeDecimals)}}},
            {"waistShift", rounded(s.waistShift, 7)},
            {"warnings", s.warnings},
            // The checks as the run's JSON summary gives them: the page makes its table of them.
            {"physics", s.physicsJson.empty() ? json() : json::parse(s.physicsJson, nullptr, false)}};
}

// Writes `text` to `path` through a temporary file in the same folder, renamed into place.
bool writeAtomically(const std::string& path, const std::string& text, std::string* error)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return fail(error, path + ": cannot write the report: it is a folder");
    }
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(error, path + ": cannot write the report: " + std::strerror(errno));
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(error, path + ": cannot write the report: " + why);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkstemp makes the file private; a report is a document to share.
    if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return fail(error, path + ": cannot write the report: " + why);
    }
    return true;
}

}  // namespace

ReportMotion reportMotionFrom(const BodyMotion& motion, int fromFrame, int toFrame)
{
    ReportMotion out;
    const int last = std::min(toFrame, motion.numFrames() - 1);
    const int first = std::max(fromFrame, 0);
    if (last < first) return out;
    const int joints = motion.numJoints();
    out.rootPoseSeq.reserve(static_cast<std::size_t>(last - first + 1));
    out.jointValueSeq.reserve(static_cast<std::size_t>(last - first + 1) * static_cast<std::size_t>(joints));
    for (int f = first; f <= last; ++f) {
        out.rootPoseSeq.push_back(motion.numLinks() > 0 ? motion.linkPositionSeq().at(f, 0) : Affine3::Identity());
        for (int j = 0; j < joints; ++j) out.jointValueSeq.push_back(motion.jointValueSeq().at(f, j));
    }
    return out;
}

double maxWaistShift(const ReportMotion& balanced, const ReportMotion& unbalanced)
{
    double shift = 0.0;
    const std::size_t n = std::min(balanced.rootPoseSeq.size(), unbalanced.rootPoseSeq.size());
    for (std::size_t f = 0; f < n; ++f) {
        const Vector3 d = balanced.rootPoseSeq[f].translation() - unbalanced.rootPoseSeq[f].translation();
        shift = std::max(shift, std::hypot(d.x(), d.y()));
    }
    return shift;
}

bool reportAvailable() { return bundle::available; }

bool writeReport(const ReportData& data, const std::string& path, std::string* error)
{
    std::string html;
    if (!renderReport(data, html, error)) {
        if (error) *error = path + ": " + *error;
        return false;
    }
    return writeAtomically(path, html, error);
}

bool renderReport(const ReportData& data, std::string& html, std::string* error)
{
    const std::string path = "the report";
    if (!bundle::available) {
        return fail(error, "the HTML report is unavailable in this build (built without "
                           "Node.js; configure with BALANCER_WITH_REPORT=ON)");
    }
    if (!checkData(data, error)) return false;
    ReportRobot robot = reportRobot(data);
    const ReportMeshes& meshes = robot.meshes;

    const std::string_view page = bundle::page;
    PageMarkers markers;
    if (!findPageMarkers(page, markers)) {
        return fail(error, path + ": the report's page template is damaged in this build");
    }
    const std::size_t atStyle = markers.style, atData = markers.data, atScript = markers.script;

    html.clear();
    std::size_t meshBytes = 0;
    for (const EmbeddedMesh& m : meshes.embedded) meshBytes += m.bytes.size();
    html.reserve(page.size() + bundle::style.size() + bundle::script.size() + 4 * meshBytes / 3 +
                 200 * static_cast<std::size_t>(data.body->numLinks()) + 160 * data.times.size() +
                 16 * data.balanced.jointValueSeq.size() + 4096);
    html.append(page.substr(0, atStyle));
    html.append(bundle::style);
    html.append(page.substr(atStyle + kStyleMarkerSize, atData - atStyle - kStyleMarkerSize));
    {
        nlohmann::json motions = {{"jointNames", data.jointNames},
                                  {"balanced", motionJson(data.balanced)},
                                  {"unbalanced", data.unbalanced.rootPoseSeq.empty() ? nlohmann::json()
                                                                                     : motionJson(data.unbalanced)}};
        nlohmann::json doc;
        doc["format"] = 1;
        doc["title"] = data.title.empty() ? std::string("Balance report") : data.title;
        doc["summary"] = summaryJson(data.summary);
        doc["frames"] = framesJson(data);
        doc["motions"] = std::move(motions);
        doc["robot"] = std::move(robot.json);
        appendScriptJson(html, doc);
    }
    html.append(page.substr(atData + kDataMarkerSize, atScript - atData - kDataMarkerSize));
    html.append(bundle::script);
    html.append(page.substr(atScript + kScriptMarkerSize));
    return true;
}

namespace {

std::string escapeHtml(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string millimetres(double metres)
{
    if (!(metres >= 0.0)) return "–";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", 1000.0 * metres);
    return buf;
}

}  // namespace

bool writeReportIndex(const std::vector<ReportIndexEntry>& entries, const std::string& path,
                      std::string* error, const std::string& title)
{
    std::size_t passed = 0;
    for (const ReportIndexEntry& e : entries) passed += e.passed ? 1 : 0;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escapeHtml(title) +
        "</title>\n<style>\n"
        "body{font-family:system-ui,sans-serif;margin:18px;color:#1d2430}"
        "table{border-collapse:collapse}th,td{border-bottom:1px solid #d9dee6;padding:4px 10px;text-align:left}"
        "td.num{text-align:right;font-variant-numeric:tabular-nums}.ok{color:#16794a}.bad{color:#b3261e}"
        "\n</style>\n</head>\n<body>\n<h1>" + escapeHtml(title) + "</h1>\n<p>" + std::to_string(passed) + " of " +
        std::to_string(entries.size()) + " clips balanced.</p>\n<table>\n<thead><tr><th>clip</th><th>verdict</th>"
        "<th>max xy error before [mm]</th><th>max xy error after [mm]</th><th>report</th></tr></thead>\n<tbody>\n";
    for (const ReportIndexEntry& e : entries) {
        html += "<tr><td>" + escapeHtml(e.clip) + "</td><td class=\"" + (e.passed ? "ok" : "bad") + "\">" +
                escapeHtml(e.verdict) + "</td><td class=\"num\">" + millimetres(e.errorBefore) +
                "</td><td class=\"num\">" + millimetres(e.errorAfter) + "</td><td>";
        if (!e.reportLink.empty()) {
            html += "<a href=\"" + escapeHtml(e.reportLink) + "\">" + escapeHtml(e.reportLink) + "</a>";
        }
        html += "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n</body>\n</html>\n";
    return writeAtomically(path, html, error);
}

}  // namespace vlm::report
