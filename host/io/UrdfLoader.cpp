#include "host/io/UrdfLoader.h"
#include "host/FileText.h"
#include "host/io/UrdfShapes.h"
#include <mutex>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <console_bridge/console.h>
#include <tinyxml.h>
#include <urdf_parser/urdf_parser.h>
#include "host/io/MessageText.h"

namespace vlm {

namespace {

// Collects what the URDF parser reports while it parses, instead of letting it print.
class ParserMessages : public console_bridge::OutputHandler {
public:
    ParserMessages() { console_bridge::useOutputHandler(this); }
    ~ParserMessages() override { console_bridge::restorePreviousOutputHandler(); }
    ParserMessages(const ParserMessages&) = delete;
    ParserMessages& operator=(const ParserMessages&) = delete;

    void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override
    {
        if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR) {
            if (!errors.empty()) errors += "; ";
            errors += text;
            std::replace(errors.begin(), errors.end(), '\n', ' '); // one line
        }
    }
    std::string errors;
};

Matrix3 toMatrix(const urdf::Rotation& r)
{
    double x, y, z, w;
    r.getQuaternion(x, y, z, w);
    return Eigen::Quaterniond(w, x, y, z).normalized().toRotationMatrix();
}

Vector3 toVector(const urdf::Vector3& v) { return Vector3(v.x, v.y, v.z); }

const char* jointTypeName(int type)
{
    switch (type) {
    case urdf::Joint::FLOATING: return "floating";
    case urdf::Joint::PLANAR: return "planar";
    default: return "unknown";
    }
}

// Where each element named `tag` starts in the document, by its name attribute.
std::map<std::string, int> elementRows(const TiXmlDocument& doc, const char* tag,
                                       std::vector<std::string>* order = nullptr)
{
    std::map<std::string, int> rows;
    const TiXmlElement* robot = doc.FirstChildElement("robot");
    if (!robot) return rows;
    for (const TiXmlElement* e = robot->FirstChildElement(tag); e; e = e->NextSiblingElement(tag)) {
        const char* name = e->Attribute("name");
        if (!name) continue;
        rows.emplace(name, e->Row());
        if (order) order->push_back(name);
    }
    return rows;
}

// Where `text` stops being UTF-8 text (a NUL byte, a byte that starts no character, a
// character cut short or written too long), or npos. The XML parser steps over a
// character's bytes as its first byte announces them, so a broken character at the end
// would take it past the end of the text.
std::size_t firstNonText(const std::string& text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int more = 0;
        unsigned long code = 0;
        if (c == 0) return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return i;
        }
        if (i + static_cast<std::size_t>(more) >= n) return i;
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0u) != 0x80u) return i;
            code = (code << 6) | (d & 0x3Fu);
        }
        // Too long a form, a surrogate, beyond Unicode.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
            (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return i;
        }
        i += static_cast<std::size_t>(more) + 1;
    }
    return std::string::npos;
}

// The deepest nesting of elements in `xml`, read as the XML parser reads it: a '<' followed
// by a letter, '_' or a byte of 127 or more opens an element, "/>" at the end of its tag or
// a later "</" closes it; attribute values are quoted; comments end at "-->", CDATA sections
// at "]]>", and any other markup ("<?...", "<!DOCTYPE ...") at the next '>'. Where the
// document is malformed the count may come out higher than the parser's, never lower, so
// that a document passed here cannot nest deeper in the parser either. Stops counting once
// `limit` is exceeded.
int elementDepth(const std::string& xml, int limit)
{
    const std::size_t n = xml.size();
    int depth = 0, deepest = 0;
    std::size_t i = xml.find('<');
    while (i != std::string::npos && deepest <= limit) {
        std::size_t next = std::string::npos; // where the scan resumes
        const unsigned char c = i + 1 < n ? static_cast<unsigned char>(xml[i + 1]) : 0;
        if (xml.compare(i, 4, "<!--") == 0) {
            next = xml.find("-->", i + 4);
            if (next != std::string::npos) next += 3;
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            next = xml.find("]]>", i + 9);
            if (next != std::string::npos) next += 3;
        } else if (c == '/') {
            if (depth > 0) --depth;
            next = xml.find('>', i + 2);
        } else if (std::isalpha(c) || c == '_' || c >= 127) {
            deepest = std::max(deepest, ++depth);
            std::size_t j = i + 2;
            while (j < n && xml[j] != '>') {
                if (xml[j] == '"' || xml[j] == '\'') {
                    j = xml.find(xml[j], j + 1);
                    if (j == std::string::npos) break;
                }
                ++j;
            }
            if (j != std::string::npos && j < n) {
                if (xml[j - 1] == '/') --depth; // an empty element: <name .../>
                next = j;
            }
        } else {
            next = xml.find('>', i + 1);
        }
        if (next == std::string::npos) break;
        i = xml.find('<', next);
    }
    return deepest;
}

