#include "report/Report.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <Eigen/Geometry>
#include "report/ReportBundle.h"
#include "report/ReportMeshes.h"

namespace vlm::report {

namespace {

// JSON text for the page, built in one string. Every string is escaped so that the text can
// stand inside an HTML <script> element: '<', '>' and '&' as \u escapes, so no "</script>" or
// "<!--" can appear.
class Json {
public:
    explicit Json(std::string& out) : out_(out) {}

    void raw(const char* text) { out_ += text; }
    void key(const char* name)
    {
        out_ += '"';
        out_ += name;
        out_ += "\":";
    }
    void string(const std::string& s)
    {
        out_ += '"';
        for (const char c : s) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '<': out_ += "\\u003c"; break;
            case '>': out_ += "\\u003e"; break;
            case '&': out_ += "\\u0026"; break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out_ += buf;
                } else {
                    out_ += c;
                }
            }
        }
        out_ += '"';
    }
    // A number with `decimals` digits after the point; null when it is not finite.
    void number(double v, int decimals)
    {
        if (!std::isfinite(v)) {
            out_ += "null";
            return;
        }
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        char* end = r.ptr;
        // Trailing zeros carry nothing: "0.12000" → "0.12", "3.000" → "3".
        char* dot = std::find(buf, end, '.');
        if (dot != end) {
            while (end > dot && (end[-1] == '0')) --end;
            if (end == dot + 1) --end;
        }
        if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') { // "-0"
            out_ += '0';
            return;
        }
        out_.append(buf, static_cast<std::size_t>(end - buf));
    }
    void base64(const std::string& bytes) // needs no escaping
    {
        out_ += '"';
        appendBase64(out_, bytes);
        out_ += '"';
    }
    void integer(long long v) { out_ += std::to_string(v); }
    void boolean(bool v) { out_ += v ? "true" : "false"; }

    void vectors(const std::vector<Vector3>& seq, int decimals)
    {
        out_ += '[';
        for (std::size_t i = 0; i < seq.size(); ++i) {
            for (int a = 0; a < 3; ++a) {
                if (i || a) out_ += ',';
                number(seq[i][a], decimals);
            }
        }
        out_ += ']';
    }

private:
    std::string& out_;
};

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
    if (d.urdf.empty()) return fail(error, "report data: no URDF text");
    return true;
}

void writeErrors(Json& j, const ZmpErrors& e)
{
    j.raw("{");
    j.key("maxX"); j.number(e.maxX, 7); j.raw(",");
    j.key("maxY"); j.number(e.maxY, 7); j.raw(",");
    j.key("rmsX"); j.number(e.rmsX, 7); j.raw(",");
    j.key("rmsY"); j.number(e.rmsY, 7); j.raw(",");
    j.key("maxXY"); j.number(e.maxHorizontal, 7);
    j.raw("}");
}

void writeStrings(Json& j, const std::vector<std::string>& list)
{
    j.raw("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) j.raw(",");
        j.string(list[i]);
    }
    j.raw("]");
}

void writeMotion(Json& j, const ReportMotion& m)
{
    j.raw("{");
    j.key("root");
    j.raw("[");
    for (std::size_t f = 0; f < m.rootPoseSeq.size(); ++f) {
        const Affine3& pose = m.rootPoseSeq[f];
        const Vector3 p = pose.translation();
        const Eigen::Quaterniond q(pose.linear());
        if (f) j.raw(",");
        for (int a = 0; a < 3; ++a) {
            if (a) j.raw(",");
            j.number(p[a], kPositionDecimals);
        }
        for (double c : {q.x(), q.y(), q.z(), q.w()}) {
            j.raw(",");
            j.number(c, kAngleDecimals);
        }
    }
    j.raw("],");
    j.key("q");
    j.raw("[");
    for (std::size_t i = 0; i < m.jointValueSeq.size(); ++i) {
        if (i) j.raw(",");
        j.number(m.jointValueSeq[i], kAngleDecimals);
    }
    j.raw("]}");
}

