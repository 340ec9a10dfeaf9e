#include "host/io/MjcfLoader.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <Eigen/Eigenvalues>
#include <tinyxml2.h>
#include "host/io/MeshFile.h"
#include "host/io/MjcfMesh.h"
#include "host/io/MessageText.h"
#include "host/FileText.h"

namespace vlm {

namespace fs = std::filesystem;

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr double kPi = 3.14159265358979323846;
// MuJoCo's smallest norm of a direction or quaternion, and smallest eigenvalue of an inertia
// given in full (mjEPS), and its smallest volume of a geom that takes a mass (mjMINVAL).
constexpr double kMjEps = 1e-14;
constexpr double kMjMinVal = 1e-15;
// The largest joint value or angle in a file [rad, m or degrees]: beyond it a value is a
// fault, and its sine would say nothing.
constexpr double kMaxMjcfAngle = 1e6;
// The largest density of a geom [kg/m³]; the mass it gives is checked against kMaxUrdfMass.
constexpr double kMaxMjcfDensity = 1e6;
// How many names a note lists before it counts the rest.
constexpr std::size_t kNamesListed = 5;

// A fault in the file: the element where it is written (null: the document as a whole, or
// the place `at` names).
struct MjcfError {
    const XMLElement* where;
    std::string what;
    std::string at; // "file:line" where no element holds the fault
};

[[noreturn]] void fail(const XMLElement* where, std::string what) { throw MjcfError{where, std::move(what), {}}; }

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

bool named(const XMLElement* e, const char* tag) { return std::strcmp(e->Name(), tag) == 0; }

// "<geom name="toe">" or "<geom>": how a message names an element.
std::string describe(const XMLElement* e)
{
    const char* name = e->Attribute("name");
    return "<" + std::string(e->Name()) + (name && *name ? " name=" + inQuotes(name) : std::string()) + ">";
}

// The XML parser's error, with the detail it gives after the line ("XMLElement name=body").
std::string xmlError(const XMLDocument& d)
{
    std::string out = std::string("XML error: ") + d.ErrorName();
    const std::string text = d.ErrorStr() ? d.ErrorStr() : "";
    const std::size_t line = text.find("Line number=");
    const std::size_t detail = line == std::string::npos ? line : text.find(": ", line);
    if (detail != std::string::npos && detail + 2 < text.size()) out += " (" + shownValue(text.substr(detail + 2).c_str()) + ")";
    return out;
}

// ---------------------------------------------------------------------------------------
// The documents of a model: its file and the files it includes, with <include> elements
// standing for the children of the included file's root.

class Documents {
public:
    Documents(std::string sourceName, const fs::path& modelDir)
        : sourceName_(std::move(sourceName)), modelDir_(modelDir)
    {
    }

    // Parses the model's text, then every file it includes.
    const XMLElement* open(const std::string& xml)
    {
        const XMLDocument& doc = parse(xml, sourceName_, nullptr);
        const XMLElement* root = doc.RootElement();
        if (!root || !named(root, "mujoco")) fail(root, "no <mujoco> element: not an MJCF document");
        std::error_code ec;
        treeRoot_ = fs::weakly_canonical(fs::absolute(modelDir_, ec), ec);
        expand(root, 1, modelDir_, 0);
        return root;
    }

    // The children of `e` in document order, an <include> replaced by the children of the
    // included file's root.
    std::vector<const XMLElement*> children(const XMLElement* e) const
    {
        std::vector<const XMLElement*> out;
        appendChildren(e, out);
        return out;
    }

    // "file:line" of an element, or the model's name for none.
    std::string where(const XMLElement* e) const
    {
        if (!e) return sourceName_;
        const auto it = names_.find(e->GetDocument());
        const std::string& file = it == names_.end() ? sourceName_ : it->second;
        return e->GetLineNum() > 0 ? file + ":" + std::to_string(e->GetLineNum()) : file;
    }

    const fs::path& modelDir() const { return modelDir_; }

private:
    const XMLDocument& parse(const std::string& text, const std::string& name, const XMLElement* include)
    {
        auto doc = std::make_unique<XMLDocument>();
        doc->Parse(text.data(), text.size());
        names_[doc.get()] = name;
        const XMLDocument& d = *doc;
        docs_.push_back(std::move(doc));
        if (d.Error()) {
            std::string why = d.ErrorID() == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED
                                  ? "elements are nested more than " +
                                        std::to_string(TINYXML2_MAX_ELEMENT_DEPTH) +
                                        " deep, which no robot needs"
                                  : xmlError(d);
            const std::string at = name + (d.ErrorLineNum() > 0 ? ":" + std::to_string(d.ErrorLineNum()) : "");
            if (include) fail(include, "the included file " + at + ": " + why);
            throw MjcfError{nullptr, why, at};
        }
        return d;
    }

    void appendChildren(const XMLElement* e, std::vector<const XMLElement*>& out) const
    {
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const auto it = included_.find(c);
            if (it != included_.end()) {
                appendChildren(it->second, out);
            } else {
                out.push_back(c);
            }
        }
    }

    // Reads the files that <include>s below `e` name; `depth` is the nesting of e's children
    // in the model as expanded, `dir` the folder of e's file.
    void expand(const XMLElement* e, int depth, const fs::path& dir, int includeDepth)
    {
        for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (depth > kMaxUrdfElementDepth) {
                fail(c, "elements are nested more than " + std::to_string(kMaxUrdfElementDepth) +
                            " deep (through <include>), which no robot needs");
            }
            if (!named(c, "include")) {
                expand(c, depth + 1, dir, includeDepth);
                continue;
            }
            if (c->FirstChildElement()) fail(c, "<include> has elements inside: it takes a file attribute only");
            const char* file = c->Attribute("file");
            if (!file || !*file) fail(c, "<include> has no file attribute");
            if (includeDepth >= kMaxMjcfIncludeDepth) {
                fail(c, "includes are nested more than " + std::to_string(kMaxMjcfIncludeDepth) + " deep");
            }
            const fs::path path = findInclude(c, file, dir);
            std::error_code ec;
            const std::string key = fs::weakly_canonical(path, ec).string();
            if (!included_files_.insert(key).second) {
                fail(c, "the file " + inQuotes(file) + " is included a second time (a file is included once; a cycle?)");
            }
            std::string text, why;
            if (!readFileText(path.string(), text, &why)) fail(c, "the included file " + why);
            const XMLDocument& doc = parse(text, path.string(), c);
            const XMLElement* root = doc.RootElement();
            if (!root) fail(c, "the included file " + inQuotes(path.string()) + " has no element");
            included_[c] = root;
            expand(root, depth, path.parent_path(), includeDepth + 1);
        }
    }

    // An included file: relative to the including file's folder, then to the model's; a
    // regular file inside the model file's folder tree.
    fs::path findInclude(const XMLElement* c, const std::string& file, const fs::path& dir) const
    {
        const fs::path given(file);
        std::vector<fs::path> candidates;
        if (given.is_absolute()) {
            candidates.push_back(given);
        } else {
            candidates.push_back(dir / given);
            candidates.push_back(modelDir_ / given);
        }
        for (const fs::path& p : candidates) {
            std::error_code ec;
            if (!fs::is_regular_file(p, ec)) continue;
            const fs::path real = fs::weakly_canonical(p, ec);
            const fs::path rel = real.lexically_relative(treeRoot_);
            if (ec || rel.empty() || *rel.begin() == "..") {
                fail(c, "the included file " + inQuotes(file) + " lies outside the model's folder " +
                            inQuotes(treeRoot_.string()) + ": copy it there");
            }
            return p;
        }
        fail(c, "the included file " + inQuotes(file) + " is not found (looked in " + inQuotes(dir.string()) +
                    (dir == modelDir_ ? std::string() : " and " + inQuotes(modelDir_.string())) + ")");
    }

    std::string sourceName_;
    fs::path modelDir_, treeRoot_;
    std::vector<std::unique_ptr<XMLDocument>> docs_;
    std::unordered_map<const XMLDocument*, std::string> names_;
    std::unordered_map<const XMLElement*, const XMLElement*> included_;
    std::set<std::string> included_files_;
};

// ---------------------------------------------------------------------------------------
// Numbers and keywords.

// One number as MuJoCo reads it (optionally signed, in the C locale whatever the process's
// locale is), finite.
bool parseNumber(const char* begin, const char* end, double& v)
{
    if (begin != end && *begin == '+') ++begin;
    if (begin == end || *begin == '+') return false;
    const std::from_chars_result r = std::from_chars(begin, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

// The numbers of `text`, separated by white space; false at a token that is not a number.
bool parseNumbers(const char* text, std::vector<double>& out)
{
    out.clear();
    const char* p = text;
    for (;;) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) return true;
        const char* start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        double v;
        if (!parseNumber(start, p, v)) return false;
        out.push_back(v);
    }
}

