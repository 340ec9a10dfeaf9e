#include "host/poseseq/KeyPoseSeq.h"
#include "host/FileText.h"
#include "host/NameMatch.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <yaml-cpp/yaml.h>

namespace vlm {

namespace {

// A fault in the file, at a line (0 when unknown); caught once at the top.
struct ParseError {
    int line;
    std::string what;
};

int lineOf(const YAML::Node& n) { return n.Mark().is_null() ? 0 : n.Mark().line + 1; }

[[noreturn]] void failAt(const YAML::Node& n, const std::string& what) { throw ParseError{lineOf(n), what}; }

std::string format(double v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// A name or value from the file as a message shows it: at most 60 characters.
std::string quoted(const std::string& s)
{
    return "\"" + (s.size() <= 60 ? s : s.substr(0, 57) + "...") + "\"";
}

double toNumber(const YAML::Node& n, const std::string& what)
{
    double v = 0.0;
    bool read = n.IsScalar();
    if (read) {
        // A plain decimal number, the bulk of a motion, is read without yaml-cpp's string
        // stream (most of the cost of reading it); any other text (a '+', blanks, a number
        // beyond the range of doubles) takes yaml-cpp's way. Both round correctly, so a text
        // either reads gives the same value, and both refuse the rest.
        const std::string& text = n.Scalar();
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) read = YAML::convert<double>::decode(n, v);
    }
    if (!read || !std::isfinite(v)) {
        failAt(n, what + " is not a number" + (n.IsScalar() ? ": " + quoted(n.Scalar()) : std::string()));
    }
    return v;
}

// A length in the world or on a link [m], within ±kMaxMotionLength.
double toLength(const YAML::Node& n, const std::string& what)
{
    const double v = toNumber(n, what);
    if (!(std::abs(v) <= kMaxMotionLength)) {
        failAt(n, what + " " + format(v) + " m is beyond " + format(kMaxMotionLength) +
                      " m, outside any robot's range");
    }
    return v;
}

// A list of 3 numbers (or of 2 or 3 when allowPair); lengths [m] when `lengths`.
Vector3 toVector3(const YAML::Node& n, const std::string& what, bool allowPair = false,
                  bool lengths = false)
{
    const std::size_t count = n.IsSequence() ? n.size() : 0;
    if (count != 3 && !(allowPair && count == 2)) {
        failAt(n, what + " must be a list of " + (allowPair ? "2 or 3" : "3") + " numbers");
    }
    Vector3 v = Vector3::Zero();
    for (std::size_t i = 0; i < count; ++i) v[i] = lengths ? toLength(n[i], what) : toNumber(n[i], what);
    return v;
}

// A position [m]: three lengths (or two, z = 0, when allowPair).
Vector3 toPosition(const YAML::Node& n, const std::string& what, bool allowPair = false)
{
    return toVector3(n, what, allowPair, true);
}

bool toBool(const YAML::Node& n, const std::string& what)
{
    bool b = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) failAt(n, what + " must be true or false");
    return b;
}

// yaml-cpp keeps both entries of a key written twice in one map and answers a lookup with
// the first, so the second value would be dropped without a word: refuse the file instead.
// One pass with a set of the keys seen, so that a map of many keys costs no more than
// reading it.
void rejectRepeatedKeys(const YAML::Node& n, const std::string& context)
{
    std::unordered_set<std::string> seen;
    for (auto it = n.begin(); it != n.end(); ++it) {
        if (!it->first.IsScalar()) continue;
        if (!seen.insert(it->first.Scalar()).second) {
            failAt(it->first, "entry " + quoted(it->first.Scalar()) + " is given twice in " + context);
        }
    }
}

// Checks that every key of the map `n` is one of `allowed`, and none is given twice.
void checkKeys(const YAML::Node& n, const char* context, std::initializer_list<const char*> allowed)
{
    rejectRepeatedKeys(n, context);
    for (auto it = n.begin(); it != n.end(); ++it) {
        const std::string key = it->first.as<std::string>();
        bool known = false;
        for (const char* a : allowed) known = known || key == a;
        if (!known) failAt(it->first, "unknown entry " + quoted(key) + " in " + context);
    }
}

void requireMap(const YAML::Node& n, const std::string& what)
{
    if (!n.IsMap()) failAt(n, what + " must be a map of names to values");
    rejectRepeatedKeys(n, what);
}

class Parser {
public:
    Parser(const Body& body, KeyPoseSeq& out) : body_(body), out_(out) {}

