#include "host/io/VisualGeometry.h"
#include "host/FileText.h"
#include "host/io/UrdfShapes.h"
#include <algorithm>
#include <filesystem>
#include <console_bridge/console.h>
#include <urdf_parser/urdf_parser.h>

namespace vlm {

namespace fs = std::filesystem;

namespace {

// Keeps the URDF parser from printing while it parses; keeps its first error for the message.
class QuietParser : public console_bridge::OutputHandler {
public:
    QuietParser() { console_bridge::useOutputHandler(this); }
    ~QuietParser() override { console_bridge::restorePreviousOutputHandler(); }
    QuietParser(const QuietParser&) = delete;
    QuietParser& operator=(const QuietParser&) = delete;
    void log(const std::string& text, console_bridge::LogLevel level, const char*, int) override
    {
        if (level >= console_bridge::CONSOLE_BRIDGE_LOG_ERROR && firstError.empty()) {
            firstError = text;
        }
    }
    std::string firstError;
};

Affine3 toAffine(const urdf::Pose& pose)
{
    double x, y, z, w;
    pose.rotation.getQuaternion(x, y, z, w);
    Affine3 T = Affine3::Identity();
    T.linear() = Eigen::Quaterniond(w, x, y, z).normalized().toRotationMatrix();
    T.translation() = Vector3(pose.position.x, pose.position.y, pose.position.z);
    return T;
}

}  // namespace

bool shapeOfUrdfGeometry(const urdf::Geometry* geometry, const urdf::Pose& origin, int linkIndex,
                         const std::string& modelDir, const std::vector<std::string>& searchDirs,
                         ShapeGeometry& s)
{
    if (!geometry) return false;
    s = ShapeGeometry();
    s.linkIndex = linkIndex;
    s.origin = toAffine(origin);
    switch (geometry->type) {
    case urdf::Geometry::BOX: {
        const auto& g = static_cast<const urdf::Box&>(*geometry);
        s.type = ShapeType::Box;
        s.size = Vector3(g.dim.x, g.dim.y, g.dim.z);
        return true;
    }
    case urdf::Geometry::CYLINDER: {
        const auto& g = static_cast<const urdf::Cylinder&>(*geometry);
        s.type = ShapeType::Cylinder;
        s.size = Vector3(g.radius, g.radius, g.length);
        return true;
    }
    case urdf::Geometry::SPHERE: {
        const auto& g = static_cast<const urdf::Sphere&>(*geometry);
        s.type = ShapeType::Sphere;
        s.size = Vector3::Constant(g.radius);
        return true;
    }
    case urdf::Geometry::MESH: {
        const auto& g = static_cast<const urdf::Mesh&>(*geometry);
        s.type = ShapeType::Mesh;
        s.meshUri = g.filename;
        s.meshScale = Vector3(g.scale.x, g.scale.y, g.scale.z);
        s.meshPath = resolveMeshPath(g.filename, modelDir, searchDirs, &s.meshProblem);
        return true;
    }
    }
    return false;
}

std::vector<const VisualShape*> VisualGeometry::drawableCollisions(int linkIndex) const
{
    std::vector<const VisualShape*> out;
    for (const VisualShape& s : collisions) {
        if (s.linkIndex != linkIndex) continue;
        if (s.type == ShapeType::Mesh && s.meshPath.empty()) continue;
        out.push_back(&s);
    }
    return out;
}

std::string VisualGeometry::meshProblem(const std::string& uri) const
{
    for (const std::vector<VisualShape>* list : {&shapes, &collisions}) {
        for (const VisualShape& s : *list) {
            if (s.type == ShapeType::Mesh && s.meshUri == uri && s.meshPath.empty()) return s.meshProblem;
        }
    }
    return {};
}

bool loadVisualGeometryFromString(const std::string& xml, const std::string& sourceName,
                                  const std::string& modelDir, const Body& body,
                                  VisualGeometry& out, const std::vector<std::string>& searchDirs,
                                  std::string* error)
{
    out = VisualGeometry();
    urdf::ModelInterfaceSharedPtr model;
    std::string parserError;
    try {
        QuietParser quiet;
        model = urdf::parseURDF(xml);
        parserError = quiet.firstError;
    } catch (const std::exception& e) {
        parserError = e.what();
    }
    if (!model) {
        if (error) {
            *error = sourceName + ": invalid URDF" +
                     (parserError.empty() ? std::string() : ": " + parserError);
        }
        return false;
    }

    for (int k = 0; k < body.numLinks(); ++k) {
        const urdf::LinkConstSharedPtr link = model->getLink(body.link(k)->name);
        if (!link) continue;
        for (const urdf::CollisionSharedPtr& c : link->collision_array) {
            VisualShape s;
            if (!c || !shapeOfUrdfGeometry(c->geometry.get(), c->origin, k, modelDir, searchDirs, s)) continue;
            s.fromCollision = true;
            out.collisions.push_back(std::move(s));
        }
        bool anyVisual = false;
        for (const urdf::VisualSharedPtr& v : link->visual_array) {
            VisualShape s;
            if (!v || !shapeOfUrdfGeometry(v->geometry.get(), v->origin, k, modelDir, searchDirs, s)) continue;
            s.materialName = v->material_name;
            // The parser resolves a material named here but defined at the robot's level.
            urdf::MaterialSharedPtr material = v->material;
            if (!material && !v->material_name.empty()) material = model->getMaterial(v->material_name);
            if (material) {
                s.hasColor = true;
                s.rgba = Eigen::Vector4d(material->color.r, material->color.g, material->color.b,
                                         material->color.a);
            }
            out.shapes.push_back(std::move(s));
            anyVisual = true;
        }
        if (!anyVisual) {
            for (const VisualShape& c : out.collisions) {
                if (c.linkIndex == k) out.shapes.push_back(c);
            }
        }
    }
    for (const std::vector<VisualShape>* list : {&out.shapes, &out.collisions}) {
        for (const VisualShape& s : *list) {
            if (s.type != ShapeType::Mesh || !s.meshPath.empty()) continue;
            if (std::find(out.missingMeshes.begin(), out.missingMeshes.end(), s.meshUri) ==
                out.missingMeshes.end()) {
                out.missingMeshes.push_back(s.meshUri);
            }
        }
    }
    return true;
}

bool loadVisualGeometry(const std::string& urdfPath, const Body& body, VisualGeometry& out,
                        const std::vector<std::string>& searchDirs, std::string* error)
{
    out = VisualGeometry();
    std::string text;
    if (!readFileText(urdfPath, text, error)) return false;
    const std::string modelDir = fs::path(urdfPath).parent_path().string();
    return loadVisualGeometryFromString(text, urdfPath, modelDir.empty() ? "." : modelDir,
                                        body, out, searchDirs, error);
}

}  // namespace vlm
