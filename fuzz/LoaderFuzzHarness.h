#pragma once
// Fuzz cases of the loaders, shared by their libFuzzer targets (motion_fuzz, urdf_fuzz,
// mjcf_fuzz) and the regression test of the normal build, so that a finding replays the same
// way.
//
// runMotionCase: the input is the text of a key-pose motion for the sample humanoid
// (data/humanoid.urdf). It is parsed; when the motion is read, its pose provider is set up
// and sought at every key pose, between them and outside the motion. What must hold:
//   - a refusal leaves the motion empty and gives one line that starts with the source name;
//   - a motion read holds key poses with increasing times within 0 … kMaxMotionTime, one
//     finite joint value per joint within the joint's limits, finite positions and desired
//     ZMPs within ±kMaxMotionLength, held links and a base link that exist;
//   - every successful seek gives finite joint values within the joints' limits, a finite
//     base link pose and a finite desired ZMP where there is one;
//   - the body's joint values and root pose are bit for bit those from before.
//
// runUrdfCase: the input is the text of a URDF document. What must hold:
//   - a refusal leaves the model empty and gives one line that starts with the source name;
//   - a model loaded holds what the document gives, read a second way (TinyXML and strtod):
//     the sum of the links' <mass> values, the number of box collision shapes and the number
//     of movable joints with a <mimic>, each of which follows another joint;
//   - a model loaded has a positive, finite total mass, finite link masses (not negative),
//     centres of mass, inertias, joint offsets and unit joint axes, joint limits that are
//     not NaN with lower ≤ upper, finite box shapes, and finite link poses from forward
//     kinematics at joint values inside the limits.
//
// runMjcfCase: the input is a robot file for the robot entry point (see there).
// No size cap here: libFuzzer's -max_len bounds what it generates, while the regression
// inputs (a document nested 37 000 deep, a map of 40 000 entries) replay whole.
//
// Units: SI (m, kg, s, rad), world coordinates with z up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/io/MjcfLoader.h"
#include "host/io/RobotModel.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include <Eigen/Eigenvalues>
#include <tinyxml.h>
#include <tinyxml2.h>

namespace vlm::fuzz {

// A hair over a limit is rounding in a file or a solver, not a fault (the loader's slack).
constexpr double kLimitSlack = 1e-9;

inline bool withinLimits(const Link& j, double q)
{
    return std::isfinite(q) && q >= j.jointLowerLimit - kLimitSlack &&
           q <= j.jointUpperLimit + kLimitSlack;
}

inline bool isOneLineFrom(const std::string& error, const std::string& source)
{
    return error.rfind(source, 0) == 0 && error.size() > source.size() &&
           error.find('\n') == std::string::npos;
}

// The sample humanoid the motions are read for, loaded once.
inline const UrdfModel& fuzzHumanoid()
{
    static const UrdfModel model = [] {
        UrdfModel m;
        std::string error;
        if (!loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", m, &error)) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            std::abort();
        }
        return m;
    }();
    return model;
}

// The body's joint values and root pose, compared bit for bit.
struct BodyState {
    explicit BodyState(const Body& body)
        : position(body.rootLink()->position), attitude(body.rootLink()->attitude)
    {
        for (int j = 0; j < body.numJoints(); ++j) q.push_back(body.joint(j)->jointValue);
    }
    bool operator==(const BodyState& o) const
    {
        return q == o.q && position == o.position && attitude == o.attitude;
    }
    std::vector<double> q;
    Vector3 position;
    Matrix3 attitude;
};

inline bool isLength(const Vector3& p) { return p.allFinite() && p.cwiseAbs().maxCoeff() <= kMaxMotionLength; }

// The first property of a motion read that does not hold, or "".
inline std::string checkMotion(const KeyPoseSeq& seq, const Body& body)
{
    if (seq.keyPoses.empty()) return "a motion read has no key pose";
    double previous = -1.0;
    for (const KeyPose& k : seq.keyPoses) {
        const std::string at = "key pose at line " + std::to_string(k.line) + ": ";
        if (!(k.time > previous || (previous < 0.0 && k.time >= 0.0)) || !(k.time <= kMaxMotionTime)) {
            return at + "time out of order or range";
        }
        previous = k.time;
        if (static_cast<int>(k.jointValues.size()) != body.numJoints()) return at + "joint count";
        for (int j = 0; j < body.numJoints(); ++j) {
            if (!withinLimits(*body.joint(j), k.jointValues[j])) return at + "joint " + std::to_string(j);
        }
        if (!isLength(k.waistPosition) || !k.waistRpy.allFinite()) return at + "waist pose";
        if (k.links.size() != seq.heldLinks.size()) return at + "held link count";
        for (const KeyPoseLink& l : k.links) {
            if (l.linkIndex < 0 || l.linkIndex >= body.numLinks()) return at + "held link index";
            if (!isLength(l.position) || !l.rpy.allFinite()) return at + "held link pose";
        }
        if (k.baseLinkIndex >= 0 &&
            std::find(seq.heldLinks.begin(), seq.heldLinks.end(), k.baseLinkIndex) == seq.heldLinks.end()) {
            return at + "base link not held";
        }
        if (k.zmp && !isLength(*k.zmp)) return at + "desired ZMP";
    }
    for (const SoleOverride& s : seq.soles) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) return "sole link index";
        if (s.center && !isLength(*s.center)) return "sole centre";
        if (s.size && !(s.size->minCoeff() > 0.0 && s.size->maxCoeff() <= kMaxMotionLength)) return "sole size";
    }
    return "";
}