// What a number stands for: the largest magnitude that describes a robot, and its unit.
struct Magnitude {
    double limit; // 0: any finite number
    const char* unit;
};
const Magnitude kLength{kMaxUrdfLength, "m"};
const Magnitude kMass{kMaxUrdfMass, "kg"};
const Magnitude kInertia{kMaxUrdfInertia, "kg m^2"};
const Magnitude kDirection{kMaxUrdfLength, ""};
const Magnitude kAngle{kMaxMjcfAngle, ""};
const Magnitude kDensity{kMaxMjcfDensity, "kg/m^3"};
const Magnitude kAnyNumber{0.0, ""};

// The orientation attributes of a frame; an element gives at most one.
const char* const kOrientations[] = {"quat", "axisangle", "xyaxes", "zaxis", "euler"};

bool isOrientation(const std::string& attribute)
{
    for (const char* o : kOrientations) {
        if (attribute == o) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Default classes: per class and element kind, which element of the <default> tree writes
// each attribute (so that a message names the line the value comes from).

using ClassAttributes = std::map<std::string, const XMLElement*>;

struct DefaultClass {
    std::string name;
    std::map<std::string, ClassAttributes> kinds; // "joint", "geom", "mesh", "material", ...
};

// Sets the attributes `e` writes over those inherited; an element that gives an orientation
// replaces the inherited one.
void applyAttributes(ClassAttributes& into, const XMLElement* e)
{
    bool orients = false;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (isOrientation(a->Name())) orients = true;
    }
    if (orients) {
        for (const char* o : kOrientations) into.erase(o);
    }
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (std::strcmp(a->Name(), "class") != 0) into[a->Name()] = e;
    }
}

// One element read with the defaults of its class: its own attributes first, then the class's.
class Props {
public:
    Props(const XMLElement* e, const ClassAttributes* defaults) : e_(e), defaults_(defaults)
    {
        for (const char* o : kOrientations) {
            if (e->Attribute(o)) ownOrientation_ = true;
        }
    }

    const XMLElement* element() const { return e_; }

    // The value of `name` and the element that writes it, or null.
    const char* get(const char* name, const XMLElement** from = nullptr) const
    {
        if (const char* v = e_->Attribute(name)) {
            if (from) *from = e_;
            return v;
        }
        if (!defaults_ || (ownOrientation_ && isOrientation(name))) return nullptr;
        const auto it = defaults_->find(name);
        if (it == defaults_->end()) return nullptr;
        if (from) *from = it->second;
        return it->second->Attribute(name);
    }
    bool has(const char* name) const { return get(name) != nullptr; }

    std::string text(const char* name, const std::string& fallback = std::string()) const
    {
        const char* v = get(name);
        return v ? std::string(v) : fallback;
    }

    // Between `minCount` and `maxCount` numbers within `m`; empty when the attribute is absent.
    std::vector<double> numbers(const char* name, std::size_t minCount, std::size_t maxCount,
                                const Magnitude& m) const
    {
        const XMLElement* from = nullptr;
        const char* v = get(name, &from);
        std::vector<double> out;
        if (!v) return out;
        const std::string head = describe(from) + ": " + name + " " + inQuotes(shownValue(v));
        const std::string count = minCount == maxCount ? std::to_string(minCount) + (minCount == 1 ? " number" : " numbers")
                                                       : std::to_string(minCount) + " to " + std::to_string(maxCount) + " numbers";
        if (!parseNumbers(v, out) || out.size() < minCount || out.size() > maxCount) {
            fail(from, head + " is not " + count);
        }
        for (double x : out) {
            if (m.limit > 0.0 && std::abs(x) > m.limit) {
                fail(from, head + " is beyond " + shownNumber(m.limit) + (*m.unit ? " " : "") + m.unit +
                               ", outside any robot's range");
            }
        }
        return out;
    }
    std::optional<double> number(const char* name, const Magnitude& m) const
    {
        const std::vector<double> v = numbers(name, 1, 1, m);
        if (v.empty()) return std::nullopt;
        return v[0];
    }
    std::optional<Vector3> vector3(const char* name, const Magnitude& m) const
    {
        const std::vector<double> v = numbers(name, 3, 3, m);
        if (v.empty()) return std::nullopt;
        return Vector3(v[0], v[1], v[2]);
    }
    std::optional<int> integer(const char* name) const
    {
        const std::optional<double> v = number(name, Magnitude{1e9, ""});
        if (!v) return std::nullopt;
        if (*v != std::floor(*v)) fail(source(name), describe(source(name)) + ": " + name + " " + inQuotes(get(name)) + " is not a whole number");
        return static_cast<int>(*v);
    }

    // One of `words`, or `fallback` when the attribute is absent.
    std::string keyword(const char* name, std::initializer_list<const char*> words, const char* fallback) const
    {
        const char* v = get(name);
        if (!v) return fallback;
        std::string list;
        for (const char* w : words) {
            if (std::strcmp(v, w) == 0) return v;
            list += (list.empty() ? "" : ", ") + std::string(w);
        }
        fail(source(name), describe(source(name)) + ": " + name + " " + inQuotes(shownValue(v)) + " is not one of " + list);
    }
    bool flag(const char* name, bool fallback) const
    {
        return keyword(name, {"true", "false"}, fallback ? "true" : "false") == "true";
    }

    const XMLElement* source(const char* name) const
    {
        const XMLElement* from = e_;
        get(name, &from);
        return from;
    }

private:
    const XMLElement* e_;
    const ClassAttributes* defaults_;
    bool ownOrientation_ = false;
};

// ---------------------------------------------------------------------------------------
// The compiler's settings that shape the model.

enum class InertiaFromGeom { False, True, Auto };

struct Compiler {
    bool degree = true;
    std::string eulerseq = "xyz";
    std::string meshdir, assetdir;
    bool autolimits = true; // MuJoCo 3's default
    InertiaFromGeom inertiaFromGeom = InertiaFromGeom::Auto;
    int groupMin = 0, groupMax = 5;
    double boundmass = 0.0, boundinertia = 0.0, settotalmass = -1.0;
    bool balanceinertia = false;
    bool strippath = false;
    bool exactmeshinertia = false;

    double angle(double v) const { return degree ? v * kPi / 180.0 : v; }

    void read(const Props& p)
    {
        if (p.has("coordinate") && p.keyword("coordinate", {"local", "global"}, "local") == "global") {
            fail(p.source("coordinate"), "<compiler> coordinate=\"global\" is not supported (MuJoCo 3 "
                                         "removed it too): give the frames in local coordinates");
        }
        if (p.has("alignfree") && p.flag("alignfree", false)) {
            fail(p.source("alignfree"), "<compiler> alignfree=\"true\" is not supported: the free body's "
                                        "frame would move to its inertial frame");
        }
        if (p.has("angle")) degree = p.keyword("angle", {"degree", "radian"}, "degree") == "degree";
        if (const char* seq = p.get("eulerseq")) {
            const std::string s = seq;
            if (s.size() != 3 || s.find_first_not_of("xyzXYZ") != std::string::npos) {
                fail(p.source("eulerseq"), "<compiler> eulerseq " + inQuotes(shownValue(seq)) +
                                               " is not 3 of the letters x, y, z, X, Y, Z");
            }
            eulerseq = s;
        }
        if (p.has("meshdir")) meshdir = p.text("meshdir");
        if (p.has("assetdir")) assetdir = p.text("assetdir");
        autolimits = p.flag("autolimits", autolimits);
        if (p.has("inertiafromgeom")) {
            const std::string v = p.keyword("inertiafromgeom", {"false", "true", "auto"}, "auto");
            inertiaFromGeom = v == "true" ? InertiaFromGeom::True : v == "false" ? InertiaFromGeom::False : InertiaFromGeom::Auto;
        }
        const std::vector<double> range = p.numbers("inertiagrouprange", 2, 2, Magnitude{1e9, ""});
        if (!range.empty()) {
            groupMin = static_cast<int>(range[0]);
            groupMax = static_cast<int>(range[1]);
        }
        boundmass = p.number("boundmass", kMass).value_or(boundmass);
        boundinertia = p.number("boundinertia", kInertia).value_or(boundinertia);
        settotalmass = p.number("settotalmass", kMass).value_or(settotalmass);
        balanceinertia = p.flag("balanceinertia", balanceinertia);
        strippath = p.flag("strippath", strippath);
        exactmeshinertia = p.flag("exactmeshinertia", exactmeshinertia);
    }
};

