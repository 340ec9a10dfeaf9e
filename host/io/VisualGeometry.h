#pragma once
// What a robot looks like: the visual geometry of each link of a URDF model, with the
// collision geometry where a link has no visual, and where its mesh files are.
//
// Everything is kept as the file gives it, in link coordinates (the link frame is its joint
// frame, see host/Link.h): no renderer, no toolkit. A 3D view and a report both draw from it.
#include <string>
#include <vector>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/EigenTypes.h"
#include "host/Export.h"
#include "host/io/LinkGeometry.h"
#include "host/io/MeshFile.h"

namespace vlm {

// One shape of a link as drawn: where and what (host/io/LinkGeometry.h), and its colour.
struct VisualShape : ShapeGeometry {
    bool hasColor = false;                   // false: the viewer's default colour
    Eigen::Vector4d rgba = Eigen::Vector4d(0.7, 0.7, 0.7, 1.0); // linear 0…1, alpha last
    std::string materialName;                // as referenced, possibly defined at robot level
    bool fromCollision = false;              // taken from <collision>: the link has no visual
};

struct VLM_HOST_EXPORT VisualGeometry {
    // Per link in link order: its visuals, or its collision shapes when it has none.
    std::vector<VisualShape> shapes;
    // Every collision shape in link order, for drawing a link whose mesh is missing.
    std::vector<VisualShape> collisions;
    // Mesh references that were not found or were refused (host/io/MeshFile.h), each once, in
    // file order.
    std::vector<std::string> missingMeshes;

    // The collision shapes of one link that can be drawn (primitives and found meshes).
    std::vector<const VisualShape*> drawableCollisions(int linkIndex) const;
    // Why the mesh `uri` has no path ("not found (...)", "outside the model's folder ..."); empty
    // when it has one or no shape names it.
    std::string meshProblem(const std::string& uri) const;
};

// Reads the visual and collision geometry of the URDF at `urdfPath` for `body` (loaded from
// the same file: links are matched by name, links the body lacks are skipped) and resolves
// mesh paths (resolveMeshPath). A missing or refused mesh is not an error: it is listed in
// missingMeshes. On failure
// (unreadable file, invalid URDF) returns false, leaves `out` empty and writes one line that
// starts with the file's path to *error.
VLM_HOST_EXPORT bool loadVisualGeometry(const std::string& urdfPath, const Body& body,
                                        VisualGeometry& out,
                                        const std::vector<std::string>& searchDirs = {},
                                        std::string* error = nullptr);

// The same from the text of a URDF document; `sourceName` names it in messages and relative
// mesh paths resolve against `modelDir`.
VLM_HOST_EXPORT bool loadVisualGeometryFromString(const std::string& xml,
                                                  const std::string& sourceName,
                                                  const std::string& modelDir, const Body& body,
                                                  VisualGeometry& out,
                                                  const std::vector<std::string>& searchDirs = {},
                                                  std::string* error = nullptr);

}  // namespace vlm