bool samePolygon(const std::vector<Point2>& a, const std::vector<Point2>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    }
    return true;
}

void writeFrames(Json& j, const ReportData& d)
{
    const std::size_t n = d.times.size();
    j.key("frames");
    j.raw("{");
    j.key("t");
    j.raw("[");
    for (std::size_t i = 0; i < n; ++i) {
        if (i) j.raw(",");
        j.number(d.times[i], kTimeDecimals);
    }
    j.raw("],");
    j.key("desired"); j.vectors(d.desiredZmp, kPositionDecimals); j.raw(",");
    j.key("unbalanced"); j.vectors(d.unbalancedZmp, kPositionDecimals); j.raw(",");
    j.key("balanced"); j.vectors(d.balancedZmp, kPositionDecimals); j.raw(",");
    j.key("cm"); j.vectors(d.cm, kPositionDecimals); j.raw(",");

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
    j.key("supportPolygons");
    j.raw("[");
    for (std::size_t k = 0; k < distinct.size(); ++k) {
        if (k) j.raw(",");
        j.raw("[");
        const auto& poly = d.supportPolygonSeq[distinct[k]];
        for (std::size_t v = 0; v < poly.size(); ++v) {
            if (v) j.raw(",");
            j.number(poly[v].x, kPositionDecimals);
            j.raw(",");
            j.number(poly[v].y, kPositionDecimals);
        }
        j.raw("]");
    }
    j.raw("],");
    j.key("supportPolygonIndex");
    j.raw("[");
    for (std::size_t i = 0; i < n; ++i) {
        if (i) j.raw(",");
        j.integer(index[i]);
    }
    j.raw("],");
    j.key("supportBounds");
    j.raw("[");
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
        for (int k = 0; k < 4; ++k) {
            if (i || k) j.raw(",");
            j.number(b[static_cast<std::size_t>(k)], kPositionDecimals);
        }
    }
    j.raw("],");
    j.key("windows");
    j.raw("[");
    for (std::size_t k = 0; k < d.smootherWindows.size(); ++k) {
        const TimeWindow& w = d.smootherWindows[k];
        if (k) j.raw(",");
        j.raw("{");
        j.key("begin"); j.number(w.begin, kTimeDecimals); j.raw(",");
        j.key("end"); j.number(w.end, kTimeDecimals); j.raw(",");
        j.key("label"); j.string(w.label);
        j.raw("}");
    }
    j.raw("]}");
}

void writeSummary(Json& j, const ReportSummary& s)
{
    j.key("summary");
    j.raw("{");
    j.key("robot"); j.string(s.robot); j.raw(",");
    j.key("motion"); j.string(s.motion); j.raw(",");
    j.key("numJoints"); j.integer(s.numJoints); j.raw(",");
    j.key("mass"); j.number(s.mass, 3); j.raw(",");
    j.key("iterations"); j.integer(s.numIterations); j.raw(",");
    j.key("settings");
    j.raw("[");
    for (std::size_t i = 0; i < s.settings.size(); ++i) {
        if (i) j.raw(",");
        j.raw("[");
        j.string(s.settings[i].first);
        j.raw(",");
        j.string(s.settings[i].second);
        j.raw("]");
    }
    j.raw("],");
    j.key("before"); writeErrors(j, s.before); j.raw(",");
    j.key("after"); writeErrors(j, s.after); j.raw(",");
    j.key("margin");
    j.raw("{");
    j.key("known"); j.boolean(s.marginKnown); j.raw(",");
    j.key("min"); j.number(s.marginMin, 7); j.raw(",");
    j.key("time"); j.number(s.marginTime, kTimeDecimals);
    j.raw("},");
    j.key("waistShift"); j.number(s.waistShift, 7); j.raw(",");
    j.key("warnings"); writeStrings(j, s.warnings); j.raw(",");
    j.key("physics");
    if (s.physics) {
        j.raw("{");
        j.key("passed"); j.boolean(s.physics->passed); j.raw(",");
        j.key("text"); j.string(s.physics->text);
        j.raw("}");
    } else {
        j.raw("null");
    }
    j.raw("}");
}