// A number as the URDF parser accepts it: the whole text, optionally signed, in the C
// locale whatever the process's locale is, finite.
bool parseFiniteNumber(const char* begin, const char* end, double& v)
{
    // from_chars reads a leading '-' but no '+'.
    const bool plus = begin != end && *begin == '+';
    if (plus) ++begin;
    if (begin == end || (plus && (*begin == '+' || *begin == '-'))) return false;
    const std::from_chars_result r = std::from_chars(begin, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

// The numeric attributes of the URDF elements the parser reads: element, attribute, how
// many numbers the value holds (1, 3 or 4, white space between them), and the largest
// magnitude that describes a robot (0: any finite number) with its unit; whether it is a size,
// which cannot be negative.
struct NumericAttribute {
    const char* element;
    const char* attribute;
    int count;
    double limit;
    const char* unit;
    bool size = false;
};
constexpr NumericAttribute kNumericAttributes[] = {
    {"origin", "xyz", 3, kMaxUrdfLength, "m"}, {"origin", "rpy", 3, 0.0, ""},
    {"mass", "value", 1, kMaxUrdfMass, "kg"},
    {"inertia", "ixx", 1, kMaxUrdfInertia, "kg m^2"}, {"inertia", "ixy", 1, kMaxUrdfInertia, "kg m^2"},
    {"inertia", "ixz", 1, kMaxUrdfInertia, "kg m^2"}, {"inertia", "iyy", 1, kMaxUrdfInertia, "kg m^2"},
    {"inertia", "iyz", 1, kMaxUrdfInertia, "kg m^2"}, {"inertia", "izz", 1, kMaxUrdfInertia, "kg m^2"},
    // A direction: its length does not matter, but squared it must stay finite.
    {"axis", "xyz", 3, kMaxUrdfLength, ""},
    {"limit", "lower", 1, 0.0, ""}, {"limit", "upper", 1, 0.0, ""},
    {"limit", "effort", 1, 0.0, ""}, {"limit", "velocity", 1, 0.0, ""},
    {"dynamics", "damping", 1, 0.0, ""}, {"dynamics", "friction", 1, 0.0, ""},
    {"safety_controller", "soft_lower_limit", 1, 0.0, ""},
    {"safety_controller", "soft_upper_limit", 1, 0.0, ""},
    {"safety_controller", "k_position", 1, 0.0, ""}, {"safety_controller", "k_velocity", 1, 0.0, ""},
    {"calibration", "rising", 1, 0.0, ""}, {"calibration", "falling", 1, 0.0, ""},
    {"mimic", "multiplier", 1, 0.0, ""}, {"mimic", "offset", 1, 0.0, ""},
    {"box", "size", 3, kMaxUrdfLength, "m", true},
    {"cylinder", "radius", 1, kMaxUrdfLength, "m", true}, {"cylinder", "length", 1, kMaxUrdfLength, "m", true},
    {"sphere", "radius", 1, kMaxUrdfLength, "m", true}, {"mesh", "scale", 3, 0.0, ""},
    {"color", "rgba", 4, 0.0, ""},
};

// Reads `text` as one number, or as `count` numbers separated by white space; `largest` is
// the largest magnitude among them, `smallest` the smallest of them.
bool readNumbers(const char* text, int count, double& largest, double& smallest)
{
    double v;
    largest = 0.0;
    smallest = std::numeric_limits<double>::infinity();
    if (count == 1) {
        if (!parseFiniteNumber(text, text + std::strlen(text), v)) return false;
        largest = std::abs(v);
        smallest = v;
        return true;
    }
    const char* p = text;
    for (int k = 0; k < count; ++k) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        const char* start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!parseFiniteNumber(start, p, v)) return false;
        largest = std::max(largest, std::abs(v));
        smallest = std::min(smallest, v);
    }
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// The first numeric attribute in the robot's links and joints that is not a finite number
// (the URDF parser would drop the element that holds it, or read it as NaN) or lies beyond
// any robot's range: false with a message naming the element, its link or joint and its line.
bool checkNumericAttributes(const TiXmlDocument& doc, std::string& what, int& row)
{
    const TiXmlElement* robot = doc.FirstChildElement("robot");
    if (!robot) return true;
    for (const TiXmlElement* top = robot->FirstChildElement(); top; top = top->NextSiblingElement()) {
        const char* ownerName = top->Attribute("name");
        const std::string owner = std::string(top->Value()) + " \"" + (ownerName ? ownerName : "") + "\"";
        // Every element below the link or joint, depth first in the order of the file.
        std::vector<const TiXmlElement*> stack{top};
        while (!stack.empty()) {
            const TiXmlElement* e = stack.back();
            stack.pop_back();
            for (const NumericAttribute& a : kNumericAttributes) {
                if (std::strcmp(e->Value(), a.element) != 0) continue;
                const char* value = e->Attribute(a.attribute);
                if (!value) continue;
                double largest = 0.0, smallest = 0.0;
                const bool numbers = readNumbers(value, a.count, largest, smallest);
                const bool negative = numbers && a.size && smallest < 0.0;
                if (numbers && !negative && (a.limit == 0.0 || largest <= a.limit)) continue;
                what = "<" + std::string(a.element) + "> " + a.attribute + " \"" + shownValue(value) + "\" of " + owner;
                if (!numbers) {
                    what += a.count == 1 ? " is not a number" : " is not " + std::to_string(a.count) + " numbers";
                } else if (negative) {
                    what += " is negative: a size is 0 or more";
                } else {
                    what += " is beyond " + shownNumber(a.limit) + (*a.unit ? " " : "") + a.unit +
                            ", outside any robot's range";
                }
                row = e->Row();
                return false;
            }
            // Children in reverse, so that they are met in the order of the file.
            const std::size_t first = stack.size();
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                stack.push_back(c);
            }
            std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
        }
    }
    return true;
}