// The first property of a successful seek that does not hold, or "".
inline std::string checkSeek(const KeyPoseProvider& provider, const Body& body, double t)
{
    const std::string at = "seek at " + std::to_string(t) + " s: ";
    const Eigen::VectorXd& q = provider.jointValues();
    if (q.size() != body.numJoints()) return at + "joint count";
    for (int j = 0; j < body.numJoints(); ++j) {
        if (!withinLimits(*body.joint(j), q[j])) return at + "joint " + body.joint(j)->jointName;
    }
    Vector3 p = Vector3::Zero();
    Matrix3 R = Matrix3::Identity();
    if (provider.baseLinkIndex() < 0 || provider.baseLinkIndex() >= body.numLinks()) return at + "base link";
    if (!provider.getBaseLinkPosition(p, R) || !p.allFinite() || !R.allFinite()) return at + "base link pose";
    if (!provider.waistPosition().allFinite() || !provider.waistAttitude().allFinite()) return at + "waist pose";
    if (const boost::optional<Vector3> zmp = provider.zmp()) {
        if (!zmp->allFinite()) return at + "desired ZMP";
    }
    return "";
}

inline std::string runMotionCase(const uint8_t* data, std::size_t size)
{
    const UrdfModel& model = fuzzHumanoid();
    const Body& body = *model.body;
    const BodyState before(body);
    const std::string source = "fuzz.yaml";
    const std::string text(reinterpret_cast<const char*>(data), size);

    KeyPoseSeq seq;
    std::string error;
    if (!parseKeyPoseSeq(text, source, body, seq, &error)) {
        if (!seq.keyPoses.empty() || !seq.heldLinks.empty() || !seq.soles.empty()) {
            return "a refused motion is not empty";
        }
        if (!isOneLineFrom(error, source)) return "the refusal is not one line from the source: " + error;
        return BodyState(body) == before ? "" : "the body moved while a motion was refused";
    }
    if (const std::string f = checkMotion(seq, body); !f.empty()) return f;

    KeyPoseProvider provider;
    if (provider.init(model.body, seq, model.soles(), &error)) {
        // Every key pose, the midpoints between them, and outside the motion.
        std::vector<double> times{-1.0, seq.endTime() + 1.0};
        for (std::size_t k = 0; k < seq.keyPoses.size() && k < 64; ++k) {
            times.push_back(seq.keyPoses[k].time);
            if (k + 1 < seq.keyPoses.size()) {
                times.push_back(0.5 * (seq.keyPoses[k].time + seq.keyPoses[k + 1].time));
            }
        }
        for (double t : times) {
            if (!provider.seek(t)) continue;
            if (const std::string f = checkSeek(provider, body, t); !f.empty()) return f;
        }
    } else if (!isOneLineFrom(error, source)) {
        return "the provider's refusal is not one line from the source: " + error;
    }
    return BodyState(body) == before ? "" : "the body moved while a motion was read";
}

