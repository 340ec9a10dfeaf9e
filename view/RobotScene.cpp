#include "view/RobotScene.h"
#include <algorithm>
#include <cmath>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>

namespace vlm::view {

namespace {

bool drawable(const VisualShape& s, const MeshUsable& meshUsable)
{
    if (s.type != ShapeType::Mesh) return true;
    return meshUsable ? meshUsable(s) : !s.meshPath.empty();
}

// The uniform box with the link's mass and inertia: along the inertia's principal axes, with
// edges a² = 6(I₂ + I₃ − I₁)/m and so on (I₁ = m(b² + c²)/12 ...), at the CM. False when the
// link has no mass, too little to be a part of the robot (below kMinInertiaMassShare of the
// whole: a frame whose mass is a placeholder) or no finite inertia.
bool inertiaBox(const Link& link, double totalMass, VisualShape& box)
{
    if (!(link.mass > 0.0) || !std::isfinite(link.mass) || !link.inertia.allFinite() || !link.localCm.allFinite() ||
        link.mass < kMinInertiaMassShare * totalMass) {
        return false;
    }
    const Matrix3 symmetric = 0.5 * (link.inertia + link.inertia.transpose());
    Eigen::SelfAdjointEigenSolver<Matrix3> eigen(symmetric);
    if (eigen.info() != Eigen::Success) return false;
    const Vector3 moments = eigen.eigenvalues();
    Matrix3 axes = eigen.eigenvectors();
    if (axes.determinant() < 0.0) axes.col(2) = -axes.col(2); // a rotation, not a reflection
    const double sum = moments.sum();
    for (int k = 0; k < 3; ++k) {
        const double squared = 6.0 * (sum - 2.0 * moments[k]) / link.mass;
        box.size[k] = std::max(kMinInertiaEdge, std::sqrt(std::max(0.0, squared)));
    }
    box.type = ShapeType::Box;
    box.origin = Affine3::Identity();
    box.origin.linear() = axes;
    box.origin.translation() = link.localCm;
    return true;
}

// A bar (cylinder along its z) from the link's origin to `to`, link coordinates.
VisualShape segment(const Vector3& to)
{
    VisualShape bar;
    bar.type = ShapeType::Cylinder;
    const double length = to.norm();
    bar.size = Vector3(kSegmentRadius, kSegmentRadius, length);
    bar.origin = Affine3::Identity();
    bar.origin.linear() = Eigen::Quaterniond::FromTwoVectors(Vector3::UnitZ(), to / length).toRotationMatrix();
    bar.origin.translation() = 0.5 * to;
    return bar;
}

}  // namespace

RobotScene robotScene(const Body& body, const VisualGeometry& geometry, const MeshUsable& meshUsable)
{
    RobotScene scene;
    const int n = body.numLinks();
    scene.links.resize(static_cast<std::size_t>(n));
    scene.linkNames.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) scene.linkNames.push_back(body.link(k)->name);

    auto take = [&](const std::vector<VisualShape>& from, bool collision) {
        for (const VisualShape& s : from) {
            if (s.linkIndex < 0 || s.linkIndex >= n || s.fromCollision != collision) continue;
            if (!drawable(s, meshUsable)) continue;
            SceneLink& link = scene.links[static_cast<std::size_t>(s.linkIndex)];
            link.shapes.push_back(s);
            link.source = collision ? ShapeSource::Collision : ShapeSource::Visual;
        }
    };
    take(geometry.shapes, false);
    // Collision shapes for the links that no visual drew: VisualGeometry::collisions holds them
    // all (its `shapes` holds them only for links without any visual element).
    std::vector<VisualShape> collisions;
    for (const VisualShape& s : geometry.collisions) {
        if (s.linkIndex < 0 || s.linkIndex >= n || !scene.links[static_cast<std::size_t>(s.linkIndex)].shapes.empty()) {
            continue;
        }
        collisions.push_back(s);
        collisions.back().fromCollision = true;
    }
    take(collisions, true);

    double totalMass = 0.0;
    for (int k = 0; k < n; ++k) {
        const double m = body.link(k)->mass;
        if (m > 0.0 && std::isfinite(m)) totalMass += m;
    }
    for (int k = 0; k < n; ++k) {
        SceneLink& link = scene.links[static_cast<std::size_t>(k)];
        if (!link.shapes.empty()) continue;
        const Link& l = *body.link(k);
        VisualShape box;
        box.linkIndex = k;
        if (inertiaBox(l, totalMass, box)) {
            link.shapes.push_back(box);
            link.source = ShapeSource::Inertia;
            continue;
        }
        for (const Link* child : l.children) {
            if (!child->offsetTranslation.allFinite() || child->offsetTranslation.norm() < 1e-4) continue;
            link.shapes.push_back(segment(child->offsetTranslation));
            link.shapes.back().linkIndex = k;
        }
        link.source = link.shapes.empty() ? ShapeSource::None : ShapeSource::Segment;
    }
    return scene;
}

std::string RobotScene::fallbackLine() const
{
    constexpr std::size_t kNamesShown = 6;
    struct Kind {
        ShapeSource source;
        const char* one;  // said of one link
        const char* many; // of several
    };
    const Kind kinds[] = {{ShapeSource::Collision, "link from its collision shapes", "links from their collision shapes"},
                          {ShapeSource::Inertia, "link as the box of its inertia", "links as boxes of their inertia"},
                          {ShapeSource::Segment, "link as bars to its children", "links as bars to their children"}};
    std::string line;
    for (const Kind& kind : kinds) {
        std::vector<std::size_t> which;
        for (std::size_t k = 0; k < links.size(); ++k) {
            if (links[k].source == kind.source) which.push_back(k);
        }
        if (which.empty()) continue;
        line += line.empty() ? "drawn without visuals: " : "; ";
        line += std::to_string(which.size()) + " " + (which.size() == 1 ? kind.one : kind.many) + " (";
        for (std::size_t i = 0; i < which.size() && i < kNamesShown; ++i) {
            if (i) line += ", ";
            line += which[i] < linkNames.size() ? linkNames[which[i]] : std::string();
        }
        if (which.size() > kNamesShown) line += ", " + std::to_string(which.size() - kNamesShown) + " more";
        line += ")";
    }
    return line;
}

}  // namespace vlm::view