// The joints must make the links a tree: no link is the child of two joints, and no chain of
// joints leads back to where it started. (On a cycle the URDF parser builds links that own
// each other and are never freed, also when it refuses the file, so this is checked first.)
bool checkJointTree(const TiXmlDocument& doc, std::string& what, int& row)
{
    const TiXmlElement* robot = doc.FirstChildElement("robot");
    if (!robot) return true;
    struct ParentJoint {
        std::string parent, joint;
        int row;
    };
    std::map<std::string, ParentJoint> parentOf; // by child link
    for (const TiXmlElement* j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
        const TiXmlElement* p = j->FirstChildElement("parent");
        const TiXmlElement* c = j->FirstChildElement("child");
        const char* parent = p ? p->Attribute("link") : nullptr;
        const char* child = c ? c->Attribute("link") : nullptr;
        if (!parent || !child) continue; // the URDF parser says what is missing
        const char* name = j->Attribute("name");
        const std::string jointName = name ? name : "";
        const auto added = parentOf.emplace(child, ParentJoint{parent, jointName, j->Row()});
        if (!added.second) {
            what = "link \"" + std::string(child) + "\" is the child of two joints, \"" +
                   added.first->second.joint + "\" and \"" + jointName + "\"";
            row = j->Row();
            return false;
        }
    }
    // Up from every link; a link met again on the same walk closes a cycle. Each link is
    // walked over once: a walk stops at a link an earlier walk finished.
    std::map<std::string, int> walk; // link → the walk that reached it (1, 2, ...)
    int walkNumber = 0;
    for (const auto& start : parentOf) {
        ++walkNumber;
        std::string link = start.first;
        for (;;) {
            const auto seen = walk.emplace(link, walkNumber);
            if (!seen.second) {
                if (seen.first->second != walkNumber) break; // joins a finished walk
                const ParentJoint& j = parentOf.at(link);
                what = "the joints form a cycle through link \"" + link + "\" (joint \"" + j.joint +
                       "\"): the links must make a tree";
                row = j.row;
                return false;
            }
            const auto up = parentOf.find(link);
            if (up == parentOf.end()) break; // a root
            link = up->second.parent;
        }
    }
    return true;
}

}  // namespace