// ---------------------------------------------------------------------------------------
// Frames.

Matrix3 quatToMatrix(double w, double x, double y, double z)
{
    return Eigen::Quaterniond(w, x, y, z).normalized().toRotationMatrix();
}

// The minimal rotation that takes the z axis to `v` (not zero).
Matrix3 rotationFromZ(const Vector3& v)
{
    const Vector3 d = v.normalized();
    Vector3 axis = Vector3::UnitZ().cross(d);
    const double s = axis.norm();
    axis = s < 1e-10 ? Vector3::UnitX() : Vector3(axis / s);
    return Eigen::AngleAxisd(std::atan2(s, d.z()), axis).toRotationMatrix();
}

// The rotation an element's orientation attributes give (identity for none); `fullinertia`
// counts as one when `inertial` says so.
Matrix3 readOrientation(const Props& p, const Compiler& c, const char* extra = nullptr)
{
    std::vector<const char*> given;
    for (const char* o : kOrientations) {
        if (p.has(o)) given.push_back(o);
    }
    if (extra && p.has(extra)) given.push_back(extra);
    if (given.size() > 1) {
        fail(p.element(), describe(p.element()) + ": both " + given[0] + " and " + given[1] +
                              " give its orientation: keep one");
    }
    const auto tooSmall = [&](const char* name, const char* what) {
        fail(p.source(name), describe(p.source(name)) + ": " + name + " " + inQuotes(shownValue(p.get(name))) + " has " + what);
    };
    if (const std::vector<double> q = p.numbers("quat", 4, 4, kDirection); !q.empty()) {
        if (Eigen::Vector4d(q[0], q[1], q[2], q[3]).norm() < kMjEps) tooSmall("quat", "no length");
        return quatToMatrix(q[0], q[1], q[2], q[3]);
    }
    if (const std::vector<double> a = p.numbers("axisangle", 4, 4, kAngle); !a.empty()) {
        const Vector3 axis(a[0], a[1], a[2]);
        if (axis.norm() < kMjEps) tooSmall("axisangle", "a zero axis");
        return Eigen::AngleAxisd(c.angle(a[3]), axis.normalized()).toRotationMatrix();
    }
    if (const std::vector<double> a = p.numbers("xyaxes", 6, 6, kDirection); !a.empty()) {
        Vector3 x(a[0], a[1], a[2]), y(a[3], a[4], a[5]);
        if (x.norm() < kMjEps) tooSmall("xyaxes", "a zero x axis");
        x.normalize();
        y -= x * x.dot(y);
        if (y.norm() < kMjEps) tooSmall("xyaxes", "a y axis along its x axis");
        y.normalize();
        Matrix3 R;
        R.col(0) = x;
        R.col(1) = y;
        R.col(2) = x.cross(y).normalized();
        return R;
    }
    if (const std::optional<Vector3> z = p.vector3("zaxis", kDirection)) {
        if (z->norm() < kMjEps) tooSmall("zaxis", "no length");
        return rotationFromZ(*z);
    }
    if (const std::optional<Vector3> e = p.vector3("euler", kAngle)) {
        // Lower case: about the axes as they have turned so far (post-multiplied); upper
        // case: about the parent's axes (pre-multiplied).
        Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
        for (int i = 0; i < 3; ++i) {
            const char axis = c.eulerseq[static_cast<std::size_t>(i)];
            const int k = axis == 'x' || axis == 'X' ? 0 : axis == 'y' || axis == 'Y' ? 1 : 2;
            const Eigen::Quaterniond r(Eigen::AngleAxisd(c.angle((*e)[i]), Vector3::Unit(k)));
            q = std::islower(static_cast<unsigned char>(axis)) ? q * r : r * q;
        }
        return q.normalized().toRotationMatrix();
    }
    return Matrix3::Identity();
}

Affine3 makeFrame(const Vector3& pos, const Matrix3& R)
{
    Affine3 T = Affine3::Identity();
    T.linear() = R;
    T.translation() = pos;
    return T;
}

// ---------------------------------------------------------------------------------------
// The model as the file gives it.

enum class GeomType { Plane, Hfield, Sphere, Capsule, Ellipsoid, Cylinder, Box, Mesh, Sdf };

struct MeshAsset {
    std::string name;
    std::string file;      // as written
    std::string path;      // where it was found (resolveMeshPath); empty when nowhere
    std::string problem;   // why `path` is empty, in one line
    Vector3 scale = Vector3::Ones();
    Vector3 refpos = Vector3::Zero();
    Matrix3 refrot = Matrix3::Identity();
    bool exactInertia = false;       // signed volumes (inertia="exact")
    bool unsupportedInertia = false; // inertia="convex" or "shell"
    bool inlineVertices = false;     // given by vertex="..." in the file
    const XMLElement* element = nullptr;
    // Mass properties at unit density in the mesh's own coordinates, once computed.
    mutable std::optional<MeshVolume> volume;
};

struct Material {
    Eigen::Vector4d rgba = Eigen::Vector4d(1, 1, 1, 1);
};

struct Geom {
    GeomType type = GeomType::Sphere;
    double size[3] = {0, 0, 0};
    Affine3 frame = Affine3::Identity(); // in the body's coordinates
    std::optional<double> mass;
    double density = 1000.0;
    int group = 0;
    bool collision = true; // contype or conaffinity not zero
    bool hasRgba = false;
    Eigen::Vector4d rgba = Eigen::Vector4d(0.5, 0.5, 0.5, 1.0);
    std::string material;
    const MeshAsset* mesh = nullptr;
    const XMLElement* element = nullptr;
};

enum class JointKind { Hinge, Slide, Ball, Free };

struct Joint {
    std::string name;
    JointKind kind = JointKind::Hinge;
    Vector3 pos = Vector3::Zero();  // anchor, body coordinates [m]
    Vector3 axis = Vector3::UnitZ(); // unit, body coordinates
    bool limited = false;
    double lower = 0.0, upper = 0.0; // [rad or m]
    double ref = 0.0;                // the joint value of the body's frame as given [rad or m]
    const XMLElement* element = nullptr;
};

struct MassProperties {
    double mass = 0.0;
    Vector3 cm = Vector3::Zero();        // body coordinates [m]
    Matrix3 inertia = Matrix3::Zero();   // about the CM, body coordinates [kg m²]
};

struct BodyNode {
    std::string name;
    int id = 0;                          // MuJoCo's body id (the world is 0)
    Affine3 frame = Affine3::Identity(); // in the parent body's coordinates
    std::vector<Joint> joints;
    std::optional<MassProperties> inertial; // explicit <inertial>
    MassProperties mass;                     // as compiled
    std::vector<Geom> geoms;
    std::vector<BodyNode> children;
    const XMLElement* element = nullptr;

    int movableJoints() const
    {
        int n = 0;
        for (const Joint& j : joints) n += j.kind != JointKind::Free;
        for (const BodyNode& c : children) n += c.movableJoints();
        return n;
    }
    bool hasFreeJoint() const
    {
        return std::any_of(joints.begin(), joints.end(), [](const Joint& j) { return j.kind == JointKind::Free; });
    }
    double subtreeMass() const
    {
        double m = mass.mass;
        for (const BodyNode& c : children) m += c.subtreeMass();
        return m;
    }
    int subtreeBodies() const
    {
        int n = 1;
        for (const BodyNode& c : children) n += c.subtreeBodies();
        return n;
    }
};

// ---------------------------------------------------------------------------------------
// Reading the file.

class Reader {
public:
    Reader(Documents& docs, const std::vector<std::string>& meshSearchDirs)
        : docs_(docs), meshSearchDirs_(meshSearchDirs)
    {
    }

    void read(const XMLElement* root)
    {
        modelName_ = root->Attribute("model") ? root->Attribute("model") : "";
        const std::vector<const XMLElement*> sections = docs_.children(root);
        for (const XMLElement* s : sections) {
            if (named(s, "compiler")) compiler_.read(Props(s, nullptr));
        }
        for (const XMLElement* s : sections) {
            if (named(s, "default")) readDefaults(s, nullptr);
        }
        if (!classes_.count("main")) classes_["main"].name = "main";
        for (const XMLElement* s : sections) {
            if (named(s, "asset")) readAssets(s);
        }
        for (const XMLElement* s : sections) {
            if (named(s, "worldbody")) readWorld(s);
        }
    }

