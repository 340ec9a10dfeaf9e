#include "host/trajectory/DenseMotion.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <tinyxml.h>
#include <Eigen/Geometry>
#include "host/FileText.h"
#include "host/trajectory/CsvText.h"
#include "host/trajectory/DenseChecks.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/NumPyMotion.h"

namespace vlm {

using csv::quoted;

JointOrder jointOrderOf(const Body& body)
{
    JointOrder order;
    for (int j = 0; j < body.numJoints(); ++j) order.columns.push_back(j);
    return order;
}

bool parseUrdfJointOrder(const std::string& xml, const std::string& sourceName, const Body& body,
                         JointOrder& out, std::string* error)
{
    auto fail = [&](int line, const std::string& what) {
        if (error) *error = sourceName + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what;
        return false;
    };
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    if (doc.Error()) return fail(doc.ErrorRow(), std::string("XML error: ") + doc.ErrorDesc());
    const TiXmlElement* robot = doc.RootElement();
    if (!robot || std::string(robot->Value()) != "robot") return fail(0, "no <robot> element");
    JointOrder order;
    std::vector<std::pair<const TiXmlElement*, int>> mimics;
    for (const TiXmlElement* e = robot->FirstChildElement("joint"); e; e = e->NextSiblingElement("joint")) {
        const char* name = e->Attribute("name");
        const char* type = e->Attribute("type");
        if (!name || !type || std::string(type) == "fixed") continue;
        // The loader keeps a floating joint only where it frees the root from a world link:
        // its six degrees of freedom are the root pose, not a joint column.
        if (std::string(type) == "floating") {
            order.floatingJoint = name;
            continue;
        }
        const Link* j = body.joint(name);
        if (!j) return fail(e->Row(), "joint " + quoted(name) + " is not a movable joint of the body");
        if (e->FirstChildElement("mimic")) {
            mimics.emplace_back(e->FirstChildElement("mimic"), j->jointId);
        } else {
            order.columns.push_back(j->jointId);
        }
    }
    for (const auto& [m, id] : mimics) {
        MimicJoint mimic;
        mimic.jointId = id;
        const char* master = m->Attribute("joint");
        const Link* mj = master ? body.joint(master) : nullptr;
        if (!mj) return fail(m->Row(), "the mimic joint follows no movable joint of the body");
        mimic.masterId = mj->jointId;
        double v = 0.0;
        if (m->QueryDoubleAttribute("multiplier", &v) == TIXML_SUCCESS) mimic.multiplier = v;
        if (m->QueryDoubleAttribute("offset", &v) == TIXML_SUCCESS) mimic.offset = v;
        order.mimics.push_back(mimic);
    }
    if (static_cast<int>(order.columns.size() + order.mimics.size()) != body.numJoints()) {
        return fail(0, "the file's movable joints are not the body's (was the body loaded from another file?)");
    }
    out = std::move(order);
    return true;
}

bool loadUrdfJointOrder(const std::string& urdfPath, const Body& body, JointOrder& out,
                        std::string* error)
{
    std::string text;
    if (!readFileText(urdfPath, text, error)) return false;
    return parseUrdfJointOrder(text, urdfPath, body, out, error);
}

namespace {

// What a spreadsheet puts before the text of a "CSV UTF-8" file.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower(path.substr(dot));
}

// The first line's first field: a number, or "time" (format B's first column).
bool looksDense(const std::string& firstLine)
{
    std::size_t i = firstLine.find_first_not_of(" \t\"");
    if (i == std::string::npos) return false;
    const char c = firstLine[i];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' ||
           firstLine.compare(i, 4, "time") == 0;
}

}  // namespace

MotionFileKind motionFileKind(const std::string& path, const std::string& text)
{
    const std::string ext = extensionOf(path);
    if (ext == ".yaml" || ext == ".yml") return MotionFileKind::KeyPoses;
    if (ext == ".csv" || ext == ".txt" || ext == ".npy" || ext == ".npz") return MotionFileKind::Dense;
    if (looksLikeNumPy(text.data(), text.size())) return MotionFileKind::Dense;
    std::string_view t(text);
    if (t.compare(0, 3, kByteOrderMark) == 0) t.remove_prefix(3);
    for (std::size_t at = 0; at < t.size();) {
        const std::size_t end = std::min(t.find('\n', at), t.size());
        const std::string line(t.substr(at, end - at));
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            return looksDense(line) ? MotionFileKind::Dense : MotionFileKind::KeyPoses;
        }
        at = end + 1;
    }
    return MotionFileKind::KeyPoses;
}