    void parse(const YAML::Node& root)
    {
        if (!root.IsMap()) failAt(root, "the file must be a map with an entry \"keyPoses\"");
        checkKeys(root, "the motion", {"angleUnit", "description", "soles", "keyPoses"});
        if (const YAML::Node unit = root["angleUnit"]) {
            const std::string u = unit.IsScalar() ? unit.Scalar() : std::string();
            if (u == "degree") angleScale_ = M_PI / 180.0;
            else if (u == "radian") angleScale_ = 1.0;
            else failAt(unit, "angleUnit must be \"degree\" or \"radian\"");
        }
        const YAML::Node keys = root["keyPoses"];
        if (!keys) failAt(root, "no \"keyPoses\" list");
        if (!keys.IsSequence() || keys.size() == 0) failAt(keys, "\"keyPoses\" must be a non-empty list");
        named_.assign(static_cast<std::size_t>(body_.numJoints()), 0);
        for (std::size_t k = 0; k < keys.size(); ++k) parseKeyPose(keys[k], k == 0);
        if (const YAML::Node soles = root["soles"]) parseSoles(soles);
        for (int i = 0; i < body_.numJoints(); ++i) {
            const Link* j = body_.joint(i);
            if (!named_[static_cast<std::size_t>(i)] &&
                (j->jointLowerLimit > 0.0 || j->jointUpperLimit < 0.0)) {
                out_.jointsStartedAtALimit.push_back(j->jointName);
            }
        }
    }

private:
    double angle(const YAML::Node& n, const std::string& what) { return toNumber(n, what) * angleScale_; }
    Vector3 angles(const YAML::Node& n, const std::string& what) { return toVector3(n, what) * angleScale_; }
    std::string unitName() const { return angleScale_ == 1.0 ? "rad" : "deg"; }

    int linkIndex(const YAML::Node& nameNode)
    {
        const std::string name = nameNode.as<std::string>();
        const Link* l = body_.link(name);
        if (!l) {
            std::vector<std::string> names;
            for (int i = 0; i < body_.numLinks(); ++i) names.push_back(body_.link(i)->name);
            const std::string close = closeMatches(name, names);
            failAt(nameNode, "unknown link " + quoted(name) + (close.empty() ? "" : " (did you mean " + close + "?)"));
        }
        return l->index;
    }

    // Where a joint stands before a key pose names it: 0, held within its limits.
    std::vector<double> neutralJointValues() const
    {
        std::vector<double> q(static_cast<std::size_t>(body_.numJoints()), 0.0);
        for (int i = 0; i < body_.numJoints(); ++i) {
            const Link* j = body_.joint(i);
            q[static_cast<std::size_t>(i)] = std::clamp(0.0, j->jointLowerLimit, j->jointUpperLimit);
        }
        return q;
    }