void UrdfModel::setShapes(std::vector<LinkShape> collisionShapes)
{
    shapes = std::move(collisionShapes);
    boxes.clear();
    for (const LinkShape& s : shapes) {
        if (s.type == ShapeType::Box) boxes.push_back(boxOfShape(s));
    }
    linkSoles = body ? solesOfShapes(shapes, body->numLinks()) : std::vector<Sole>();
    // The collision meshes that were not read, once each, in one line.
    std::vector<const LinkShape*> unread;
    for (const LinkShape& s : shapes) {
        if (s.type != ShapeType::Mesh || s.mesh) continue;
        const bool named = std::any_of(unread.begin(), unread.end(), [&](const LinkShape* u) { return u->meshUri == s.meshUri; });
        if (!named) unread.push_back(&s);
    }
    if (unread.empty()) return;
    constexpr std::size_t kNamed = 3;
    std::string line = unread.size() == 1 ? "a collision mesh is left out of the soles: " : "collision meshes are left out of the soles: ";
    for (std::size_t i = 0; i < unread.size() && i < kNamed; ++i) {
        line += (i ? ", \"" : "\"") + unread[i]->meshUri + "\" (" + unread[i]->meshProblem + ")";
    }
    if (unread.size() > kNamed) line += " and " + std::to_string(unread.size() - kNamed) + " more";
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    notes.push_back(line);
}

bool UrdfModel::findSole(int linkIndex, Sole& out) const
{
    for (const Sole& s : linkSoles) {
        if (s.linkIndex != linkIndex) continue;
        out = s;
        return true;
    }
    return false;
}

namespace {

// What makes a document or a link unusable, with the line it starts at (0: unknown).
struct Problem {
    int row = 0;
    std::string what;
    bool ok() const { return what.empty(); }
};

int rowOf(const std::map<std::string, int>& rows, const std::string& name)
{
    const auto it = rows.find(name);
    return it == rows.end() ? 0 : it->second;
}

// Checks made on the text before the URDF parser sees it: UTF-8, nesting depth, well-formed
// XML with a <robot>, numbers it can read and a joint tree; the element lines for messages.
Problem checkDocument(const std::string& xml, std::vector<std::string>& jointOrder,
                      std::map<std::string, int>& jointRows, std::map<std::string, int>& linkRows)
{
    if (const std::size_t bad = firstNonText(xml); bad != std::string::npos) {
        const auto end = xml.begin() + static_cast<std::ptrdiff_t>(bad);
        const int line = 1 + static_cast<int>(std::count(xml.begin(), end, '\n'));
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(xml[bad]));
        return {line, std::string("the file is not UTF-8 text (byte ") + byte + "): save it as UTF-8"};
    }
    // The XML parser descends one call per nested element: a document nested deep enough
    // would overflow the stack, so its depth is measured before any parse.
    if (elementDepth(xml, kMaxUrdfElementDepth) > kMaxUrdfElementDepth) {
        return {0, "elements are nested more than " + std::to_string(kMaxUrdfElementDepth) +
                       " deep, which no robot needs"};
    }
    // Well-formedness first, for a line number the URDF parser does not give.
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    if (doc.Error()) return {doc.ErrorRow(), std::string("XML error: ") + doc.ErrorDesc()};
    if (!doc.FirstChildElement("robot")) return {0, "no <robot> element: not a URDF document"};
    // The URDF parser reports a value it cannot read and goes on without the element that
    // holds it (a link's whole inertial, a collision shape); checked here first for the line.
    Problem p;
    if (!checkNumericAttributes(doc, p.what, p.row) || !checkJointTree(doc, p.what, p.row)) return p;
    jointRows = elementRows(doc, "joint", &jointOrder);
    linkRows = elementRows(doc, "link");
    return {};
}

