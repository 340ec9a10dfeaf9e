#pragma once
// What a robot looks like when drawn: for every link, the shapes it is drawn with, chosen by
// one rule that the 3D view and the HTML report both follow. In order:
//   1. its visual shapes (those that can be drawn: a mesh only when its file was found and read),
//   2. else its collision shapes (the same test for meshes),
//   3. else, for a link with a share of the robot's mass (a thousandth at least: lighter links
//      are frames whose mass is a placeholder), the box of uniform density with its mass and
//      inertia (along its principal axes, at its CM),
//   4. else a thin bar from its origin to the joint of each child,
//   5. else nothing (a frame: a sole, a sensor, a tool point).
// Shapes are in link coordinates (the link frame is its joint frame, host/Link.h) [m]; nothing
// here knows a file format, a renderer or a toolkit: the model may come from any robot file.
#include <functional>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/io/VisualGeometry.h"

namespace vlm::view {

// Which rung of the rule gave a link its shapes.
enum class ShapeSource { Visual, Collision, Inertia, Segment, None };

struct SceneLink {
    ShapeSource source = ShapeSource::None;
    std::vector<VisualShape> shapes; // link coordinates; each shape's linkIndex is the link's
};

struct RobotScene {
    std::vector<SceneLink> links; // per Body::link index
    std::vector<std::string> linkNames; // the same order

    // One line naming the links drawn without visuals of their own and what they were drawn
    // with, e.g. "drawn without visuals: 3 links from their collision shapes (a, b, c); 1 link as
    // the box of its inertia (d)"; empty when every drawn link shows its visuals. At most a few names per
    // kind, then how many more.
    std::string fallbackLine() const;
};

// Whether a mesh shape can be drawn: the caller's test (the 3D view reads the file, the report
// embeds it). Primitives are always drawable.
using MeshUsable = std::function<bool(const VisualShape&)>;

// The scene of `body` drawn from `geometry` (loaded for the same body). Without `meshUsable`,
// a mesh counts as drawable when the host's rule found its file (VisualShape::meshPath).
RobotScene robotScene(const Body& body, const VisualGeometry& geometry, const MeshUsable& meshUsable = {});

// Radius [m] of the bar drawn from a link to each child joint (rung 4), and the smallest edge
// [m] of an inertia box (a rod's inertia gives edges of zero).
constexpr double kSegmentRadius = 0.012;
constexpr double kMinInertiaEdge = 0.01;
// The smallest share of the robot's mass that a link drawn by its inertia carries.
constexpr double kMinInertiaMassShare = 1e-3;

}  // namespace vlm::view
