#include "job/ClipRobot.h"
#include "host/FileText.h"
#include "host/io/RobotModel.h"
#include "job/ClipBatch.h"

namespace vlm::apps {

std::string ClipRobot::folder() const
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ClipRobotPtr loadClipRobotFromString(const std::string& urdf, const std::string& sourceName,
                                     std::string* error, const std::vector<std::string>& meshPaths)
{
    auto r = std::make_shared<ClipRobot>();
    r->path = sourceName;
    r->urdf = urdf;
    r->meshPaths = meshPaths;
    RobotFileInfo info;
    if (!loadRobotModelFromString(urdf, sourceName, r->model, error, &info, meshPaths)) return nullptr;
    if (info.format == RobotFormat::Mjcf) {
        r->order.columns = info.jointColumns; // qpos order; MJCF has no mimic joints
    } else if (!parseUrdfJointOrder(r->urdf, r->path, *r->model.body, r->order, &r->orderError)) {
        r->order = JointOrder();
    }
    r->textFingerprint = textFingerprint(r->urdf);
    return r;
}

ClipRobotPtr loadClipRobot(const std::string& path, std::string* error, const std::vector<std::string>& meshPaths)
{
    std::string text;
    if (!readFileText(path, text, error)) return nullptr;
    return loadClipRobotFromString(text, path, error, meshPaths);
}

bool copyClipModel(const ClipRobot& robot, UrdfModel& out, std::string* error)
{
    return copyUrdfModel(robot.model, out) ||
           loadRobotModelFromString(robot.urdf, robot.path, out, error, nullptr, robot.meshPaths);
}

}  // namespace vlm::apps