    void parseKeyPose(const YAML::Node& n, bool first)
    {
        if (!n.IsMap()) failAt(n, "a key pose must be a map");
        checkKeys(n, "a key pose", {"time", "waist", "joints", "links", "base", "zmp"});
        KeyPose key;
        if (!first) key = out_.keyPoses.back(); // carried over, then overwritten
        else key.jointValues = neutralJointValues();
        key.line = lineOf(n);
        key.zmp.reset();

        const YAML::Node time = n["time"];
        if (!time) failAt(n, "a key pose has no time");
        key.time = toNumber(time, "time");
        if (first && key.time < 0.0) failAt(time, "key pose time " + format(key.time) + " is negative");
        if (key.time > kMaxMotionTime) {
            failAt(time, "key pose time " + format(key.time) + " s is beyond " +
                             format(kMaxMotionTime) + " s, longer than any motion");
        }
        if (!first && !(key.time > out_.keyPoses.back().time)) {
            failAt(time, "key pose time " + format(key.time) + " is not after " +
                             format(out_.keyPoses.back().time));
        }

        if (const YAML::Node waist = n["waist"]) {
            requireMap(waist, "waist");
            checkKeys(waist, "the waist pose", {"position", "rpy"});
            if (const YAML::Node p = waist["position"]) key.waistPosition = toPosition(p, "waist position");
            else if (first) failAt(waist, "the first key pose gives no waist position");
            if (const YAML::Node r = waist["rpy"]) key.waistRpy = angles(r, "waist rpy");
        } else if (first) {
            failAt(n, "the first key pose gives no waist pose");
        }

        if (const YAML::Node joints = n["joints"]) {
            requireMap(joints, "joints");
            for (auto it = joints.begin(); it != joints.end(); ++it) {
                const std::string name = it->first.as<std::string>();
                const Link* j = body_.joint(name);
                if (!j) {
                    std::vector<std::string> names;
                    for (int i = 0; i < body_.numJoints(); ++i) names.push_back(body_.joint(i)->jointName);
                    const std::string close = closeMatches(name, names);
                    failAt(it->first, "unknown joint " + quoted(name) +
                                          (close.empty() ? "" : " (did you mean " + close + "?)"));
                }
                const bool revolute = j->jointType == JointType::Revolute;
                const double scale = revolute ? angleScale_ : 1.0;
                const double v = toNumber(it->second, "joint " + quoted(name) + " value") * scale;
                // A hair over the limit is rounding in the file, not a fault.
                const double slack = 1e-9;
                if (v < j->jointLowerLimit - slack || v > j->jointUpperLimit + slack) {
                    const std::string unit = revolute ? " " + unitName() : std::string(" m");
                    failAt(it->second, "joint " + quoted(name) + " value " + format(v / scale) +
                                           unit + " is outside its limits [" +
                                           format(j->jointLowerLimit / scale) + ", " +
                                           format(j->jointUpperLimit / scale) + "]" + unit);
                }
                key.jointValues[j->jointId] = v;
                named_[static_cast<std::size_t>(j->jointId)] = 1;
            }
        }

        if (const YAML::Node links = n["links"]) {
            requireMap(links, "links");
            for (auto it = links.begin(); it != links.end(); ++it) {
                const std::string name = it->first.as<std::string>();
                const int index = linkIndex(it->first);
                const YAML::Node entry = it->second;
                requireMap(entry, "link " + quoted(name));
                checkKeys(entry, ("link " + quoted(name)).c_str(), {"position", "rpy", "contact"});
                int slot = heldSlot(index);
                if (slot < 0) {
                    if (!first) {
                        failAt(it->first, "link " + quoted(name) +
                                              " is not held in the first key pose; every held "
                                              "link must be given there");
                    }
                    checkHoldable(it->first, index);
                    out_.heldLinks.push_back(index);
                    key.links.push_back(KeyPoseLink());
                    key.links.back().linkIndex = index;
                    slot = static_cast<int>(key.links.size()) - 1;
                }
                KeyPoseLink& held = key.links[slot];
                if (const YAML::Node p = entry["position"]) held.position = toPosition(p, "link position");
                else if (first) failAt(entry, "link " + quoted(name) + " has no position");
                if (const YAML::Node r = entry["rpy"]) held.rpy = angles(r, "link rpy");
                if (const YAML::Node c = entry["contact"]) held.isContact = toBool(c, "contact");
            }
        }

        if (const YAML::Node base = n["base"]) {
            if (!base.IsScalar()) failAt(base, "base must be a link name");
            const int index = linkIndex(base);
            if (heldSlot(index) < 0) {
                failAt(base, "base link " + quoted(base.Scalar()) +
                                 " is not one of the held links");
            }
            key.baseLinkIndex = index;
        } else if (first && !out_.heldLinks.empty()) {
            failAt(n, "the first key pose names no base link (the support foot)");
        }

        if (const YAML::Node zmp = n["zmp"]) key.zmp = toPosition(zmp, "zmp", true);
        out_.keyPoses.push_back(std::move(key));
    }

    int heldSlot(int linkIndex) const
    {
        for (std::size_t s = 0; s < out_.heldLinks.size(); ++s) {
            if (out_.heldLinks[s] == linkIndex) return static_cast<int>(s);
        }
        return -1;
    }