MotionFileKind motionFileKind(const std::string& path)
{
    // The first bytes tell it when the name does not: a NumPy file, or the first line.
    std::string head(64 * 1024, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return motionFileKind(path, head);
}

Matrix3 DenseMotion::rootAttitude(int f) const
{
    const Eigen::Vector4d& q = rootQuaternions[static_cast<std::size_t>(f)];
    return Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix();
}

std::string DenseMotion::where(int f) const
{
    const int line = f >= 0 && f < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(f)] : 0;
    return sourceName + (line > 0 ? ":" + std::to_string(line) : std::string());
}

std::string DenseMotion::where(int f, const DenseColumn& c, const std::string* text) const
{
    if (!c.array.empty() || origin.unnamedArray) {
        return sourceName + ": " + (origin.unnamedArray ? std::string() : "array " + csv::quoted(c.array) + ", ") + "frame " +
               std::to_string(f) + (c.column >= 0 ? ", column " + std::to_string(c.column) : std::string());
    }
    const std::string at = where(f);
    const int line = f >= 0 && f < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(f)] : 0;
    if (line <= 0 || c.column < 0) return at;
    if (!text) return at + ", field " + std::to_string(c.column + 1);
    // The line's text: the file without its byte-order mark, as it was read.
    std::string_view t(*text);
    if (t.compare(0, 3, kByteOrderMark) == 0) t.remove_prefix(3);
    std::size_t begin = 0;
    for (int l = 1; l < line && begin != std::string_view::npos; ++l) {
        begin = t.find('\n', begin);
        if (begin != std::string_view::npos) ++begin;
    }
    if (begin == std::string_view::npos) return at;
    std::size_t end = t.find('\n', begin);
    if (end == std::string_view::npos) end = t.size();
    if (end > begin && t[end - 1] == '\r') --end;
    const char* b = t.data() + begin;
    const char* e = t.data() + end;
    const char separator = format == DenseFormat::Named || std::find(b, e, ',') != e ? ',' : ' ';
    std::vector<csv::Field> fields;
    int n = 0;
    csv::splitLine(b, e, separator, fields, n);
    if (c.column >= n) return at;
    return at + ":" + std::to_string(fields[static_cast<std::size_t>(c.column)].column);
}

void applyMimicJoints(DenseMotion& m, const std::vector<MimicJoint>& mimics, const std::vector<char>& given)
{
    for (const MimicJoint& mj : mimics) {
        if (given[static_cast<std::size_t>(mj.jointId)]) continue;
        m.jointValues.row(mj.jointId) = mj.multiplier * m.jointValues.row(mj.masterId).array() + mj.offset;
    }
}

double denseMotionBytesPerFrame(int joints, int extras, int contacts)
{
    // time, line, root position and quaternion, joints, extras, contacts, desired ZMP.
    return 8.0 + 4.0 + 24.0 + 32.0 + 8.0 * joints + 8.0 * extras + contacts + 16.0;
}

namespace {

struct ParseError {
    int line;
    int column;
    std::string what;
};

[[noreturn]] void failAt(int line, int column, const std::string& what)
{
    throw ParseError{line, column, what};
}

// The lines of a text, without their line breaks; blank lines are skipped.
class LineReader {
public:
    LineReader(const char* begin, const char* end) : p_(begin), end_(end) {}
    bool next(const char*& b, const char*& e, int& line)
    {
        while (p_ < end_) {
            const char* start = p_;
            const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
            const char* stop = nl ? nl : end_;
            p_ = nl ? nl + 1 : end_;
            ++line_;
            const char* s = stop;
            if (s > start && s[-1] == '\r') --s;
            bool blank = true;
            for (const char* c = start; c < s; ++c) {
                if (*c != ' ' && *c != '\t') {
                    blank = false;
                    break;
                }
            }
            if (blank) continue;
            b = start;
            e = s;
            line = line_;
            return true;
        }
        return false;
    }

private:
    const char* p_;
    const char* end_;
    int line_ = 0;
};

// The lines of a text that may hold a row: an upper bound of the frames, counted before
// anything is allocated for them.
std::size_t countLines(std::string_view text)
{
    std::size_t n = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); ++n) {
        p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(text.data() + text.size() - p)));
        if (!p) break;
        ++p;
    }
    return n + 1;
}

