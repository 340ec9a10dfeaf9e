#pragma once
// The robot of a report as the page draws it: every link with its parent, its fixed offset,
// its joint (type, axis, the motion's column, a mimic's master), and the shapes the view's one
// rule (view/RobotScene.h) draws it with, meshes embedded by the host's rule. Built from the
// model the host loaded, whatever robot file it came from.
#include <string>
#include <nlohmann/json.hpp>
#include "report/Report.h"
#include "report/ReportMeshes.h"

namespace vlm::report {

struct ReportRobot {
    nlohmann::json json;      // the page's "robot" object
    ReportMeshes meshes;      // embedded, left out, decimated
    std::string fallbackLine; // the links drawn without visuals of their own (empty: none)
};

// A number for the page, rounded to `decimals` digits after the point (the page needs no more,
// and the file stays small; the JSON writer prints the shortest form that reads back the same);
// null when it is not finite.
nlohmann::json roundedNumber(double v, int decimals);

// The robot of `data` (its body, geometry, joint names, mesh resolver and budget). The page
// plays a motion by posing the root from its root pose and every joint from its column of
// jointValueSeq (jointNames order), as host/Link.h composes links.
ReportRobot reportRobot(const ReportData& data);

}  // namespace vlm::report