// What the document gives, read apart from the loader: the masses of its links' first
// <inertial> (as strtod reads them: "8,0" is 8) and the shapes (the boxes among them) of their
// <collision> elements.
struct UrdfContents {
    double mass = 0.0;
    std::size_t shapes = 0, boxes = 0;
    std::size_t mimics = 0; // revolute, continuous and prismatic joints with a <mimic>
};

inline UrdfContents readUrdfContents(const std::string& text)
{
    UrdfContents c;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    const TiXmlElement* robot = doc.FirstChildElement("robot");
    if (!robot) return c;
    for (const TiXmlElement* l = robot->FirstChildElement("link"); l; l = l->NextSiblingElement("link")) {
        const TiXmlElement* in = l->FirstChildElement("inertial");
        const TiXmlElement* m = in ? in->FirstChildElement("mass") : nullptr;
        const char* v = m ? m->Attribute("value") : nullptr;
        if (v) c.mass += std::strtod(v, nullptr);
        for (const TiXmlElement* k = l->FirstChildElement("collision"); k; k = k->NextSiblingElement("collision")) {
            const TiXmlElement* g = k->FirstChildElement("geometry");
            const std::string kind = g && g->FirstChildElement() ? g->FirstChildElement()->Value() : "";
            c.boxes += kind == "box";
            c.shapes += kind == "box" || kind == "sphere" || kind == "cylinder" || kind == "mesh";
        }
    }
    for (const TiXmlElement* j = robot->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
        const char* type = j->Attribute("type");
        const std::string t = type ? type : "";
        if ((t == "revolute" || t == "continuous" || t == "prismatic") && j->FirstChildElement("mimic")) ++c.mimics;
    }
    return c;
}

// The properties every loaded model has, whatever its format: finite link masses (not
// negative), centres of mass, inertias, joint offsets and unit joint axes, joint limits that
// are not NaN with lower <= upper, finite box shapes and soles, and finite link poses from
// forward kinematics at joint values inside the limits. Poses the body.
inline std::string checkModel(UrdfModel& model)
{
    Body& body = *model.body;
    for (int i = 0; i < body.numLinks(); ++i) {
        const Link& l = *body.link(i);
        const std::string at = "link \"" + l.name + "\": ";
        if (!(l.mass >= 0.0 && std::isfinite(l.mass))) return at + "mass";
        if (!l.localCm.allFinite() || !l.inertia.allFinite()) return at + "CM or inertia";
        if (!l.offsetTranslation.allFinite() || !l.offsetRotation.allFinite()) return at + "joint offset";
        if (l.isMovable()) {
            if (!l.jointAxis.allFinite() || std::abs(l.jointAxis.norm() - 1.0) > 1e-9) return at + "joint axis";
            if (std::isnan(l.jointLowerLimit) || std::isnan(l.jointUpperLimit) ||
                l.jointLowerLimit > l.jointUpperLimit) {
                return at + "joint limits";
            }
        }
    }
    for (const LinkBox& b : model.boxes) {
        if (b.linkIndex < 0 || b.linkIndex >= body.numLinks()) return "box link index";
        if (!b.size.allFinite() || !b.center.allFinite() || !b.rotation.allFinite()) return "box";
    }
    for (const LinkShape& s : model.shapes) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) return "shape link index";
        if (!s.size.allFinite() || !s.origin.matrix().allFinite() || !s.meshScale.allFinite()) return "shape";
        if (s.mesh && s.type != ShapeType::Mesh) return "a mesh on a shape that is none";
    }
    for (const Sole& s : model.soles()) {
        if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) return "sole link index";
        if (!s.center.allFinite() || !std::isfinite(s.length) || !std::isfinite(s.width)) return "sole";
        if (s.outlineSize < 0 || s.outlineSize > kMaxSoleCorners || !(s.length >= 0.0 && s.width >= 0.0)) return "sole outline";
        // The outline lies in its rectangle and turns left at every corner (a convex polygon,
        // counter-clockwise), up to the rounding of coordinates of its size.
        const int n = s.numCorners();
        const double room = 1e-9 * std::max({1.0, s.length, s.width, s.center.cwiseAbs().maxCoeff()});
        for (int i = 0; i < n; ++i) {
            const Vector3 a = s.corner(i) - s.center, b = s.corner((i + 1) % n) - s.center, c = s.corner((i + 2) % n) - s.center;
            if (std::abs(a.x()) > 0.5 * s.length + room || std::abs(a.y()) > 0.5 * s.width + room || a.z() != 0.0) {
                return "a sole's corner outside its rectangle";
            }
            if ((b - a).x() * (c - b).y() - (b - a).y() * (c - b).x() < -room * room) return "a sole's outline is not convex";
        }
    }
    // Forward kinematics with every joint inside its limits (0 where the limits allow it).
    body.rootLink()->position.setZero();
    body.rootLink()->attitude.setIdentity();
    for (int j = 0; j < body.numJoints(); ++j) {
        Link& joint = *body.joint(j);
        joint.jointValue = std::clamp(0.0, std::max(joint.jointLowerLimit, -1e3),
                                      std::min(joint.jointUpperLimit, 1e3));
    }
    body.calcForwardKinematics();
    for (int i = 0; i < body.numLinks(); ++i) {
        if (!body.link(i)->position.allFinite() || !body.link(i)->attitude.allFinite()) {
            return "link \"" + body.link(i)->name + "\": pose at joint values inside the limits";
        }
    }
    if (!body.calcCM().allFinite()) return "centre of mass";
    return "";
}