// Refuses a reading whose memory (the text, the frames as read, what the provider derives from
// them) would exceed the limit, with the figure.
void checkReadingMemory(double textBytes, double rows, int joints, int extras, int contacts, double limit,
                        bool estimated)
{
    const double bytes = textBytes + rows * (denseMotionBytesPerFrame(joints, extras, contacts) +
                                             DenseMotionProvider::initBytesPerFrame(joints));
    if (bytes <= limit) return;
    char figures[160];
    std::snprintf(figures, sizeof figures, "%s of text, %s%.0f rows", csv::bytesText(textBytes).c_str(),
                  estimated ? "about " : "", rows);
    failAt(0, 0, csv::beyondMemoryLimit(bytes, figures, limit, true));
}

std::string fieldText(const csv::Field& f)
{
    std::string t = f.text();
    if (t.size() > 24) t = t.substr(0, 24) + "...";
    return quoted(t);
}

// The field as a number that the dense rule accepts as a `kind`; the message names it as
// prefix + name (built only then).
double number(const csv::Field& f, int line, DenseValue kind, const char* prefix,
              const std::string& name = std::string(), bool quoteName = false)
{
    double v = 0.0;
    const bool isNumber = csv::parseNumber(f, v);
    if (isNumber && std::isfinite(v)) {
        // The bounds first in the common case: a value well within them.
        if (std::abs(v) <= 1e3 && !(kind == DenseValue::Time && v < 0.0)) return v;
        const std::string fault = denseValueFault(kind, v);
        if (fault.empty()) return v;
        const std::string what = prefix + (quoteName ? quoted(name) : name);
        std::string t = csv::printable(f.text());
        if (t.size() > 24) t = t.substr(0, 24) + "...";
        failAt(line, f.column, what + " " + t + " " + fault);
    }
    const std::string what = prefix + (quoteName ? quoted(name) : name);
    failAt(line, f.column, what + (isNumber ? " is not finite: " : " is not a number: ") + fieldText(f));
}

void reserveFrames(DenseMotion& m, std::size_t n)
{
    m.times.reserve(n);
    m.lines.reserve(n);
    m.rootPositions.reserve(n);
    m.rootQuaternions.reserve(n);
}

void checkQuaternion(const Eigen::Vector4d& q, int line, int column)
{
    if (!(q.norm() > 1e-9)) failAt(line, column, "the root quaternion is zero");
    if (!std::isfinite(q.norm())) failAt(line, column, "the root quaternion is beyond range");
}

// Times increase by at least kMinFrameStep.
void checkTimeStep(const DenseMotion& m, double t, const csv::Field& f, int line)
{
    if (m.times.empty()) return;
    if (!(t > m.times.back())) {
        failAt(line, f.column, "time " + fieldText(f) + " is not after the row above's (times must increase)");
    }
    if (t - m.times.back() < kMinFrameStep) {
        char b[64];
        std::snprintf(b, sizeof b, "%g", t - m.times.back());
        char least[64];
        std::snprintf(least, sizeof least, "%g", kMinFrameStep);
        failAt(line, f.column, "time " + fieldText(f) + " is only " + b + " s after the row above's (frames must be " +
                                   "at least " + least + " s apart)");
    }
}

// Grows a numRows × numFrames matrix by doubling its columns; `used` columns are kept.
void ensureColumns(Eigen::MatrixXd& m, int used)
{
    if (used < m.cols()) return;
    m.conservativeResize(m.rows(), std::max<Eigen::Index>(64, 2 * m.cols()));
}

std::string jointList(const Body& body, const std::vector<int>& ids)
{
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + body.joint(ids[i])->jointName;
    return s;
}