// The description of one link of `model` for the body builder, from the URDF's link and its
// parent joint (none for the root, or when the parent joint is `floatingJoint`, which may be
// null).
Problem describeLink(const urdf::ModelInterface& model, const urdf::Link& ul,
                     const urdf::Joint* floatingJoint, const std::map<std::string, int>& jointRows,
                     const std::map<std::string, int>& linkRows, BodyBuilder::LinkDescription& s)
{
    s.name = ul.name;
    const urdf::JointSharedPtr parentJoint =
        ul.parent_joint.get() == floatingJoint ? nullptr : ul.parent_joint;
    if (const urdf::JointSharedPtr j = parentJoint) {
        const int row = rowOf(jointRows, j->name);
        s.parentName = j->parent_link_name;
        s.jointName = j->name;
        s.offsetTranslation = toVector(j->parent_to_joint_origin_transform.position);
        s.offsetRotation = toMatrix(j->parent_to_joint_origin_transform.rotation);
        s.jointAxis = toVector(j->axis);
        switch (j->type) {
        case urdf::Joint::REVOLUTE:
        case urdf::Joint::PRISMATIC:
            s.jointType = j->type == urdf::Joint::REVOLUTE ? JointType::Revolute : JointType::Prismatic;
            if (j->limits) {
                s.jointLowerLimit = j->limits->lower;
                s.jointUpperLimit = j->limits->upper;
                // No joint value would lie within such limits.
                if (s.jointLowerLimit > s.jointUpperLimit) {
                    std::ostringstream os;
                    os << "joint \"" << j->name << "\" has its lower limit " << s.jointLowerLimit
                       << " above its upper limit " << s.jointUpperLimit;
                    return {row, os.str()};
                }
            }
            break;
        case urdf::Joint::CONTINUOUS:
            s.jointType = JointType::Revolute;
            break;
        case urdf::Joint::FIXED:
            s.jointType = JointType::Fixed;
            s.jointAxis = Vector3::UnitZ();
            break;
        default:
            return {row, "joint \"" + j->name + "\" is of type " + jointTypeName(j->type) +
                             ", which is not supported (only revolute, continuous, prismatic "
                             "and fixed; a floating joint only from a massless world link to "
                             "the robot's root)"};
        }
        if (j->mimic && s.jointType != JointType::Fixed) {
            s.mimicJoint = j->mimic->joint_name;
            // The body names a joint named "" after its child link, and takes no name for no
            // mimic at all.
            if (s.mimicJoint.empty()) {
                const urdf::JointConstSharedPtr master = model.getJoint("");
                if (!master) return {row, "joint \"" + j->name + "\" mimics \"\", which is no joint of the robot"};
                s.mimicJoint = master->child_link_name;
            }
            s.mimicMultiplier = j->mimic->multiplier;
            s.mimicOffset = j->mimic->offset;
        }
        if (s.jointType != JointType::Fixed && !(s.jointAxis.norm() > 1e-12)) {
            return {row, "joint \"" + j->name + "\" has a zero axis"};
        }
    }
    if (const urdf::InertialSharedPtr in = ul.inertial) {
        s.mass = in->mass;
        s.localCm = toVector(in->origin.position);
        // The inertia is given about the CM in the inertial frame (rotation Ri from that
        // frame to the link's): I_link = Ri·I·Riᵀ.
        Matrix3 I;
        I << in->ixx, in->ixy, in->ixz,
             in->ixy, in->iyy, in->iyz,
             in->ixz, in->iyz, in->izz;
        const Matrix3 Ri = toMatrix(in->origin.rotation);
        s.inertia = Ri * I * Ri.transpose();
        if (!std::isfinite(s.mass) || s.mass < 0.0 || !s.inertia.allFinite() || !s.localCm.allFinite()) {
            return {rowOf(linkRows, ul.name), "link \"" + ul.name + "\" has a negative or invalid mass or inertia"};
        }
    }
    return {};
}