// A refusal leaves the model empty and gives one line that starts with the source name.
inline std::string checkRefusal(const UrdfModel& model, const std::string& error, const std::string& source)
{
    if (model.body || !model.boxes.empty() || !model.shapes.empty() || !model.linkSoles.empty() || !model.notes.empty()) {
        return "a refused model is not empty";
    }
    if (!isOneLineFrom(error, source)) return "the refusal is not one line from the source: " + error;
    return "";
}

// A model loaded has a body of a positive, finite total mass.
inline std::string checkLoaded(const UrdfModel& model)
{
    if (!model.body) return "a model loaded has no body";
    const double mass = model.body->totalMass();
    if (!(mass > 0.0 && std::isfinite(mass))) return "total mass " + std::to_string(mass);
    return "";
}

inline std::string runUrdfCase(const uint8_t* data, std::size_t size)
{
    const std::string source = "fuzz.urdf";
    const std::string text(reinterpret_cast<const char*>(data), size);
    UrdfModel model;
    std::string error;
    if (!loadUrdfFromString(text, source, model, &error)) return checkRefusal(model, error, source);
    if (const std::string f = checkLoaded(model); !f.empty()) return f;
    Body& body = *model.body;
    const double mass = body.totalMass();
    // The document was read with its depth checked by the loader.
    const UrdfContents contents = readUrdfContents(text);
    // Sums of the same numbers in another order: rounding of the total only.
    if (!(std::abs(contents.mass - mass) <= 1e-9 * std::max(1.0, std::abs(contents.mass)))) {
        return "total mass " + std::to_string(mass) + " kg, the document gives " +
               std::to_string(contents.mass) + " kg";
    }
    if (contents.boxes != model.boxes.size() || contents.shapes != model.shapes.size()) {
        return std::to_string(model.shapes.size()) + " shapes (" + std::to_string(model.boxes.size()) +
               " boxes), the document gives " + std::to_string(contents.shapes) + " (" + std::to_string(contents.boxes) + ")";
    }
    std::size_t mimics = 0;
    for (int j = 0; j < body.numJoints(); ++j) {
        if (body.joint(j)->mimicMaster) ++mimics;
    }
    if (contents.mimics != mimics) {
        return std::to_string(mimics) + " mimic joints, the document gives " + std::to_string(contents.mimics);
    }
    return checkModel(model);
}

