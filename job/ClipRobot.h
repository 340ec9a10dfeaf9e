#pragma once
// A robot read once: the file's path, its text and its parsed model. A run is handed this, not
// a path: every clip gets a body of its own from the model (copyClipModel), and the physics
// check, the report and the 3D view take the text, so that the file is read and parsed once
// however many clips and checks use it.
#include <memory>
#include <string>
#include "host/io/UrdfLoader.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm::apps {

struct ClipRobot {
    std::string path;   // the file, for messages and summaries
    std::string urdf;   // its text
    UrdfModel model;    // as parsed; never posed by a clip
    // The joint columns of headerless dense motions, from the text once; when the text gives
    // none, the dense clips fail with orderError.
    JointOrder order;
    std::string orderError;
    std::vector<std::string> meshPaths; // where its collision meshes were looked for, after its folder
    // The fingerprint of the text (ClipBatch.h: clipFingerprint), made once for every clip.
    std::string textFingerprint;

    // The folder the file lies in ("." for a bare name): where mesh paths start from.
    std::string folder() const;
};
using ClipRobotPtr = std::shared_ptr<const ClipRobot>;

// Reads and parses the robot; null with the loader's one line in *error. Its collision meshes
// (for the soles of its feet) are looked for from the file's folder, then in `meshPaths`.
ClipRobotPtr loadClipRobot(const std::string& path, std::string* error,
                           const std::vector<std::string>& meshPaths = {});
// The same from the text of a URDF document; `sourceName` stands for the file.
ClipRobotPtr loadClipRobotFromString(const std::string& urdf, const std::string& sourceName,
                                     std::string* error, const std::vector<std::string>& meshPaths = {});

// A model of the robot with a body of its own: a copy (copyUrdfModel), or the text parsed
// again when no copy can be made.
bool copyClipModel(const ClipRobot& robot, UrdfModel& out, std::string* error);

}  // namespace vlm::apps