// Whether the first fields of the rows climb evenly from about 0, as times do.
bool firstFieldLooksLikeTime(std::string_view text, char separator)
{
    LineReader reader(text.data(), text.data() + text.size());
    const char *b = nullptr, *e = nullptr;
    int line = 0;
    std::vector<csv::Field> fields;
    int n = 0;
    std::vector<double> t;
    while (t.size() < 5 && reader.next(b, e, line)) {
        csv::splitLine(b, e, separator, fields, n);
        double v = 0.0;
        if (n == 0 || !csv::parseNumber(fields[0], v)) return false;
        t.push_back(v);
    }
    if (t.size() < 3 || !(std::abs(t[0]) < 1e-9)) return false;
    const double step = t[1] - t[0];
    if (!(step > 0.0 && step <= 1.0)) return false;
    for (std::size_t i = 2; i < t.size(); ++i) {
        if (!(std::abs(t[i] - t[i - 1] - step) <= 0.01 * step)) return false;
    }
    return true;
}

void parseHeaderless(std::string_view text, const Body& body, const JointOrder& order,
                     const DenseReadOptions& options, DenseMotion& m)
{
    if (!(options.frameRate > 0.0) || !std::isfinite(options.frameRate)) {
        failAt(0, 0, "the frame rate must be finite and positive");
    }
    const int nJ = body.numJoints();
    const int numColumns = 7 + static_cast<int>(order.columns.size());
    const bool wxyz = options.quaternionOrder == QuaternionOrder::Wxyz;
    LineReader reader(text.data(), text.data() + text.size());
    const char *b = nullptr, *e = nullptr;
    int line = 0;
    std::vector<csv::Field> fields;
    int n = 0;
    char separator = 0;
    int frames = 0;
    const std::size_t rows = countLines(text);
    checkReadingMemory(static_cast<double>(text.size()), static_cast<double>(rows), nJ, 0, 0, options.maxBytes, false);
    m.jointValues.setZero(nJ, static_cast<Eigen::Index>(rows));
    reserveFrames(m, rows);
    while (reader.next(b, e, line)) {
        if (!separator) separator = std::find(b, e, ',') != e ? ',' : ' ';
        csv::splitLine(b, e, separator, fields, n);
        if (n != numColumns) {
            const int column = n > numColumns ? fields[static_cast<std::size_t>(numColumns)].column
                                              : static_cast<int>(e - b) + 1;
            if (frames == 0) {
                const bool time = n == numColumns + 1 && firstFieldLooksLikeTime(text, separator);
                failAt(line, column, std::to_string(n) + " columns, but the model " + quoted(body.name()) +
                                         " needs " + std::to_string(numColumns) +
                                         ": root x, y, z, the quaternion " +
                                         (wxyz ? "qw, qx, qy, qz" : "qx, qy, qz, qw") +
                                         ", then " + std::to_string(order.columns.size()) +
                                         " joints in this order: " + jointList(body, order.columns) +
                                         (time ? "; the first column climbs as times do, but a headerless row starts "
                                                 "with the root's x: remove the time column, or name every column in "
                                                 "a header row (format B)"
                                               : ""));
            }
            failAt(line, column, "a ragged row: " + std::to_string(n) + " columns where the rows above have " +
                                     std::to_string(numColumns));
        }
        static const char* const names[7] = {"root x", "root y", "root z", "q1", "q2", "q3", "q4"};
        double v[7];
        for (int i = 0; i < 3; ++i) v[i] = number(fields[static_cast<std::size_t>(i)], line, DenseValue::Length, names[i]);
        for (int i = 3; i < 7; ++i) v[i] = number(fields[static_cast<std::size_t>(i)], line, DenseValue::Quaternion, names[i]);
        const Eigen::Vector4d q = wxyz ? Eigen::Vector4d(v[4], v[5], v[6], v[3]) : Eigen::Vector4d(v[3], v[4], v[5], v[6]);
        checkQuaternion(q, line, fields[3].column);
        for (std::size_t c = 0; c < order.columns.size(); ++c) {
            const int j = order.columns[c];
            m.jointValues(j, frames) = number(fields[7 + c], line, DenseValue::Joint, "joint ", body.joint(j)->jointName, true);
        }
        m.times.push_back(frames / options.frameRate);
        m.lines.push_back(line);
        m.rootPositions.emplace_back(v[0], v[1], v[2]);
        m.rootQuaternions.push_back(q);
        ++frames;
    }
    m.jointValues.conservativeResize(nJ, frames);
    std::vector<char> given(static_cast<std::size_t>(nJ), 1);
    for (const MimicJoint& mj : order.mimics) given[static_cast<std::size_t>(mj.jointId)] = 0;
    applyMimicJoints(m, order.mimics, given);

    DenseOrigin& o = m.origin;
    for (int i = 0; i < 3; ++i) o.root[i].column = i;
    for (int i = 0; i < 4; ++i) o.quaternion[i].column = wxyz ? 4 + i : 3 + i;
    if (wxyz) o.quaternion[3].column = 3;
    o.joints.assign(static_cast<std::size_t>(nJ), DenseColumn());
    for (std::size_t c = 0; c < order.columns.size(); ++c) o.joints[static_cast<std::size_t>(order.columns[c])].column = 7 + static_cast<int>(c);
    o.quaternionOrderGiven = options.quaternionOrderGiven;
    o.frameRateGiven = options.frameRateGiven;
}