    const std::string& modelName() const { return modelName_; }
    const Compiler& compiler() const { return compiler_; }
    std::vector<BodyNode>& topBodies() { return top_; }
    const std::map<std::string, Material>& materials() const { return materials_; }

private:
    // ---- defaults
    void readDefaults(const XMLElement* e, const DefaultClass* parent)
    {
        // The top-level default is the class "main", whatever it is called.
        const char* cls = e->Attribute("class");
        const std::string name = !parent ? "main" : cls ? cls : "";
        if (name.empty()) fail(e, "<default> inside another <default> has no class name");
        if (parent && classes_.count(name)) fail(e, "the default class " + inQuotes(name) + " is defined twice");
        DefaultClass& c = classes_[name];
        if (parent) c = *parent;
        c.name = name;
        for (const XMLElement* k : docs_.children(e)) {
            if (named(k, "default")) continue;
            applyAttributes(c.kinds[k->Name()], k);
        }
        const DefaultClass copy = c; // the map may move as classes are added
        for (const XMLElement* k : docs_.children(e)) {
            if (named(k, "default")) readDefaults(k, &copy);
        }
    }

    // The class an element names, else `inherited` (a body's childclass), else "main".
    const DefaultClass& classOf(const XMLElement* e, const DefaultClass* inherited) const
    {
        if (const char* cls = e->Attribute("class")) {
            const auto it = classes_.find(cls);
            if (it == classes_.end()) fail(e, describe(e) + ": the default class " + inQuotes(cls) + " is not defined");
            return it->second;
        }
        return inherited ? *inherited : classes_.at("main");
    }
    const DefaultClass* childClassOf(const XMLElement* e, const DefaultClass* inherited) const
    {
        const char* cls = e->Attribute("childclass");
        if (!cls) return inherited;
        const auto it = classes_.find(cls);
        if (it == classes_.end()) fail(e, describe(e) + ": the childclass " + inQuotes(cls) + " is not defined");
        return &it->second;
    }
    static const ClassAttributes* kind(const DefaultClass& c, const char* kind)
    {
        const auto it = c.kinds.find(kind);
        return it == c.kinds.end() ? nullptr : &it->second;
    }

    // ---- assets
    void readAssets(const XMLElement* asset)
    {
        for (const XMLElement* e : docs_.children(asset)) {
            if (named(e, "mesh")) {
                readMesh(e);
            } else if (named(e, "material")) {
                const Props p(e, kind(classOf(e, nullptr), "material"));
                const char* name = e->Attribute("name");
                if (!name || !*name) continue; // no geom can name it
                Material m;
                if (const std::vector<double> v = p.numbers("rgba", 4, 4, kAnyNumber); !v.empty()) {
                    m.rgba = Eigen::Vector4d(v[0], v[1], v[2], v[3]);
                }
                materials_[name] = m;
            }
        }
    }

    void readMesh(const XMLElement* e)
    {
        const Props p(e, kind(classOf(e, nullptr), "mesh"));
        auto m = std::make_unique<MeshAsset>();
        m->element = e;
        m->file = p.text("file");
        std::string name = p.text("name");
        if (name.empty()) name = fs::path(m->file).stem().string();
        if (name.empty()) fail(e, "<mesh> has neither a name nor a file");
        if (meshes_.count(name)) fail(e, "the mesh " + inQuotes(name) + " is defined twice");
        m->name = name;
        if (const std::optional<Vector3> s = p.vector3("scale", kLength)) m->scale = *s;
        if (const std::optional<Vector3> r = p.vector3("refpos", kLength)) m->refpos = *r;
        if (const std::vector<double> q = p.numbers("refquat", 4, 4, kDirection); !q.empty()) {
            if (Eigen::Vector4d(q[0], q[1], q[2], q[3]).norm() < kMjEps) {
                fail(p.source("refquat"), "<mesh> " + inQuotes(name) + ": refquat has no length");
            }
            m->refrot = quatToMatrix(q[0], q[1], q[2], q[3]);
        }
        // Kept for the mesh's shape whatever its inertia; a geom that needs the mass of a
        // "convex" or "shell" mesh is refused.
        const std::string inertia = p.keyword("inertia", {"legacy", "exact", "convex", "shell"}, "legacy");
        m->exactInertia = inertia == "exact" || compiler_.exactmeshinertia;
        m->unsupportedInertia = inertia == "convex" || inertia == "shell";
        m->inlineVertices = p.has("vertex");
        if (!m->file.empty()) {
            std::string file = m->file;
            if (compiler_.strippath) file = fs::path(file).filename().string();
            m->path = findMeshFile(file, m->problem);
        } else if (!m->inlineVertices) {
            fail(e, "<mesh> " + inQuotes(name) + " has neither a file nor vertices");
        }
        meshes_[name] = std::move(m);
    }

    // A mesh file: under meshdir (or assetdir) relative to the model's folder, then under
    // each search folder, where the host's rule for mesh files allows it (host/io/MeshFile.h);
    // empty, with the reason in `why`, when it is nowhere it may come from.
    std::string findMeshFile(const std::string& file, std::string& why) const
    {
        const std::string dir = !compiler_.meshdir.empty() ? compiler_.meshdir : compiler_.assetdir;
        const fs::path given(file);
        const std::string uri = given.is_absolute() || dir.empty() ? file : (fs::path(dir) / given).string();
        return resolveMeshPath(uri, docs_.modelDir().string(), meshSearchDirs_, &why);
    }

    // ---- bodies
    void readWorld(const XMLElement* world)
    {
        readChildren(world, nullptr, nullptr, Affine3::Identity());
    }

    // The elements of a body (or the world, or a <frame> in them), `frame` placing them in
    // the body's coordinates.
    void readChildren(const XMLElement* e, BodyNode* body, const DefaultClass* childClass, const Affine3& frame)
    {
        for (const XMLElement* c : docs_.children(e)) {
            if (named(c, "body")) {
                BodyNode child = readBody(c, childClass, frame);
                (body ? body->children : top_).push_back(std::move(child));
            } else if (named(c, "frame")) {
                const Props p(c, nullptr);
                const Vector3 pos = p.vector3("pos", kLength).value_or(Vector3::Zero());
                readChildren(c, body, childClassOf(c, childClass), frame * makeFrame(pos, readOrientation(p, compiler_)));
            } else if (named(c, "replicate") || named(c, "composite") || named(c, "flexcomp") ||
                       named(c, "attach")) {
                fail(c, "<" + std::string(c->Name()) + "> is not supported: write out the bodies it makes");
            } else if (!body) {
                continue; // geoms, sites, lights of the world
            } else if (named(c, "joint")) {
                body->joints.push_back(readJoint(c, classOf(c, childClass), frame));
            } else if (named(c, "freejoint")) {
                // "auto" follows the compiler's alignfree, which is refused when true.
                if (Props(c, nullptr).keyword("align", {"false", "true", "auto"}, "false") == "true") {
                    fail(c, "<freejoint> align=\"true\" is not supported: the body's frame would move to its "
                            "inertial frame");
                }
                Joint j;
                j.kind = JointKind::Free;
                j.name = c->Attribute("name") ? c->Attribute("name") : "";
                j.element = c;
                body->joints.push_back(j);
            } else if (named(c, "geom")) {
                body->geoms.push_back(readGeom(c, classOf(c, childClass), frame));
            } else if (named(c, "inertial")) {
                if (body->inertial) fail(c, "the body " + inQuotes(body->name) + " has two <inertial> elements");
                body->inertial = readInertial(c);
            }
        }
    }

    BodyNode readBody(const XMLElement* e, const DefaultClass* inherited, const Affine3& frame)
    {
        BodyNode b;
        b.id = ++bodyCount_;
        b.element = e;
        const char* name = e->Attribute("name");
        b.name = name && *name ? name : "body" + std::to_string(b.id);
        const Props p(e, nullptr);
        const Vector3 pos = p.vector3("pos", kLength).value_or(Vector3::Zero());
        b.frame = frame * makeFrame(pos, readOrientation(p, compiler_));
        readChildren(e, &b, childClassOf(e, inherited), Affine3::Identity());
        return b;
    }

