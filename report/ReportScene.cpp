#include "report/ReportScene.h"
#include <cmath>
#include <set>
#include <unordered_map>
#include <Eigen/Geometry>
#include "host/io/MeshFile.h"
#include "view/RobotScene.h"

namespace vlm::report {

namespace {

using nlohmann::json;

// The robot's figures to 1e-9 (nanometres, nanoradians: far below what a picture shows).
json number(double v) { return roundedNumber(v, 9); }

json vector3(const Vector3& v) { return json::array({number(v.x()), number(v.y()), number(v.z())}); }

// x, y, z [m] then the rotation as a quaternion x, y, z, w.
json pose(const Affine3& T)
{
    const Vector3 p = T.translation();
    const Eigen::Quaterniond q(Matrix3(T.linear()));
    return json::array({number(p.x()), number(p.y()), number(p.z()), number(q.x()), number(q.y()), number(q.z()),
                        number(q.w())});
}

const char* jointTypeName(JointType type)
{
    switch (type) {
    case JointType::Revolute: return "revolute";
    case JointType::Prismatic: return "prismatic";
    case JointType::Fixed: return "fixed";
    }
    return "fixed";
}

const char* sourceName(view::ShapeSource source)
{
    switch (source) {
    case view::ShapeSource::Visual: return "visual";
    case view::ShapeSource::Collision: return "collision";
    case view::ShapeSource::Inertia: return "inertia";
    case view::ShapeSource::Segment: return "segment";
    case view::ShapeSource::None: return "none";
    }
    return "none";
}

const char* shapeTypeName(ShapeType type)
{
    switch (type) {
    case ShapeType::Box: return "box";
    case ShapeType::Cylinder: return "cylinder";
    case ShapeType::Sphere: return "sphere";
    case ShapeType::Mesh: return "mesh";
    case ShapeType::Capsule: return "capsule";
    case ShapeType::Ellipsoid: return "ellipsoid";
    }
    return "box";
}

// The mesh file names the scene draws, each once, in the order met.
std::vector<std::string> meshUris(const view::RobotScene& scene)
{
    std::vector<std::string> uris;
    std::set<std::string> seen;
    for (const view::SceneLink& link : scene.links) {
        for (const VisualShape& s : link.shapes) {
            if (s.type == ShapeType::Mesh && seen.insert(s.meshUri).second) uris.push_back(s.meshUri);
        }
    }
    return uris;
}

// Without a caller's resolver, a mesh is read from where the host's rule found it when the
// geometry was loaded (host/io/MeshFile.h: readMeshBytes), or left out with the rule's reason.
MeshResolver geometryResolver(const VisualGeometry& geometry)
{
    return [&geometry](const std::string& uri, std::string& bytes, std::string* reason) {
        for (const std::vector<VisualShape>* list : {&geometry.shapes, &geometry.collisions}) {
            for (const VisualShape& s : *list) {
                if (s.type != ShapeType::Mesh || s.meshUri != uri) continue;
                if (s.meshPath.empty()) break;
                return readMeshBytes(s.meshPath, bytes, reason);
            }
        }
        if (reason) {
            *reason = geometry.meshProblem(uri);
            if (reason->empty()) *reason = "not found";
        }
        return false;
    };
}

}  // namespace

nlohmann::json roundedNumber(double v, int decimals)
{
    if (!std::isfinite(v)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    const double r = std::fabs(v) * scale < 9.0e15 ? std::round(v * scale) / scale : v;
    // A whole number without its ".0" (and −0 as 0).
    if (std::fabs(r) < 9.0e15 && r == std::trunc(r)) return static_cast<long long>(r);
    return r;
}

ReportRobot reportRobot(const ReportData& data)
{
    ReportRobot out;
    const Body& body = *data.body;
    const MeshResolver resolver = data.meshResolver ? data.meshResolver : geometryResolver(data.geometry);

    // Which meshes to fetch: those the rule would draw if each could be read; the scene is then
    // made again with only the meshes embedded, so that a mesh left out falls back in turn.
    const view::RobotScene wanted = view::robotScene(body, data.geometry, [](const VisualShape&) { return true; });
    out.meshes = collectMeshes(meshUris(wanted), resolver, data.meshBudgetBytes);
    std::unordered_map<std::string, std::size_t> meshIndex;
    for (std::size_t i = 0; i < out.meshes.embedded.size(); ++i) meshIndex.emplace(out.meshes.embedded[i].uri, i);
    const view::RobotScene scene = view::robotScene(body, data.geometry, [&meshIndex](const VisualShape& s) {
        return meshIndex.count(s.meshUri) > 0;
    });
    out.fallbackLine = scene.fallbackLine();

    std::unordered_map<std::string, int> columns;
    for (std::size_t j = 0; j < data.jointNames.size(); ++j) columns.emplace(data.jointNames[j], static_cast<int>(j));
    auto columnOf = [&columns](const Link* link) {
        const auto it = link && link->isMovable() ? columns.find(link->jointName) : columns.end();
        return it == columns.end() ? -1 : it->second;
    };

    json links = json::array();
    for (int k = 0; k < body.numLinks(); ++k) {
        const Link& l = *body.link(k);
        json shapes = json::array();
        for (const VisualShape& s : scene.links[static_cast<std::size_t>(k)].shapes) {
            json shape = {{"type", shapeTypeName(s.type)}, {"size", vector3(s.size)}, {"origin", pose(s.origin)}};
            if (s.type == ShapeType::Mesh) {
                shape["mesh"] = meshIndex.at(s.meshUri);
                shape["scale"] = vector3(s.meshScale);
            }
            if (s.hasColor) {
                shape["rgba"] = json::array({number(s.rgba[0]), number(s.rgba[1]), number(s.rgba[2]), number(s.rgba[3])});
            }
            shapes.push_back(std::move(shape));
        }
        Affine3 offset = Affine3::Identity();
        offset.linear() = l.offsetRotation;
        offset.translation() = l.offsetTranslation;
        json link = {{"name", l.name},
                     {"parent", l.parent ? l.parent->index : -1},
                     {"joint", jointTypeName(l.jointType)},
                     {"jointName", l.jointName},
                     {"column", columnOf(&l)},
                     {"axis", vector3(l.jointAxis)},
                     {"offset", pose(offset)},
                     {"source", sourceName(scene.links[static_cast<std::size_t>(k)].source)},
                     {"shapes", std::move(shapes)}};
        if (l.mimicMaster) {
            link["mimic"] = {{"master", l.mimicMaster->index},
                             {"multiplier", number(l.mimicMultiplier)},
                             {"offset", number(l.mimicOffset)}};
        }
        links.push_back(std::move(link));
    }

    json embedded = json::array(), leftOut = json::array(), decimated = json::array();
    for (const EmbeddedMesh& m : out.meshes.embedded) {
        std::string base64;
        appendBase64(base64, m.bytes);
        embedded.push_back({{"path", m.uri}, {"format", m.format}, {"data", std::move(base64)}});
    }
    for (const LeftOutMesh& m : out.meshes.leftOut) leftOut.push_back({{"path", m.uri}, {"reason", m.reason}});
    for (const DecimatedMesh& m : out.meshes.decimated) {
        decimated.push_back({{"path", m.uri}, {"from", m.fromTriangles}, {"to", m.toTriangles}});
    }
    out.json = {{"name", body.name()},       {"links", std::move(links)},      {"fallback", out.fallbackLine},
                {"meshes", std::move(embedded)}, {"leftOut", std::move(leftOut)}, {"decimated", std::move(decimated)}};
    return out;
}

}  // namespace vlm::report