// What a format B column holds.
enum class Role { Time, Root, Joint, Contact, Zmp, Extra };

void parseNamed(std::string_view text, const Body& body, const JointOrder& order,
                const DenseReadOptions& options, DenseMotion& m)
{
    LineReader reader(text.data(), text.data() + text.size());
    const char *b = nullptr, *e = nullptr;
    int line = 0;
    std::vector<csv::Field> fields;
    int n = 0;
    if (!reader.next(b, e, line)) failAt(0, 0, "the file is empty");
    csv::splitLine(b, e, ',', fields, n);
    const int headerLine = line;
    const int nJ = body.numJoints();
    static const char* const rootNames[7] = {"root_x", "root_y", "root_z", "root_qx", "root_qy", "root_qz", "root_qw"};

    std::vector<Role> roles(static_cast<std::size_t>(n));
    std::vector<int> slots(static_cast<std::size_t>(n), -1);
    std::map<std::string, int> seen;
    std::vector<int> rootColumn(7, -1), jointColumn(static_cast<std::size_t>(nJ), -1);
    int timeColumn = -1, zmpColumn[2] = {-1, -1};
    std::vector<int> unknown;
    std::vector<std::string> linkNames, jointNames;
    for (int i = 0; i < body.numLinks(); ++i) linkNames.push_back(body.link(i)->name);
    for (int j = 0; j < nJ; ++j) jointNames.push_back(body.joint(j)->jointName);
    for (int c = 0; c < n; ++c) {
        const csv::Field& f = fields[static_cast<std::size_t>(c)];
        const std::string name = f.text();
        if (name.empty()) failAt(headerLine, f.column, "column " + std::to_string(c + 1) + " has no name");
        if (!seen.emplace(name, c).second) {
            failAt(headerLine, f.column, "column " + quoted(name) + " is given twice (columns " +
                                             std::to_string(seen[name] + 1) + " and " + std::to_string(c + 1) + ")");
        }
        Role role = Role::Extra;
        int slot = -1;
        if (name == "time") {
            role = Role::Time;
            timeColumn = c;
        } else if (name.rfind("root_", 0) == 0 &&
                   std::find_if(rootNames, rootNames + 7, [&](const char* r) { return name == r; }) != rootNames + 7) {
            role = Role::Root;
            slot = static_cast<int>(std::find_if(rootNames, rootNames + 7, [&](const char* r) { return name == r; }) - rootNames);
            rootColumn[static_cast<std::size_t>(slot)] = c;
        } else if (const Link* j = body.joint(name)) {
            role = Role::Joint;
            slot = j->jointId;
            jointColumn[static_cast<std::size_t>(slot)] = c;
        } else if (name.rfind("contact_", 0) == 0) {
            const std::string linkName = name.substr(8);
            const Link* l = body.link(linkName);
            if (!l) {
                const std::string close = csv::closeMatches(linkName, linkNames);
                failAt(headerLine, f.column, "column " + quoted(name) + ": the model has no link " + quoted(linkName) +
                                                 (close.empty() ? std::string() : " (did you mean " + close + "?)"));
            }
            role = Role::Contact;
            slot = static_cast<int>(m.contactLinks.size());
            m.contactLinks.push_back(l->index);
        } else if (name == "zmp_desired_x" || name == "zmp_desired_y") {
            role = Role::Zmp;
            slot = name == "zmp_desired_x" ? 0 : 1;
            zmpColumn[slot] = c;
        } else {
            slot = static_cast<int>(m.extraNames.size());
            m.extraNames.push_back(name);
            unknown.push_back(c);
        }
        roles[static_cast<std::size_t>(c)] = role;
        slots[static_cast<std::size_t>(c)] = slot;
    }

    // Missing columns.
    std::string missing;
    if (timeColumn < 0) missing += "\"time\"";
    for (int i = 0; i < 7; ++i) {
        if (rootColumn[static_cast<std::size_t>(i)] < 0) missing += (missing.empty() ? "" : ", ") + quoted(rootNames[i]);
    }
    if (!missing.empty()) failAt(headerLine, 1, "no column " + missing + " (is this a format B file with its header row?)");
    std::vector<char> isMimic(static_cast<std::size_t>(nJ), 0);
    for (const MimicJoint& mj : order.mimics) isMimic[static_cast<std::size_t>(mj.jointId)] = 1;
    std::vector<int> missingJoints;
    for (int j = 0; j < nJ; ++j) {
        if (jointColumn[static_cast<std::size_t>(j)] < 0 && !isMimic[static_cast<std::size_t>(j)]) missingJoints.push_back(j);
    }
    if (!missingJoints.empty()) {
        std::vector<std::string> missingNames;
        for (int j : missingJoints) missingNames.push_back(body.joint(j)->jointName);
        // An unknown column that looks like a missing joint is the likely culprit.
        for (int c : unknown) {
            const csv::Field& f = fields[static_cast<std::size_t>(c)];
            const std::string close = csv::closeMatches(f.text(), missingNames);
            if (!close.empty()) {
                failAt(headerLine, f.column, "unknown joint " + quoted(f.text()) + " (did you mean " + close +
                                                 "?); joints without a column: " + jointList(body, missingJoints));
            }
        }
        failAt(headerLine, 1, "joints without a column: " + jointList(body, missingJoints));
    }
    if ((zmpColumn[0] < 0) != (zmpColumn[1] < 0)) {
        const int c = std::max(zmpColumn[0], zmpColumn[1]);
        failAt(headerLine, fields[static_cast<std::size_t>(c)].column,
               std::string("column ") + (zmpColumn[0] < 0 ? "\"zmp_desired_y\" without \"zmp_desired_x\""
                                                          : "\"zmp_desired_x\" without \"zmp_desired_y\""));
    }
    if (!options.keepExtraColumns && !unknown.empty()) {
        std::string names;
        for (int c : unknown) names += (names.empty() ? "" : ", ") + quoted(fields[static_cast<std::size_t>(c)].text());
        failAt(headerLine, fields[static_cast<std::size_t>(unknown.front())].column,
               "unknown column" + std::string(unknown.size() > 1 ? "s " : " ") + names +
                   " (not a joint of the model nor a column of the format)");
    }
    m.hasDesiredZmp = zmpColumn[0] >= 0;
    m.contacts.assign(m.contactLinks.size(), {});
    const int nE = static_cast<int>(m.extraNames.size());
    const std::size_t rows = countLines(text);
    checkReadingMemory(static_cast<double>(text.size()), static_cast<double>(rows), nJ, nE,
                       static_cast<int>(m.contactLinks.size()), options.maxBytes, false);
    m.jointValues.setZero(nJ, static_cast<Eigen::Index>(rows));
    m.extraValues.setZero(nE, static_cast<Eigen::Index>(rows));
    reserveFrames(m, rows);
    for (auto& c : m.contacts) c.reserve(rows);
    if (m.hasDesiredZmp) m.desiredZmp.reserve(rows);

    int frames = 0;
    const std::vector<std::string> headerNames = [&] {
        std::vector<std::string> h;
        for (int c = 0; c < n; ++c) h.push_back(fields[static_cast<std::size_t>(c)].text());
        return h;
    }();
    const int numColumns = n;
    std::vector<int> contactRows(m.contactLinks.size(), 0);
    while (reader.next(b, e, line)) {
        csv::splitLine(b, e, ',', fields, n);
        if (n != numColumns) {
            const int column = n > numColumns ? fields[static_cast<std::size_t>(numColumns)].column
                                              : static_cast<int>(e - b) + 1;
            failAt(line, column, "a ragged row: " + std::to_string(n) + " columns where the header has " +
                                     std::to_string(numColumns));
        }
        ensureColumns(m.jointValues, frames);
        if (nE) ensureColumns(m.extraValues, frames);
        double t = 0.0;
        Vector3 p;
        Eigen::Vector4d q;
        Eigen::Vector2d z(0.0, 0.0);
        for (int c = 0; c < numColumns; ++c) {
            const csv::Field& f = fields[static_cast<std::size_t>(c)];
            const Role role = roles[static_cast<std::size_t>(c)];
            const int slot = slots[static_cast<std::size_t>(c)];
            const std::string& name = headerNames[static_cast<std::size_t>(c)];
            switch (role) {
            case Role::Time: t = number(f, line, DenseValue::Time, "time"); break;
            case Role::Root: {
                const double v = number(f, line, slot < 3 ? DenseValue::Length : DenseValue::Quaternion, "", name);
                if (slot < 3) p[slot] = v;
                else q[slot - 3] = v;
                break;
            }
            case Role::Joint: m.jointValues(slot, frames) = number(f, line, DenseValue::Joint, "joint ", name, true); break;
            case Role::Contact: {
                const double v = number(f, line, DenseValue::Number, "", name);
                if (v != 0.0 && v != 1.0) failAt(line, f.column, name + " must be 0 or 1, not " + fieldText(f));
                m.contacts[static_cast<std::size_t>(slot)].push_back(v == 1.0 ? 1 : 0);
                contactRows[static_cast<std::size_t>(slot)] += v == 1.0;
                break;
            }
            case Role::Zmp: z[slot] = number(f, line, DenseValue::Length, "", name); break;
            case Role::Extra: m.extraValues(slot, frames) = number(f, line, DenseValue::Number, "column ", name, true); break;
            }
        }
        checkTimeStep(m, t, fields[static_cast<std::size_t>(timeColumn)], line);
        checkQuaternion(q, line, fields[static_cast<std::size_t>(rootColumn[3])].column);
        m.times.push_back(t);
        m.lines.push_back(line);
        m.rootPositions.push_back(p);
        m.rootQuaternions.push_back(q);
        if (m.hasDesiredZmp) m.desiredZmp.push_back(z);
        ++frames;
    }
    m.jointValues.conservativeResize(nJ, frames);
    m.extraValues.conservativeResize(nE, frames);
    std::vector<char> given(static_cast<std::size_t>(nJ), 0);
    for (int j = 0; j < nJ; ++j) given[static_cast<std::size_t>(j)] = jointColumn[static_cast<std::size_t>(j)] >= 0;
    applyMimicJoints(m, order.mimics, given);
    if (!m.contactLinks.empty() && frames > 0 &&
        std::all_of(contactRows.begin(), contactRows.end(), [](int r) { return r == 0; })) {
        std::string names;
        for (int c = 0; c < numColumns; ++c) {
            if (roles[static_cast<std::size_t>(c)] == Role::Contact) names += (names.empty() ? "" : ", ") + headerNames[static_cast<std::size_t>(c)];
        }
        int first = 0;
        while (roles[static_cast<std::size_t>(first)] != Role::Contact) ++first;
        failAt(m.lines.front(), fields[static_cast<std::size_t>(first)].column,
               "no contact anywhere: " + names + " are 0 in every row (a motion needs a foot on the floor)");
    }

    DenseOrigin& o = m.origin;
    o.time.column = timeColumn;
    for (int i = 0; i < 3; ++i) o.root[i].column = rootColumn[static_cast<std::size_t>(i)];
    for (int i = 0; i < 4; ++i) o.quaternion[i].column = rootColumn[static_cast<std::size_t>(3 + i)];
    o.joints.assign(static_cast<std::size_t>(nJ), DenseColumn());
    for (int j = 0; j < nJ; ++j) o.joints[static_cast<std::size_t>(j)].column = jointColumn[static_cast<std::size_t>(j)];
    for (int i = 0; i < 2; ++i) o.zmp[i].column = zmpColumn[i];
    o.contacts.assign(m.contactLinks.size(), DenseColumn());
    for (int c = 0; c < numColumns; ++c) {
        if (roles[static_cast<std::size_t>(c)] == Role::Contact) o.contacts[static_cast<std::size_t>(slots[static_cast<std::size_t>(c)])].column = c;
    }
    o.frameRateFromFile = true;
}