    Joint readJoint(const XMLElement* e, const DefaultClass& cls, const Affine3& frame)
    {
        const Props p(e, kind(cls, "joint"));
        Joint j;
        j.element = e;
        j.name = p.text("name");
        const std::string type = p.keyword("type", {"hinge", "slide", "ball", "free"}, "hinge");
        j.kind = type == "slide" ? JointKind::Slide : type == "ball" ? JointKind::Ball
               : type == "free"  ? JointKind::Free  : JointKind::Hinge;
        if (j.kind == JointKind::Free) return j;
        j.pos = frame * p.vector3("pos", kLength).value_or(Vector3::Zero());
        const Vector3 axis = p.vector3("axis", kDirection).value_or(Vector3::UnitZ());
        if (axis.norm() < kMjEps) fail(p.source("axis"), describe(e) + ": axis " + inQuotes(p.get("axis")) + " has no length");
        j.axis = (frame.linear() * axis).normalized();
        const bool hinge = j.kind == JointKind::Hinge;
        const Magnitude value = hinge ? kAngle : kLength;
        const std::vector<double> range = p.numbers("range", 2, 2, value);
        const bool hasRange = !range.empty() && !(range[0] == 0.0 && range[1] == 0.0);
        const std::string limited = p.keyword("limited", {"true", "false", "auto"}, "auto");
        if (limited == "auto") {
            if (hasRange && !compiler_.autolimits) {
                fail(p.source("range"), describe(e) + ": range is given but not limited, and the compiler's "
                                        "autolimits is false: give limited=\"true\" or \"false\"");
            }
            j.limited = hasRange;
        } else {
            j.limited = limited == "true";
        }
        if (j.limited && j.kind != JointKind::Ball) {
            if (range.empty() || !(range[0] < range[1])) {
                fail(p.source(range.empty() ? "limited" : "range"),
                     describe(e) + ": a limited joint needs a range whose lower value is below its upper");
            }
            j.lower = hinge ? compiler_.angle(range[0]) : range[0];
            j.upper = hinge ? compiler_.angle(range[1]) : range[1];
        }
        const double ref = p.number("ref", value).value_or(0.0);
        j.ref = hinge ? compiler_.angle(ref) : ref;
        return j;
    }

    MassProperties readInertial(const XMLElement* e)
    {
        const Props p(e, nullptr);
        MassProperties m;
        const std::optional<Vector3> pos = p.vector3("pos", kLength);
        const std::optional<double> mass = p.number("mass", kMass);
        if (!pos || !mass) fail(e, "<inertial> needs a pos and a mass");
        if (*mass < 0.0) fail(e, "<inertial> has a negative mass");
        m.mass = *mass;
        m.cm = *pos;
        const Matrix3 R = readOrientation(p, compiler_, "fullinertia");
        if (const std::optional<Vector3> d = p.vector3("diaginertia", kInertia)) {
            if (d->minCoeff() < 0.0) fail(e, "<inertial> diaginertia has a negative value");
            m.inertia = R * d->asDiagonal() * R.transpose();
        } else if (const std::vector<double> f = p.numbers("fullinertia", 6, 6, kInertia); !f.empty()) {
            // ixx iyy izz ixy ixz iyz
            m.inertia << f[0], f[3], f[4], f[3], f[1], f[5], f[4], f[5], f[2];
            if (Eigen::SelfAdjointEigenSolver<Matrix3>(m.inertia).eigenvalues().minCoeff() < kMjEps) {
                fail(e, "<inertial> fullinertia is not positive definite");
            }
        } else {
            fail(e, "<inertial> needs a diaginertia or a fullinertia");
        }
        return m;
    }

    Geom readGeom(const XMLElement* e, const DefaultClass& cls, const Affine3& frame)
    {
        const Props p(e, kind(cls, "geom"));
        Geom g;
        g.element = e;
        const std::string type = p.keyword(
            "type", {"plane", "hfield", "sphere", "capsule", "ellipsoid", "cylinder", "box", "mesh", "sdf"}, "sphere");
        static const std::map<std::string, GeomType> kTypes = {
            {"plane", GeomType::Plane},         {"hfield", GeomType::Hfield}, {"sphere", GeomType::Sphere},
            {"capsule", GeomType::Capsule},     {"ellipsoid", GeomType::Ellipsoid},
            {"cylinder", GeomType::Cylinder},   {"box", GeomType::Box},       {"mesh", GeomType::Mesh},
            {"sdf", GeomType::Sdf}};
        g.type = kTypes.at(type);
        const std::vector<double> size = p.numbers("size", 1, 3, kLength);
        for (std::size_t i = 0; i < size.size(); ++i) g.size[i] = size[i];
        const std::string meshName = p.text("mesh");
        if (!meshName.empty()) {
            const auto it = meshes_.find(meshName);
            if (it == meshes_.end()) fail(p.source("mesh"), describe(e) + ": the mesh " + inQuotes(meshName) + " is not defined");
            g.mesh = it->second.get();
        }
        if (g.type == GeomType::Mesh && !g.mesh) fail(e, describe(e) + ": a mesh geom names no mesh");
        if (g.type != GeomType::Mesh && g.type != GeomType::Sdf && g.mesh) {
            fail(e, describe(e) + ": a " + type + " fitted to a mesh is not supported: give its size");
        }
        Vector3 pos = p.vector3("pos", kLength).value_or(Vector3::Zero());
        Matrix3 R = Matrix3::Identity();
        if (const std::vector<double> ft = p.numbers("fromto", 6, 6, kLength); !ft.empty()) {
            if (g.type != GeomType::Capsule && g.type != GeomType::Cylinder && g.type != GeomType::Box &&
                g.type != GeomType::Ellipsoid) {
                fail(p.source("fromto"), describe(e) + ": fromto needs a capsule, cylinder, box or ellipsoid");
            }
            if (!pos.isZero(0.0)) fail(e, describe(e) + ": both pos and fromto are given: keep one");
            const Vector3 from(ft[0], ft[1], ft[2]), to(ft[3], ft[4], ft[5]);
            const Vector3 d = from - to;
            if (d.norm() / 2.0 < kMjEps) fail(p.source("fromto"), describe(e) + ": the two points of fromto are the same");
            g.size[1] = d.norm() / 2.0;
            if (g.type == GeomType::Box || g.type == GeomType::Ellipsoid) {
                g.size[2] = g.size[1];
                g.size[1] = g.size[0];
            }
            pos = (from + to) / 2.0;
            R = rotationFromZ(d);
        } else {
            R = readOrientation(p, compiler_);
        }
        g.frame = frame * makeFrame(pos, R);
        static const std::map<GeomType, int> kSizes = {
            {GeomType::Sphere, 1}, {GeomType::Capsule, 2}, {GeomType::Cylinder, 2},
            {GeomType::Ellipsoid, 3}, {GeomType::Box, 3}};
        if (const auto n = kSizes.find(g.type); n != kSizes.end()) {
            for (int i = 0; i < n->second; ++i) {
                if (!(g.size[i] > 0.0)) {
                    fail(p.source(p.has("size") ? "size" : "type"),
                         describe(e) + ": a " + type + " needs " + std::to_string(n->second) +
                             (n->second == 1 ? " size" : " sizes") + " above 0");
                }
            }
        }
        if (p.has("mass")) {
            g.mass = *p.number("mass", kMass);
            if (*g.mass < 0.0) fail(p.source("mass"), describe(e) + ": a negative mass");
        }
        g.density = p.number("density", kDensity).value_or(1000.0);
        if (g.density < 0.0) fail(p.source("density"), describe(e) + ": a negative density");
        if (p.has("shellinertia") && p.flag("shellinertia", false)) {
            fail(p.source("shellinertia"), describe(e) + ": shellinertia is not supported");
        }
        g.group = p.integer("group").value_or(0);
        g.collision = p.integer("contype").value_or(1) != 0 || p.integer("conaffinity").value_or(1) != 0;
        if (const std::vector<double> c = p.numbers("rgba", 4, 4, kAnyNumber); !c.empty()) {
            g.hasRgba = true;
            g.rgba = Eigen::Vector4d(c[0], c[1], c[2], c[3]);
        }
        g.material = p.text("material");
        return g;
    }

    Documents& docs_;
    const std::vector<std::string>& meshSearchDirs_;
    std::string modelName_;
    Compiler compiler_;
    std::map<std::string, DefaultClass> classes_;
    std::map<std::string, std::unique_ptr<MeshAsset>> meshes_;
    std::map<std::string, Material> materials_;
    std::vector<BodyNode> top_;
    int bodyCount_ = 0;
};

// ---------------------------------------------------------------------------------------
// Mass properties, as MuJoCo's compiler computes them.

double geomVolume(const Geom& g, const MeshVolume* mesh)
{
    const double* s = g.size;
    switch (g.type) {
    case GeomType::Sphere: return 4.0 * kPi * s[0] * s[0] * s[0] / 3.0;
    case GeomType::Capsule: return kPi * (s[0] * s[0] * 2.0 * s[1] + 4.0 * s[0] * s[0] * s[0] / 3.0);
    case GeomType::Cylinder: return kPi * s[0] * s[0] * 2.0 * s[1];
    case GeomType::Ellipsoid: return 4.0 * kPi * s[0] * s[1] * s[2] / 3.0;
    case GeomType::Box: return 8.0 * s[0] * s[1] * s[2];
    case GeomType::Mesh: return mesh ? mesh->volume : 0.0;
    default: return 0.0;
    }
}

