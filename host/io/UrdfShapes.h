#pragma once
// The shapes of a URDF document's <visual> and <collision> elements, for the readers of its
// geometry in this library (host/io/VisualGeometry.h, host/io/UrdfLoader.h).
#include <string>
#include <vector>
#include "host/io/LinkGeometry.h"

namespace urdf {
class Geometry;
class Pose;
}  // namespace urdf

namespace vlm {

// The shape of one element's geometry, placed at its origin on link `linkIndex`, with its mesh
// file (if any) looked for by resolveMeshPath from `modelDir` and `searchDirs`; false for an
// element without geometry.
bool shapeOfUrdfGeometry(const urdf::Geometry* geometry, const urdf::Pose& origin, int linkIndex,
                         const std::string& modelDir, const std::vector<std::string>& searchDirs,
                         ShapeGeometry& out);

}  // namespace vlm