// The collision shapes of the body's links, in file order per link, with their meshes read
// where the mesh rule lets them be (one read per file).
std::vector<LinkShape> collisionShapes(const urdf::ModelInterface& model, const Body& body, const std::string& modelDir,
                                       const std::vector<std::string>& searchDirs)
{
    std::vector<LinkShape> shapes;
    std::map<std::string, std::shared_ptr<const TriangleMesh>> read;
    std::map<std::string, std::string> unread;
    for (int k = 0; k < body.numLinks(); ++k) {
        const urdf::LinkConstSharedPtr ul = model.getLink(body.link(k)->name);
        if (!ul) continue;
        for (const urdf::CollisionSharedPtr& c : ul->collision_array) {
            LinkShape s;
            if (!c || !shapeOfUrdfGeometry(c->geometry.get(), c->origin, k, modelDir, searchDirs, s)) continue;
            if (s.type == ShapeType::Mesh && !s.meshPath.empty()) {
                if (const auto r = read.find(s.meshPath); r != read.end()) {
                    s.mesh = r->second;
                } else if (const auto u = unread.find(s.meshPath); u != unread.end()) {
                    s.meshProblem = u->second;
                } else {
                    auto mesh = std::make_shared<TriangleMesh>();
                    std::string why;
                    if (loadMeshFile(s.meshPath, *mesh, &why)) {
                        s.mesh = read[s.meshPath] = std::move(mesh);
                    } else {
                        s.meshProblem = unread[s.meshPath] = why;
                    }
                }
            }
            shapes.push_back(std::move(s));
        }
    }
    return shapes;
}

}  // namespace