std::string located(const std::string& sourceName, const ParseError& e)
{
    return sourceName + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) +
           (e.line > 0 && e.column > 0 ? ":" + std::to_string(e.column) : std::string()) + ": " + e.what;
}

}  // namespace

bool parseDenseMotion(const std::string& text, const std::string& sourceName, const Body& body,
                      const JointOrder& order, DenseMotion& out, std::string* error,
                      const DenseReadOptions& options)
{
    if (looksLikeNumPy(text.data(), text.size())) {
        return parseNumPyMotion(text, sourceName, body, order, out, error, options);
    }
    DenseMotion m;
    m.sourceName = sourceName;
    try {
        if (static_cast<int>(order.columns.size() + order.mimics.size()) != body.numJoints()) {
            failAt(0, 0, "the joint order does not match the body (was it made for another model?)");
        }
        std::string_view t(text);
        if (t.compare(0, 3, kByteOrderMark) == 0) t.remove_prefix(3);
        std::size_t i = 0;
        while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
        const std::size_t lineEnd = t.find('\n', i);
        const std::string first(t.substr(i, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - i));
        const bool headerless = !first.empty() && looksDense(first) && first.compare(first.find_first_not_of(" \t\""), 4, "time") != 0;
        m.format = headerless ? DenseFormat::Headerless : DenseFormat::Named;
        if (first.empty()) failAt(0, 0, "the file is empty");
        if (headerless) parseHeaderless(t, body, order, options, m);
        else parseNamed(t, body, order, options, m);
        if (m.numFrames() < 2) failAt(m.lines.empty() ? 0 : m.lines.front(), 0, "a dense motion needs at least two rows (frames)");
    } catch (const ParseError& e) {
        if (error) *error = located(sourceName, e);
        return false;
    } catch (const std::bad_alloc&) {
        if (error) *error = sourceName + ": out of memory while reading it";
        return false;
    }
    if (!checkDenseMotion(m, body, error, &text)) return false;
    out = std::move(m);
    return true;
}