// The principal moments of a solid of mass `mass` in its own frame.
Vector3 geomPrincipalInertia(const Geom& g, double mass, const MeshVolume* mesh)
{
    const double* s = g.size;
    switch (g.type) {
    case GeomType::Sphere: return Vector3::Constant(2.0 * mass * s[0] * s[0] / 5.0);
    case GeomType::Capsule: {
        // The cylinder and two half spheres at its ends, by the parallel axis theorem.
        const double r = s[0], h = 2.0 * s[1];
        const double sphereMass = mass * 4.0 * r / (4.0 * r + 3.0 * h);
        const double cylinderMass = mass - sphereMass;
        const double sphereInertia = 2.0 * sphereMass * r * r / 5.0;
        const double side = cylinderMass * (3.0 * r * r + h * h) / 12.0 + sphereInertia +
                            sphereMass * h * (3.0 * r + 2.0 * h) / 8.0;
        return Vector3(side, side, cylinderMass * r * r / 2.0 + sphereInertia);
    }
    case GeomType::Cylinder: {
        const double h = 2.0 * s[1];
        const double side = mass * (3.0 * s[0] * s[0] + h * h) / 12.0;
        return Vector3(side, side, mass * s[0] * s[0] / 2.0);
    }
    case GeomType::Ellipsoid:
        return Vector3(mass * (s[1] * s[1] + s[2] * s[2]) / 5.0, mass * (s[0] * s[0] + s[2] * s[2]) / 5.0,
                       mass * (s[0] * s[0] + s[1] * s[1]) / 5.0);
    case GeomType::Box:
        return Vector3(mass * (s[1] * s[1] + s[2] * s[2]) / 3.0, mass * (s[0] * s[0] + s[2] * s[2]) / 3.0,
                       mass * (s[0] * s[0] + s[1] * s[1]) / 3.0);
    case GeomType::Mesh: return mesh && mesh->volume > 0.0 ? Vector3(mass / mesh->volume * mesh->moments) : Vector3::Zero();
    default: return Vector3::Zero();
    }
}

class MassCompiler {
public:
    explicit MassCompiler(const Reader& reader) : reader_(reader) {}

    // Mass properties of every body of the tree (bounds applied), then the total mass set.
    void compile(std::vector<BodyNode>& top)
    {
        for (BodyNode& b : top) compileTree(b);
        const Compiler& c = reader_.compiler();
        if (c.settotalmass > 0.0) {
            double total = 0.0;
            for (const BodyNode& b : top) total += b.subtreeMass();
            if (!(total > 0.0)) return;
            const double scale = c.settotalmass / total;
            for (BodyNode& b : top) scaleTree(b, scale);
        }
    }

private:
    void compileTree(BodyNode& b)
    {
        compileBody(b);
        for (BodyNode& c : b.children) compileTree(c);
    }
    static void scaleTree(BodyNode& b, double scale)
    {
        b.mass.mass *= scale;
        b.mass.inertia *= scale;
        for (BodyNode& c : b.children) scaleTree(c, scale);
    }

    const MeshVolume* meshVolume(const Geom& g) const
    {
        if (g.type != GeomType::Mesh || !g.mesh) return nullptr;
        const MeshAsset& m = *g.mesh;
        if (!m.volume) {
            if (m.unsupportedInertia) {
                fail(g.element, describe(g.element) + ": the mass of the mesh " + inQuotes(m.name) +
                                    " is needed, and its inertia=\"convex\" or \"shell\" is not supported "
                                    "(give the body an <inertial>)");
            }
            if (m.inlineVertices) {
                fail(g.element, describe(g.element) + ": the mass of the mesh " + inQuotes(m.name) +
                                    " is needed, and vertices given in the file are not supported (give the "
                                    "body an <inertial>)");
            }
            if (m.path.empty()) {
                fail(g.element, describe(g.element) + ": the mass of the mesh " + inQuotes(m.name) +
                                    " is needed, and its file " + inQuotes(m.file) + " is " + m.problem);
            }
            MeshVolume v;
            std::string why;
            if (!measureMesh(m.path, m.scale, m.refpos, m.refrot, m.exactInertia, v, &why)) {
                fail(m.element, "<mesh> " + inQuotes(m.name) + ": " + why);
            }
            m.volume = v;
        }
        return &*m.volume;
    }

    // A geom's mass properties in its body's coordinates; false for a geom without volume.
    bool geomMass(const Geom& g, MassProperties& out) const
    {
        if (g.mass && *g.mass == 0.0) {
            out = MassProperties();
            out.cm = g.frame.translation();
            return true;
        }
        if (g.type == GeomType::Hfield || g.type == GeomType::Sdf) {
            fail(g.element, describe(g.element) + ": a geom of this type cannot give its body a mass (give "
                                                  "the body an <inertial>)");
        }
        const MeshVolume* mesh = meshVolume(g);
        Affine3 frame = g.frame;
        if (mesh) frame = frame * makeFrame(mesh->center, mesh->axes); // the mesh's inertial frame
        const double volume = geomVolume(g, mesh);
        double mass = 0.0;
        if (g.mass) {
            if (!(volume > kMjMinVal)) {
                out = MassProperties();
                out.cm = frame.translation();
                return true;
            }
            mass = *g.mass;
        } else {
            mass = g.density * volume;
        }
        if (!(mass <= kMaxUrdfMass)) {
            fail(g.element, describe(g.element) + ": its mass " + shownNumber(mass) + " kg is beyond " +
                                shownNumber(kMaxUrdfMass) + " kg, outside any robot's range");
        }
        out.mass = mass;
        out.cm = frame.translation();
        const Matrix3& R = frame.linear();
        out.inertia = R * geomPrincipalInertia(g, mass, mesh).asDiagonal() * R.transpose();
        return true;
    }

    void compileBody(BodyNode& b) const
    {
        const Compiler& c = reader_.compiler();
        const bool fromGeoms = c.inertiaFromGeom == InertiaFromGeom::True ||
                               (c.inertiaFromGeom == InertiaFromGeom::Auto && !b.inertial);
        if (fromGeoms) {
            std::vector<MassProperties> parts;
            for (const Geom& g : b.geoms) {
                if (g.group < c.groupMin || g.group > c.groupMax) continue;
                MassProperties m;
                if (geomMass(g, m)) parts.push_back(m);
            }
            b.mass = MassProperties();
            if (parts.size() == 1) {
                b.mass = parts[0];
            } else if (parts.size() > 1) {
                double mass = 0.0;
                Vector3 moment = Vector3::Zero();
                for (const MassProperties& m : parts) {
                    mass += m.mass;
                    moment += m.mass * m.cm;
                }
                if (mass < kMjMinVal) {
                    fail(b.element, "the body " + inQuotes(b.name) + " has no mass in its geoms to place its "
                                                                  "centre of mass (give it an <inertial>)");
                }
                b.mass.mass = mass;
                b.mass.cm = moment / mass;
                for (const MassProperties& m : parts) {
                    const Vector3 d = m.cm - b.mass.cm;
                    b.mass.inertia += m.inertia + m.mass * (d.squaredNorm() * Matrix3::Identity() - d * d.transpose());
                }
            }
        } else if (b.inertial) {
            b.mass = *b.inertial;
        }
        bound(b);
    }

    // The compiler's lower bounds and its balancing of the principal moments.
    void bound(BodyNode& b) const
    {
        const Compiler& c = reader_.compiler();
        b.mass.mass = std::max(b.mass.mass, c.boundmass);
        const Eigen::SelfAdjointEigenSolver<Matrix3> eig(b.mass.inertia);
        Vector3 d = eig.eigenvalues();
        const Matrix3 axes = eig.eigenvectors();
        // Rounding leaves a zero moment (of a rod, a point) a hair below 0.
        const double tiny = 1e-12 * std::max(d.cwiseAbs().maxCoeff(), 0.0);
        for (int i = 0; i < 3; ++i) {
            if (d[i] < 0.0 && d[i] >= -tiny) d[i] = 0.0;
        }
        const bool bounded = c.boundinertia > 0.0 && d.minCoeff() < c.boundinertia;
        for (int i = 0; i < 3; ++i) d[i] = std::max(d[i], c.boundinertia);
        if (d.minCoeff() < 0.0) {
            fail(b.element, "the body " + inQuotes(b.name) + " has a negative principal moment of inertia");
        }
        const double slack = 1e-12 * d.sum();
        const bool triangle = d[0] + d[1] >= d[2] - slack && d[0] + d[2] >= d[1] - slack && d[1] + d[2] >= d[0] - slack;
        if (!triangle) {
            if (!c.balanceinertia) {
                fail(b.inertial ? b.element : b.element,
                     "the body " + inQuotes(b.name) + " has principal moments of inertia " + shownNumber(d[0]) +
                         ", " + shownNumber(d[1]) + ", " + shownNumber(d[2]) +
                         " kg m^2, of which two are less than the third (set the compiler's balanceinertia to "
                         "average them)");
            }
            d.setConstant(d.sum() / 3.0);
        }
        if (bounded || !triangle) b.mass.inertia = axes * d.asDiagonal() * axes.transpose();
    }