void writeRobot(Json& j, const ReportData& d, const ReportMeshes& meshes)
{
    j.key("robot");
    j.raw("{");
    j.key("urdf"); j.string(d.urdf); j.raw(",");
    j.key("meshes");
    j.raw("[");
    for (std::size_t i = 0; i < meshes.embedded.size(); ++i) {
        const EmbeddedMesh& m = meshes.embedded[i];
        if (i) j.raw(",");
        j.raw("{");
        j.key("path"); j.string(m.uri); j.raw(",");
        j.key("format"); j.string(m.format); j.raw(",");
        j.key("data");
        j.base64(m.bytes);
        j.raw("}");
    }
    j.raw("],");
    j.key("leftOut");
    j.raw("[");
    for (std::size_t i = 0; i < meshes.leftOut.size(); ++i) {
        if (i) j.raw(",");
        j.raw("{");
        j.key("path"); j.string(meshes.leftOut[i].uri); j.raw(",");
        j.key("reason"); j.string(meshes.leftOut[i].reason);
        j.raw("}");
    }
    j.raw("],");
    j.key("decimated");
    j.raw("[");
    for (std::size_t i = 0; i < meshes.decimated.size(); ++i) {
        if (i) j.raw(",");
        j.raw("{");
        j.key("path"); j.string(meshes.decimated[i].uri); j.raw(",");
        j.key("from"); j.integer(static_cast<long long>(meshes.decimated[i].fromTriangles)); j.raw(",");
        j.key("to"); j.integer(static_cast<long long>(meshes.decimated[i].toTriangles));
        j.raw("}");
    }
    j.raw("]}");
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
    std::vector<std::string> uris;
    if (!visualMeshUris(data.urdf, uris, error)) return false;
    const ReportMeshes meshes = collectMeshes(uris, data.meshResolver, data.meshBudgetBytes);

    static const std::string_view kStyle = "<!--VLM_STYLE-->";
    static const std::string_view kData = "<!--VLM_DATA-->";
    static const std::string_view kScript = "<!--VLM_SCRIPT-->";
    const std::string_view page = bundle::page;
    const std::size_t atStyle = page.find(kStyle);
    const std::size_t atData = page.find(kData);
    const std::size_t atScript = page.find(kScript);
    if (atStyle == std::string_view::npos || atData < atStyle || atData == std::string_view::npos ||
        atScript < atData || atScript == std::string_view::npos) {
        return fail(error, path + ": the report's page template is damaged in this build");
    }

    html.clear();
    std::size_t meshBytes = 0;
    for (const EmbeddedMesh& m : meshes.embedded) meshBytes += m.bytes.size();
    html.reserve(page.size() + bundle::style.size() + bundle::script.size() + 4 * meshBytes / 3 +
                 data.urdf.size() + 160 * data.times.size() +
                 16 * data.balanced.jointValueSeq.size() + 4096);
    html.append(page.substr(0, atStyle));
    html.append(bundle::style);
    html.append(page.substr(atStyle + kStyle.size(), atData - atStyle - kStyle.size()));
    {
        Json j(html);
        j.raw("{");
        j.key("format"); j.integer(1); j.raw(",");
        j.key("title"); j.string(data.title.empty() ? std::string("Balance report") : data.title); j.raw(",");
        writeSummary(j, data.summary);
        j.raw(",");
        writeFrames(j, data);
        j.raw(",");
        j.key("motions");
        j.raw("{");
        j.key("jointNames"); writeStrings(j, data.jointNames); j.raw(",");
        j.key("balanced"); writeMotion(j, data.balanced); j.raw(",");
        j.key("unbalanced");
        if (data.unbalanced.rootPoseSeq.empty()) j.raw("null");
        else writeMotion(j, data.unbalanced);
        j.raw("},");
        writeRobot(j, data, meshes);
        j.raw("}");
    }
    html.append(page.substr(atData + kData.size(), atScript - atData - kData.size()));
    html.append(bundle::script);
    html.append(page.substr(atScript + kScript.size()));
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
