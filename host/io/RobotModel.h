#pragma once
// A robot file in any format the host reads, told by its content: a URDF document (<robot>,
// host/io/UrdfLoader.h) or a MuJoCo model (<mujoco>, host/io/MjcfLoader.h). A xacro file (the
// extension .xacro, or xacro: elements or ${...} expressions under the xacro namespace) is
// refused with a line saying to expand it first: read as URDF it would lose its macros.
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/Export.h"
#include "host/io/UrdfLoader.h"
#include "host/io/VisualGeometry.h"

namespace vlm {

enum class RobotFormat { Urdf, Mjcf };

// What a robot file gives besides the model.
struct RobotFileInfo {
    RobotFormat format = RobotFormat::Urdf;
    // MJCF: the movable joints in the file's qpos order, as Body::joint indices, for motions
    // without joint names. Empty for a URDF, whose order comes with its mimic joints from
    // the text (host/trajectory: parseUrdfJointOrder).
    std::vector<int> jointColumns;
};

// The format of a robot file's text; false with one line "file: what" in *error for a xacro
// file or a document that is neither. A text that is no XML at all is taken for a URDF, so
// that its reader gives the line of the fault.
VLM_HOST_EXPORT bool robotFormatOf(const std::string& text, const std::string& sourceName,
                                   RobotFormat& out, std::string* error = nullptr);

// Loads a robot file of either format; on failure false, `out` empty, and the loader's one
// line in *error ("file:line: what"). Meshes (the collision meshes the soles are found from, an
// MJCF model's meshes for its masses) are looked for from the file's folder, then in
// `meshSearchDirs`.
VLM_HOST_EXPORT bool loadRobotModel(const std::string& path, UrdfModel& out, std::string* error = nullptr,
                                    RobotFileInfo* info = nullptr,
                                    const std::vector<std::string>& meshSearchDirs = {});
// The same from the file's text; `sourceName` stands for the file in messages, and its
// folder is where an MJCF model's includes and meshes are looked for.
VLM_HOST_EXPORT bool loadRobotModelFromString(const std::string& text, const std::string& sourceName,
                                              UrdfModel& out, std::string* error = nullptr,
                                              RobotFileInfo* info = nullptr,
                                              const std::vector<std::string>& meshSearchDirs = {});

// The visual geometry of a robot file of either format for `body` (loaded from the same file:
// links are matched by name), as loadVisualGeometry gives a URDF's.
VLM_HOST_EXPORT bool loadRobotVisualGeometry(const std::string& path, const Body& body, VisualGeometry& out,
                                             const std::vector<std::string>& searchDirs = {},
                                             std::string* error = nullptr);
VLM_HOST_EXPORT bool loadRobotVisualGeometryFromString(const std::string& text, const std::string& sourceName,
                                                       const Body& body, VisualGeometry& out,
                                                       const std::vector<std::string>& searchDirs = {},
                                                       std::string* error = nullptr);

}  // namespace vlm