    const Reader& reader_;
};

// ---------------------------------------------------------------------------------------
// The robot as our body.

class BodyMaker {
public:
    explicit BodyMaker(std::string bodyName) : builder_(std::move(bodyName)) {}

    void addRoot(const BodyNode& root)
    {
        for (const Joint& j : root.joints) {
            if (j.kind == JointKind::Free && root.joints.size() > 1) {
                fail(root.element, "the body " + inQuotes(root.name) + " has a free joint and other joints");
            }
        }
        const bool hangs = !root.joints.empty() && !root.hasFreeJoint();
        if (hangs) {
            // Fastened to the world by its joints: the world is the root link.
            BodyBuilder::LinkDescription world;
            world.name = "world";
            claimLinkName(world.name, root.element);
            builder_.addLink(std::move(world));
            addBody(root, "world", Affine3::Identity());
        } else {
            addLinks(root, "", Affine3::Identity(), true);
        }
    }

    BodyPtr build(std::string* error) const { return builder_.build(error); }
    const std::vector<MjcfBody>& bodies() const { return bodies_; }
    // The movable joints in the file's order (qpos order).
    const std::vector<std::string>& jointOrder() const { return jointOrder_; }

    struct PlacedGeom {
        std::string link;
        const Geom* geom;
        Affine3 inLink;
    };
    const std::vector<PlacedGeom>& geoms() const { return geoms_; }

private:
    void addBody(const BodyNode& b, const std::string& parentLink, const Affine3& parentBodyInLink)
    {
        for (const Joint& j : b.joints) {
            if (j.kind == JointKind::Ball) {
                fail(j.element, "the joint " + inQuotes(j.name) + " of body " + inQuotes(b.name) +
                                    " is a ball joint, which is not supported: write it as three hinges "
                                    "(or give it type=\"hinge\")");
            }
            if (j.kind == JointKind::Free) {
                fail(j.element, "the body " + inQuotes(b.name) + " has a free joint but is not a body of the "
                                                              "world: only the robot's root may float");
            }
        }
        addLinks(b, parentLink, parentBodyInLink, false);
    }

    // The links of one body: one per joint (or one fixed link), then its children.
    void addLinks(const BodyNode& b, const std::string& parentLink, const Affine3& parentBodyInLink, bool root)
    {
        // The body's frame in the coordinates of the link before its first joint.
        Affine3 offset = parentBodyInLink * b.frame;
        std::string parent = parentLink;
        Vector3 anchor = Vector3::Zero(); // the last joint's anchor, body coordinates
        std::vector<const Joint*> movable;
        for (const Joint& j : b.joints) {
            if (j.kind != JointKind::Free) movable.push_back(&j);
        }
        if (movable.empty()) {
            BodyBuilder::LinkDescription s;
            s.name = b.name;
            claimLinkName(s.name, b.element);
            s.parentName = parent;
            if (!root) {
                s.jointType = JointType::Fixed;
                s.offsetTranslation = offset.translation();
                s.offsetRotation = offset.linear();
            }
            setMass(s, b, Vector3::Zero());
            builder_.addLink(std::move(s));
        }
        for (std::size_t k = 0; k < movable.size(); ++k) {
            const Joint& j = *movable[k];
            const bool last = k + 1 == movable.size();
            // From the previous anchor to this one, along the body's axes.
            offset = offset * Eigen::Translation3d(j.pos - anchor);
            anchor = j.pos;
            BodyBuilder::LinkDescription s;
            const std::string jointName = j.name.empty() ? "joint" + std::to_string(k) : j.name;
            s.name = last ? b.name : b.name + "_" + jointName;
            claimLinkName(s.name, last ? b.element : j.element);
            s.parentName = parent;
            s.jointName = j.name.empty() ? s.name : j.name;
            // Motions name joints: two of one name would be one joint to them (MuJoCo refuses
            // them too).
            if (!jointNames_.insert(s.jointName).second) {
                fail(j.element, "two joints are named " + inQuotes(s.jointName) + ": give each its own name");
            }
            s.jointType = j.kind == JointKind::Slide ? JointType::Prismatic : JointType::Revolute;
            s.jointAxis = j.axis;
            if (j.limited) {
                s.jointLowerLimit = j.lower;
                s.jointUpperLimit = j.upper;
            }
            // The body's frame as the file gives it is that of the joint at its ref value: the
            // link turns (or slides) by q − ref from it.
            Affine3 atZero = offset;
            if (j.ref != 0.0) {
                if (j.kind == JointKind::Slide) {
                    atZero = offset * Eigen::Translation3d(-j.ref * j.axis);
                } else {
                    atZero = offset * Eigen::AngleAxisd(-j.ref, j.axis);
                }
            }
            s.offsetTranslation = atZero.translation();
            s.offsetRotation = atZero.linear();
            if (last) setMass(s, b, anchor);
            parent = s.name;
            jointOrder_.push_back(s.jointName);
            builder_.addLink(std::move(s));
            offset = Affine3::Identity();
        }
        const Affine3 bodyInLink(Eigen::Translation3d(-anchor));
        MjcfBody placed;
        placed.name = b.name;
        placed.bodyInLink = bodyInLink;
        bodies_.push_back(placed);
        for (const Geom& g : b.geoms) geoms_.push_back({b.name, &g, bodyInLink * g.frame});
        for (const BodyNode& c : b.children) addBody(c, b.name, bodyInLink);
    }

    // Links are told by their names: a second body of a name is refused (MuJoCo refuses it too).
    void claimLinkName(const std::string& name, const XMLElement* e)
    {
        if (!linkNames_.insert(name).second) {
            fail(e, "two bodies (or a body and the link of a joint, \"<body>_<joint>\") are named " +
                        inQuotes(name) + ": give each its own name");
        }
    }

    static void setMass(BodyBuilder::LinkDescription& s, const BodyNode& b, const Vector3& anchor)
    {
        s.mass = b.mass.mass;
        s.localCm = b.mass.cm - anchor;
        s.inertia = b.mass.inertia;
    }

    BodyBuilder builder_;
    std::vector<MjcfBody> bodies_;
    std::vector<std::string> jointOrder_;
    std::set<std::string> jointNames_, linkNames_;
    std::vector<PlacedGeom> geoms_;
};

// Where a mesh's own coordinates lie in its geom's frame: MuJoCo moves the mesh's vertices by
// −refpos, turns them by refquat⁻¹, then scales them; a shape scales first: the same unless a
// refquat meets an uneven scale.
Affine3 meshInGeom(const MeshAsset& m)
{
    return makeFrame(-m.scale.cwiseProduct(m.refrot.transpose() * m.refpos), m.refrot.transpose());
}

// Makes `s` the mesh `m` of a geom placed at `inLink`.
void setMesh(const MeshAsset& m, const Affine3& inLink, ShapeGeometry& s)
{
    s.type = ShapeType::Mesh;
    s.meshUri = m.file;
    s.meshPath = m.path;
    s.meshProblem = m.problem;
    s.meshScale = m.scale;
    s.origin = inLink * meshInGeom(m);
}

// The shapes of one geom for the 3D view; a capsule is a cylinder with a sphere at each end.
void addShapes(const Geom& g, int linkIndex, const Affine3& inLink, bool fromCollision,
               const std::map<std::string, Material>& materials, std::vector<VisualShape>& out)
{
    VisualShape s;
    s.linkIndex = linkIndex;
    s.origin = inLink;
    s.fromCollision = fromCollision;
    s.materialName = g.material;
    if (g.hasRgba) {
        s.hasColor = true;
        s.rgba = g.rgba;
    } else if (const auto m = materials.find(g.material); m != materials.end()) {
        s.hasColor = true;
        s.rgba = m->second.rgba;
    }
    const double* z = g.size;
    switch (g.type) {
    case GeomType::Box:
        s.type = ShapeType::Box;
        s.size = 2.0 * Vector3(z[0], z[1], z[2]);
        out.push_back(s);
        return;
    case GeomType::Sphere:
        s.type = ShapeType::Sphere;
        s.size = Vector3::Constant(z[0]);
        out.push_back(s);
        return;
    case GeomType::Ellipsoid:
        // Drawn as the sphere around it.
        s.type = ShapeType::Sphere;
        s.size = Vector3::Constant(std::max({z[0], z[1], z[2]}));
        out.push_back(s);
        return;
    case GeomType::Cylinder:
    case GeomType::Capsule:
        s.type = ShapeType::Cylinder;
        s.size = Vector3(z[0], z[0], 2.0 * z[1]);
        out.push_back(s);
        if (g.type == GeomType::Capsule) {
            for (double end : {-z[1], z[1]}) {
                VisualShape cap = s;
                cap.type = ShapeType::Sphere;
                cap.size = Vector3::Constant(z[0]);
                cap.origin = inLink * Eigen::Translation3d(0.0, 0.0, end);
                out.push_back(cap);
            }
        }
        return;
    case GeomType::Mesh:
        if (!g.mesh || g.mesh->inlineVertices) return;
        setMesh(*g.mesh, inLink, s);
        out.push_back(s);
        return;
    default: return;
    }
}

