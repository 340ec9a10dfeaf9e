#pragma once
// Robot models from MuJoCo model files (MJCF), read as MuJoCo 3 reads them; what is read and
// what is refused: docs/robot-mjcf.md.
//
// Every body of the robot becomes a link named as the body. Our link frame is its joint frame
// (host/Link.h), while an MJCF joint turns its body about an anchor (`pos`) inside the body's
// frame: a body with a hinge or slide joint becomes a link placed at the joint's anchor, with
// the body's inertia and geoms re-expressed there (MjcfBody::bodyInLink), so that the body's
// world pose is MuJoCo's at every joint value. A body with several joints becomes a chain of
// massless links, one per joint in the file's order, named "<body>_<joint>", the last one
// (carrying the body's mass and geoms) named as the body. A joint's `ref` is folded into its
// offset: joint values are MuJoCo's qpos values. The body with the free joint is the root;
// a robot fastened to the world by hinges or slides hangs from a massless root link "world".
#include <string>
#include <vector>
#include "host/EigenTypes.h"
#include "host/Export.h"
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"

namespace vlm {

// How deep <include> may nest (a file that includes a file that includes ...). A file is
// included at most once, so a cycle is refused at its first repetition.
constexpr int kMaxMjcfIncludeDepth = 16;

// One body of the file's robot in the loaded model.
struct MjcfBody {
    std::string name;                       // the body's name in the file (or "body<id>")
    int linkIndex = -1;                     // the Body link that moves with it
    Affine3 bodyInLink = Affine3::Identity(); // the body's frame in that link's coordinates
};

// A loaded MJCF model.
struct VLM_HOST_EXPORT MjcfModel {
    // The body, its box collision shapes and notes (the bodies of the world beside the
    // robot, left out), as the URDF loader gives them.
    UrdfModel model;
    VisualGeometry visuals;  // the geoms as shapes of the body's links
    // The robot's movable joints in qpos order (the file's order), as Body::joint indices.
    std::vector<int> jointColumns;
    // Every MJCF body of the robot in MuJoCo's body order (depth first, in file order).
    std::vector<MjcfBody> bodies;
};

// Loads an MJCF file: <include>s relative to the including file (then to the model's own
// folder, as older MuJoCo looked them up), each inside the model file's folder tree; meshes
// under the compiler's meshdir (or assetdir) relative to the model's folder, then each of
// `meshSearchDirs`. On failure returns false, leaves `out` empty and writes to *error one
// line "file:line: what" that names the element at fault (or "file: what").
VLM_HOST_EXPORT bool loadMjcf(const std::string& path, MjcfModel& out, std::string* error = nullptr,
                              const std::vector<std::string>& meshSearchDirs = {});

// The same from the text of the model; `sourceName` stands for the file in messages and
// its folder is where includes and meshes are looked for.
VLM_HOST_EXPORT bool loadMjcfFromString(const std::string& xml, const std::string& sourceName,
                                        MjcfModel& out, std::string* error = nullptr,
                                        const std::vector<std::string>& meshSearchDirs = {});

}  // namespace vlm