bool loadUrdfFromString(const std::string& xml, const std::string& sourceName, UrdfModel& out,
                        std::string* error, const std::vector<std::string>& meshSearchDirs)
{
    out = UrdfModel();
    // A xacro file (macros and ${...} expressions on top of URDF) fails as URDF; say so. An
    // expanded file may keep xacro comments, so this is only a hint to a failure.
    const bool looksLikeXacro = xml.find("<xacro:") != std::string::npos || xml.find("${") != std::string::npos;
    auto fail = [&](const std::string& reason, int row = 0) {
        const std::string why =
            reason + (looksLikeXacro ? "; this looks like a xacro file: expand it first "
                                       "(xacro model.urdf.xacro > model.urdf)"
                                     : "");
        if (error) {
            *error = row > 0 ? sourceName + ":" + std::to_string(row) + ": " + why
                             : sourceName + ": " + why;
            // Names and values from the file may hold line breaks: the message stays one line.
            std::replace_if(error->begin(), error->end(),
                            [](char c) { return c == '\n' || c == '\r'; }, ' ');
        }
        out = UrdfModel();
        return false;
    };

    std::vector<std::string> jointOrder;
    std::map<std::string, int> jointRows, linkRows;
    if (const Problem p = checkDocument(xml, jointOrder, jointRows, linkRows); !p.ok()) {
        return fail(p.what, p.row);
    }

    urdf::ModelInterfaceSharedPtr model;
    std::string parserErrors;
    try {
        // The parser's output handler is one for the whole process: one parse at a time, so
        // that threads loading robots at once keep their messages apart.
        static std::mutex parserMutex;
        const std::lock_guard<std::mutex> lock(parserMutex);
        ParserMessages messages;
        model = urdf::parseURDF(xml);
        parserErrors = messages.errors;
    } catch (const std::exception& e) {
        return fail(std::string("invalid URDF: ") + e.what());
    }
    // Any error it reports makes the model incomplete, also when it still returns one.
    if (!model || !parserErrors.empty()) {
        return fail("invalid URDF" + (parserErrors.empty() ? std::string() : ": " + parserErrors));
    }
    urdf::LinkConstSharedPtr root = model->getRoot();
    if (!root) return fail("invalid URDF: no root link");
    // A robot fastened to a "world" link by a floating joint floats anyway: its root is that
    // joint's child (a massless world link with that one joint only). The joint is told by
    // itself, not by its name: a name may be empty.
    const urdf::Joint* floatingJoint = nullptr;
    if (root->child_joints.size() == 1 && root->child_joints[0]->type == urdf::Joint::FLOATING &&
        (!root->inertial || root->inertial->mass == 0.0)) {
        floatingJoint = root->child_joints[0].get();
        root = model->getLink(root->child_joints[0]->child_link_name);
        if (!root) return fail("invalid URDF: the floating joint has no child link");
    }

    // The root first, then each joint's child in file order: the builder keeps that order
    // among siblings.
    BodyBuilder builder(model->getName());
    auto addLink = [&](const urdf::Link& ul) {
        BodyBuilder::LinkDescription s;
        const Problem p = describeLink(*model, ul, floatingJoint, jointRows, linkRows, s);
        if (p.ok()) builder.addLink(std::move(s));
        return p;
    };
    Problem problem = addLink(*root);
    for (const std::string& jointName : jointOrder) {
        if (!problem.ok()) break;
        const urdf::JointConstSharedPtr j = model->getJoint(jointName);
        if (!j || j.get() == floatingJoint) continue;
        const urdf::LinkConstSharedPtr child = model->getLink(j->child_link_name);
        if (child) problem = addLink(*child);
    }
    if (!problem.ok()) return fail(problem.what, problem.row);

    std::string buildError;
    BodyPtr body = builder.build(&buildError);
    if (!body) return fail(buildError);
    // A robot without mass cannot be balanced, and a sum that is not finite is no mass.
    const double totalMass = body->totalMass();
    if (!(totalMass > 0.0 && std::isfinite(totalMass))) {
        std::ostringstream os;
        os << "the robot's total mass " << totalMass
           << " kg is not positive (give its links <inertial> elements with a <mass>)";
        return fail(os.str());
    }
    out.body = body;
    std::string modelDir = std::filesystem::path(sourceName).parent_path().string();
    if (modelDir.empty()) modelDir = ".";
    out.setShapes(collisionShapes(*model, *body, modelDir, meshSearchDirs));
    return true;
}

bool loadUrdf(const std::string& path, UrdfModel& out, std::string* error,
              const std::vector<std::string>& meshSearchDirs)
{
    std::string text;
    if (!readFileText(path, text, error)) {
        out = UrdfModel();
        return false;
    }
    return loadUrdfFromString(text, path, out, error, meshSearchDirs);
}

BodyPtr loadUrdf(const std::string& path, std::string* error)
{
    UrdfModel model;
    if (!loadUrdf(path, model, error)) return BodyPtr();
    return model.body;
}

bool copyUrdfModel(const UrdfModel& model, UrdfModel& out)
{
    out = UrdfModel();
    if (!model.body) return false;
    BodyPtr copy = model.body->clone();
    if (!copy) return false;
    out.body = copy;
    out.shapes = model.shapes;
    out.boxes = model.boxes;
    out.linkSoles = model.linkSoles;
    out.notes = model.notes;
    return true;
}

}  // namespace vlm