bool checkDenseFileSize(const std::string& path, const DenseReadOptions& options, std::string* error)
{
    if (!checkInputFile(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    // The first bytes tell a NumPy file, and the first rows how much the rest will take.
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (looksLikeNumPy(head.data(), head.size())) {
        // Its bytes whole: what its arrays take is bounded as they are read.
        if (static_cast<double>(size) <= options.maxBytes) return true;
        if (error) {
            *error = path + ": " + csv::beyondMemoryLimit(static_cast<double>(size), "the file", options.maxBytes, false);
        }
        return false;
    }
    if (size > static_cast<std::streamoff>(head.size())) {
        // Rows as long on average as the first complete ones, of as many fields.
        const std::size_t lastBreak = head.rfind('\n');
        const std::size_t sampled = lastBreak == std::string::npos ? head.size() : lastBreak + 1;
        const double rows = std::max<double>(1.0, static_cast<double>(countLines(std::string_view(head.data(), sampled)) - 1));
        const double perRow = static_cast<double>(sampled) / rows;
        const std::size_t firstBreak = head.find('\n');
        const std::string firstLine = head.substr(0, firstBreak);
        std::vector<csv::Field> split;
        int fields = 0;
        csv::splitLine(firstLine.data(), firstLine.data() + firstLine.size(),
                       firstLine.find(',') != std::string::npos ? ',' : ' ', split, fields);
        try {
            checkReadingMemory(static_cast<double>(size), static_cast<double>(size) / perRow, std::max(0, fields - 7), 0, 0,
                               options.maxBytes, true);
        } catch (const ParseError& e) {
            if (error) *error = located(path, e);
            return false;
        }
    }
    return true;
}

bool loadDenseMotion(const std::string& path, const Body& body, const JointOrder& order,
                     DenseMotion& out, std::string* error, const DenseReadOptions& options)
{
    if (!checkInputFile(path, error)) return false;
    char magic[8] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    if (looksLikeNumPy(magic, sizeof magic)) return loadNumPyMotion(path, body, order, out, error, options);
    if (!checkDenseFileSize(path, options, error)) return false;
    std::string text;
    try {
        if (!readFileText(path, text, error)) return false;
    } catch (const std::bad_alloc&) {
        if (error) *error = path + ": out of memory while reading it";
        return false;
    }
    return parseDenseMotion(text, path, body, order, out, error, options);
}

}  // namespace vlm