    // A held link is solved by the joints between it and the waist; those joints must exist
    // and belong to no other held link.
    void checkHoldable(const YAML::Node& where, int index)
    {
        const Link* link = body_.link(index);
        if (link == body_.rootLink()) {
            failAt(where, "link " + quoted(link->name) + " cannot be held: it is the waist (the root link)");
        }
        bool anyJoint = false;
        for (const Link* l = link; l && l != body_.rootLink(); l = l->parent) {
            if (!l->isMovable()) continue;
            anyJoint = true;
            for (int other : out_.heldLinks) {
                for (const Link* m = body_.link(other); m; m = m->parent) {
                    if (m == l) {
                        failAt(where, "links " + quoted(link->name) + " and " +
                                          quoted(body_.link(other)->name) +
                                          " cannot both be held: they share the joint " +
                                          quoted(l->jointName));
                    }
                }
            }
        }
        if (!anyJoint) {
            failAt(where, "link " + quoted(link->name) +
                              " cannot be held: no joint lies between it and the waist");
        }
    }

    void parseSoles(const YAML::Node& soles)
    {
        requireMap(soles, "soles");
        for (auto it = soles.begin(); it != soles.end(); ++it) {
            const std::string name = it->first.as<std::string>();
            SoleOverride s;
            s.linkIndex = linkIndex(it->first);
            s.line = lineOf(it->first);
            const YAML::Node entry = it->second;
            requireMap(entry, "sole " + quoted(name));
            checkKeys(entry, ("sole " + quoted(name)).c_str(), {"center", "size"});
            if (const YAML::Node c = entry["center"]) s.center = toPosition(c, "sole center");
            if (const YAML::Node z = entry["size"]) {
                if (!z.IsSequence() || z.size() != 2) failAt(z, "sole size must be a list of 2 numbers");
                const Eigen::Vector2d size(toLength(z[0], "sole length"), toLength(z[1], "sole width"));
                if (!(size.minCoeff() > 0.0)) failAt(z, "sole size must be positive");
                s.size = size;
            }
            out_.soles.push_back(s);
        }
    }

    const Body& body_;
    KeyPoseSeq& out_;
    double angleScale_ = M_PI / 180.0; // file angle unit to radians
    std::vector<char> named_; // per joint: some key pose names it
};

}  // namespace

bool parseKeyPoseSeq(const std::string& yaml, const std::string& sourceName, const Body& body,
                     KeyPoseSeq& out, std::string* error)
{
    out = KeyPoseSeq();
    out.sourceName = sourceName;
    auto fail = [&](int line, const std::string& what) {
        if (error) {
            *error = sourceName + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what;
            // Names and values from the file may hold line breaks: the message stays one line.
            std::replace_if(error->begin(), error->end(),
                            [](char c) { return c == '\n' || c == '\r'; }, ' ');
        }
        out = KeyPoseSeq();
        return false;
    };
    try {
        const YAML::Node root = YAML::Load(yaml);
        Parser(body, out).parse(root);
    } catch (const ParseError& e) {
        return fail(e.line, e.what);
    } catch (const YAML::Exception& e) {
        // Syntax errors: yaml-cpp's own message, without its position prefix.
        return fail(e.mark.is_null() ? 0 : e.mark.line + 1, "YAML error: " + e.msg);
    }
    return true;
}

bool loadKeyPoseSeq(const std::string& path, const Body& body, KeyPoseSeq& out, std::string* error)
{
    std::string text;
    if (!readFileText(path, text, error)) {
        out = KeyPoseSeq();
        return false;
    }
    return parseKeyPoseSeq(text, path, body, out, error);
}

bool keyPoseContactAt(const std::vector<double>& keyTimes, const std::vector<char>& c, double t)
{
    if (keyTimes.empty() || c.size() != keyTimes.size()) return false;
    if (t <= keyTimes.front()) return c.front() != 0;
    if (t >= keyTimes.back()) return c.back() != 0;
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(keyTimes.begin(), keyTimes.end(), t) - keyTimes.begin()) - 1;
    if (t == keyTimes[k]) return c[k] != 0;
    return c[k] && c[k + 1];
}

}  // namespace vlm
