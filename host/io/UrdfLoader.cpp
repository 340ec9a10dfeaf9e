#include "host/io/UrdfLoader.h"
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <console_bridge/console.h>
#include <tinyxml.h>
#include <urdf_parser/urdf_parser.h>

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

}  // namespace

bool UrdfModel::findSole(int linkIndex, Sole& out) const
{
    bool found = false;
    for (const LinkBox& b : boxes) {
        if (b.linkIndex != linkIndex) continue;
        const Sole s = soleFromBox(b);
        if (!found || s.center.z() < out.center.z()) out = s;
        found = true;
    }
    return found;
}

std::vector<Sole> UrdfModel::soles() const
{
    std::vector<Sole> result;
    if (!body) return result;
    for (int j = 0; j < body->numLinks(); ++j) {
        Sole s;
        if (findSole(j, s)) result.push_back(s);
    }
    return result;
}

bool loadUrdfFromString(const std::string& xml, const std::string& sourceName, UrdfModel& out,
                        std::string* error)
{
    out = UrdfModel();
    auto fail = [&](const std::string& why, int row = 0) {
        if (error) {
            *error = row > 0 ? sourceName + ":" + std::to_string(row) + ": " + why
                             : sourceName + ": " + why;
        }
        out = UrdfModel();
        return false;
    };

    // Well-formedness first, for a line number the URDF parser does not give.
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    if (doc.Error()) return fail(std::string("XML error: ") + doc.ErrorDesc(), doc.ErrorRow());
    if (!doc.FirstChildElement("robot")) return fail("no <robot> element: not a URDF document");
    std::vector<std::string> jointOrder;
    const std::map<std::string, int> jointRows = elementRows(doc, "joint", &jointOrder);
    const std::map<std::string, int> linkRows = elementRows(doc, "link");

    urdf::ModelInterfaceSharedPtr model;
    std::string parserErrors;
    try {
        ParserMessages messages;
        model = urdf::parseURDF(xml);
        parserErrors = messages.errors;
    } catch (const std::exception& e) {
        return fail(std::string("invalid URDF: ") + e.what());
    }
    if (!model) {
        return fail("invalid URDF" + (parserErrors.empty() ? std::string() : ": " + parserErrors));
    }
    const urdf::LinkConstSharedPtr root = model->getRoot();
    if (!root) return fail("invalid URDF: no root link");

    BodyBuilder builder(model->getName());
    // What makes a link unusable, with the line where its element starts (0: unknown).
    struct Problem {
        int row = 0;
        std::string what;
    };
    auto rowOf = [](const std::map<std::string, int>& rows, const std::string& name) {
        const auto it = rows.find(name);
        return it == rows.end() ? 0 : it->second;
    };
    auto addLink = [&](const urdf::Link& ul) -> Problem {
        BodyBuilder::LinkDescription s;
        s.name = ul.name;
        if (const urdf::JointSharedPtr j = ul.parent_joint) {
            const int row = rowOf(jointRows, j->name);
            s.parentName = j->parent_link_name;
            s.jointName = j->name;
            s.offsetTranslation = toVector(j->parent_to_joint_origin_transform.position);
            s.offsetRotation = toMatrix(j->parent_to_joint_origin_transform.rotation);
            s.jointAxis = toVector(j->axis);
            switch (j->type) {
            case urdf::Joint::REVOLUTE:
            case urdf::Joint::PRISMATIC:
                s.jointType = j->type == urdf::Joint::REVOLUTE ? JointType::Revolute
                                                               : JointType::Prismatic;
                if (j->limits) {
                    s.jointLowerLimit = j->limits->lower;
                    s.jointUpperLimit = j->limits->upper;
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
                                 "and fixed)"};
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
            if (!std::isfinite(s.mass) || s.mass < 0.0 || !s.inertia.allFinite() ||
                !s.localCm.allFinite()) {
                return {rowOf(linkRows, ul.name),
                        "link \"" + ul.name + "\" has a negative or invalid mass or inertia"};
            }
        }
        builder.addLink(std::move(s));
        return {};
    };

    // The root first, then each joint's child in file order: the builder keeps that order
    // among siblings.
    Problem problem = addLink(*root);
    for (const std::string& jointName : jointOrder) {
        if (!problem.what.empty()) break;
        const urdf::JointConstSharedPtr j = model->getJoint(jointName);
        if (!j) continue;
        const urdf::LinkConstSharedPtr child = model->getLink(j->child_link_name);
        if (child) problem = addLink(*child);
    }
    if (!problem.what.empty()) return fail(problem.what, problem.row);

    std::string buildError;
    BodyPtr body = builder.build(&buildError);
    if (!body) return fail(buildError);
    out.body = body;

    // Box collision shapes.
    for (int k = 0; k < body->numLinks(); ++k) {
        const urdf::LinkConstSharedPtr ul = model->getLink(body->link(k)->name);
        if (!ul) continue;
        for (const urdf::CollisionSharedPtr& c : ul->collision_array) {
            if (!c || !c->geometry || c->geometry->type != urdf::Geometry::BOX) continue;
            const auto& box = static_cast<const urdf::Box&>(*c->geometry);
            LinkBox b;
            b.linkIndex = k;
            b.size = toVector(box.dim);
            b.center = toVector(c->origin.position);
            b.rotation = toMatrix(c->origin.rotation);
            out.boxes.push_back(b);
        }
    }
    return true;
}

bool loadUrdf(const std::string& path, UrdfModel& out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        out = UrdfModel();
        if (error) *error = path + ": cannot open the file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        out = UrdfModel();
        if (error) *error = path + ": cannot read the file";
        return false;
    }
    return loadUrdfFromString(text.str(), path, out, error);
}

BodyPtr loadUrdf(const std::string& path, std::string* error)
{
    UrdfModel model;
    if (!loadUrdf(path, model, error)) return BodyPtr();
    return model.body;
}

}  // namespace vlm