// A collision geom as a shape of its link, with its mesh read (each file once, through `read`)
// where it has one: false for a geom that is no shape a foot stands on (a plane, a height
// field, an SDF) or a mesh without an asset.
bool collisionShape(const Geom& g, int linkIndex, const Affine3& inLink,
                    std::map<std::string, std::pair<std::shared_ptr<const TriangleMesh>, std::string>>& read,
                    LinkShape& s)
{
    s = LinkShape();
    s.linkIndex = linkIndex;
    s.origin = inLink;
    const double* z = g.size;
    switch (g.type) {
    case GeomType::Box:
        s.type = ShapeType::Box;
        s.size = 2.0 * Vector3(z[0], z[1], z[2]);
        return true;
    case GeomType::Sphere:
        s.type = ShapeType::Sphere;
        s.size = Vector3::Constant(z[0]);
        return true;
    case GeomType::Ellipsoid:
        s.type = ShapeType::Ellipsoid;
        s.size = Vector3(z[0], z[1], z[2]);
        return true;
    case GeomType::Cylinder:
    case GeomType::Capsule:
        s.type = g.type == GeomType::Capsule ? ShapeType::Capsule : ShapeType::Cylinder;
        s.size = Vector3(z[0], z[0], 2.0 * z[1]);
        return true;
    case GeomType::Mesh: {
        if (!g.mesh) return false;
        const MeshAsset& m = *g.mesh;
        setMesh(m, inLink, s);
        if (m.inlineVertices) {
            s.meshProblem = "its vertices are given in the file, from which no sole is found";
        } else if (!m.path.empty()) {
            auto it = read.find(m.path);
            if (it == read.end()) {
                auto mesh = std::make_shared<TriangleMesh>();
                std::string why;
                const bool ok = loadMeshFile(m.path, *mesh, &why);
                it = read.emplace(m.path, std::make_pair(ok ? std::shared_ptr<const TriangleMesh>(std::move(mesh)) : nullptr, why)).first;
            }
            s.mesh = it->second.first;
            if (!s.mesh) s.meshProblem = it->second.second;
        }
        return true;
    }
    default: return false;
    }
}

// Which top-level body is the robot: the most movable joints, then a free joint, then the
// most mass, then the first.
std::size_t chooseRobot(const std::vector<BodyNode>& top)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < top.size(); ++i) {
        const BodyNode& a = top[i];
        const BodyNode& b = top[best];
        const int ja = a.movableJoints(), jb = b.movableJoints();
        if (ja != jb) {
            if (ja > jb) best = i;
            continue;
        }
        if (a.hasFreeJoint() != b.hasFreeJoint()) {
            if (a.hasFreeJoint()) best = i;
            continue;
        }
        if (a.subtreeMass() > b.subtreeMass()) best = i;
    }
    return best;
}

std::string listNames(const std::vector<std::string>& names)
{
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i) out += (i ? ", " : "") + inQuotes(names[i]);
    if (names.size() > kNamesListed) out += " and " + std::to_string(names.size() - kNamesListed) + " more";
    return out;
}

void loadModel(const std::string& xml, const std::vector<std::string>& meshSearchDirs, MjcfModel& out,
               Documents& docs)
{
    const XMLElement* root = docs.open(xml);
    Reader reader(docs, meshSearchDirs);
    reader.read(root);
    std::vector<BodyNode>& top = reader.topBodies();
    if (top.empty()) fail(root, "<worldbody> holds no body: there is no robot in the file");
    MassCompiler(reader).compile(top);
    const std::size_t robot = chooseRobot(top);
    std::vector<std::string> others;
    for (std::size_t i = 0; i < top.size(); ++i) {
        if (i != robot) others.push_back(top[i].name);
    }
    if (!others.empty()) {
        out.model.notes.push_back("bodies of the world beside the robot " + inQuotes(top[robot].name) +
                            " are left out: " + listNames(others));
    }

    BodyMaker maker(reader.modelName());
    maker.addRoot(top[robot]);
    std::string buildError;
    BodyPtr body = maker.build(&buildError);
    if (!body) fail(nullptr, buildError);
    const double totalMass = body->totalMass();
    if (!(totalMass > 0.0 && std::isfinite(totalMass))) {
        fail(top[robot].element, "the robot's total mass " + shownNumber(totalMass) +
                                     " kg is not positive (give its bodies an <inertial> or geoms with a mass)");
    }
    out.model.body = body;
    for (const std::string& j : maker.jointOrder()) out.jointColumns.push_back(body->joint(j)->jointId);
    for (MjcfBody b : maker.bodies()) {
        b.linkIndex = body->link(b.name)->index;
        out.bodies.push_back(b);
    }
    std::vector<LinkShape> shapes;
    std::map<std::string, std::pair<std::shared_ptr<const TriangleMesh>, std::string>> meshesRead;
    for (const BodyMaker::PlacedGeom& p : maker.geoms()) {
        const int link = body->link(p.link)->index;
        const Geom& g = *p.geom;
        if (!g.collision) continue;
        LinkShape shape;
        if (collisionShape(g, link, p.inLink, meshesRead, shape)) shapes.push_back(std::move(shape));
        addShapes(g, link, p.inLink, true, reader.materials(), out.visuals.collisions);
    }
    out.model.setShapes(std::move(shapes));
    // Per link in link order: the geoms MuJoCo draws by default (groups 0, 1, 2), or the
    // collision geoms when the link has none.
    for (int k = 0; k < body->numLinks(); ++k) {
        bool any = false;
        for (const BodyMaker::PlacedGeom& p : maker.geoms()) {
            if (body->link(p.link)->index != k || p.geom->group < 0 || p.geom->group > 2) continue;
            const std::size_t before = out.visuals.shapes.size();
            addShapes(*p.geom, k, p.inLink, false, reader.materials(), out.visuals.shapes);
            any = any || out.visuals.shapes.size() > before;
        }
        if (!any) {
            for (const VisualShape& c : out.visuals.collisions) {
                if (c.linkIndex == k) out.visuals.shapes.push_back(c);
            }
        }
    }
    for (const std::vector<VisualShape>* list : {&out.visuals.shapes, &out.visuals.collisions}) {
        for (const VisualShape& s : *list) {
            if (s.type != ShapeType::Mesh || !s.meshPath.empty()) continue;
            if (std::find(out.visuals.missingMeshes.begin(), out.visuals.missingMeshes.end(), s.meshUri) ==
                out.visuals.missingMeshes.end()) {
                out.visuals.missingMeshes.push_back(s.meshUri);
            }
        }
    }
}

}  // namespace

bool loadMjcfFromString(const std::string& xml, const std::string& sourceName, MjcfModel& out,
                        std::string* error, const std::vector<std::string>& meshSearchDirs)
{
    out = MjcfModel();
    fs::path modelDir = fs::path(sourceName).parent_path();
    if (modelDir.empty()) modelDir = ".";
    Documents docs(sourceName, modelDir);
    try {
        loadModel(xml, meshSearchDirs, out, docs);
        return true;
    } catch (const MjcfError& e) {
        if (error) {
            *error = (e.at.empty() ? docs.where(e.where) : e.at) + ": " + e.what;
            // Names and values from the file may hold line breaks: the message stays one line.
            std::replace_if(error->begin(), error->end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        }
    } catch (const std::exception& e) {
        if (error) *error = sourceName + ": " + e.what();
    }
    out = MjcfModel();
    return false;
}

bool loadMjcf(const std::string& path, MjcfModel& out, std::string* error,
              const std::vector<std::string>& meshSearchDirs)
{
    out = MjcfModel();
    std::string text;
    return readFileText(path, text, error) && loadMjcfFromString(text, path, out, error, meshSearchDirs);
}

}  // namespace vlm