// The elements named `tag` in an XML document, counted by a walk of its own over the parse
// that MuJoCo's reader and ours share (tinyxml2, which takes "<  body" for an element).
inline std::size_t countElements(const std::string& text, const char* tag)
{
    tinyxml2::XMLDocument doc;
    doc.Parse(text.data(), text.size());
    std::size_t n = 0;
    std::vector<const tinyxml2::XMLElement*> stack;
    for (const tinyxml2::XMLElement* e = doc.FirstChildElement(); e; e = e->NextSiblingElement()) stack.push_back(e);
    while (!stack.empty()) {
        const tinyxml2::XMLElement* e = stack.back();
        stack.pop_back();
        n += std::string(e->Name()) == tag;
        for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
    }
    return n;
}

// runMjcfCase: the input is a robot file for the robot entry point (MJCF seeds, though any
// format may come of them), from a folder that does not exist, so that no include or mesh is
// ever found. What must hold, besides what runUrdfCase checks of every model (checkModel):
//   - a refusal leaves the model empty and gives one line that starts with the source name;
//   - an MJCF model's joint columns are the body's joints, each once; its bodies are at most
//     the document's <body> elements (counted by a walk of its own) and each names a link of
//     the body; every link's inertia is symmetric with principal moments that are not
//     negative and make a triangle (as MuJoCo's compiler leaves them);
//   - the visual geometry of the same text loads, its shapes on links of the body, finite.
inline std::string runMjcfCase(const uint8_t* data, std::size_t size)
{
    const std::string source = "/nonexistent-fuzz-model/fuzz.xml";
    const std::string text(reinterpret_cast<const char*>(data), size);
    UrdfModel model;
    RobotFileInfo info;
    std::string error;
    if (!loadRobotModelFromString(text, source, model, &error, &info)) return checkRefusal(model, error, source);
    if (const std::string f = checkLoaded(model); !f.empty()) return f;
    Body& body = *model.body;
    if (info.format == RobotFormat::Mjcf) {
        std::vector<int> columns = info.jointColumns;
        std::sort(columns.begin(), columns.end());
        for (int j = 0; j < static_cast<int>(columns.size()); ++j) {
            if (columns[static_cast<std::size_t>(j)] != j) return "the joint columns are not the body's joints";
        }
        if (static_cast<int>(columns.size()) != body.numJoints()) return "the joint columns miss joints";
        MjcfModel mjcf;
        if (!loadMjcfFromString(text, source, mjcf, &error)) return "a second read fails: " + error;
        if (mjcf.bodies.size() > countElements(text, "body")) return "more bodies than the document holds";
        for (const MjcfBody& b : mjcf.bodies) {
            if (b.linkIndex < 0 || b.linkIndex >= body.numLinks() || body.link(b.linkIndex)->name != b.name) {
                return "body \"" + b.name + "\" is not its link";
            }
            if (!b.bodyInLink.matrix().allFinite()) return "body \"" + b.name + "\": frame";
        }
        for (int i = 0; i < body.numLinks(); ++i) {
            const Matrix3& I = body.link(i)->inertia;
            if (!I.allFinite()) continue; // checkModel says so
            // Slack for the rounding of sums of up to 1e6 kg m^2.
            const double scale = std::max(1.0, I.cwiseAbs().maxCoeff());
            if ((I - I.transpose()).cwiseAbs().maxCoeff() > 1e-12 * scale) {
                return body.link(i)->name + ": inertia not symmetric";
            }
            const Vector3 d = Eigen::SelfAdjointEigenSolver<Matrix3>(I).eigenvalues(); // ascending
            const double slack = 1e-9 * scale;
            if (d.minCoeff() < -slack || d[0] + d[1] < d[2] - slack) return body.link(i)->name + ": principal moments";
        }
    }
    VisualGeometry visuals;
    if (!loadRobotVisualGeometryFromString(text, source, body, visuals, {}, &error)) {
        return "the visual geometry of a model loaded fails: " + error;
    }
    for (const std::vector<VisualShape>* list : {&visuals.shapes, &visuals.collisions}) {
        for (const VisualShape& s : *list) {
            if (s.linkIndex < 0 || s.linkIndex >= body.numLinks()) return "shape link index";
            if (!s.size.allFinite() || !s.origin.matrix().allFinite() || !s.meshScale.allFinite()) return "shape";
        }
    }
    return checkModel(model);
}

}  // namespace vlm::fuzz
