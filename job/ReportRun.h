#pragma once
// The HTML report of one run (report/), filled from what the run computed: the summary, the
// desired, unbalanced and balanced ZMP, the CM, the support polygons, both motions and the
// robot with its meshes. Both the command and a batch write it this way.
#include <string>
#include <vector>
#include "host/BodyMotion.h"
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

// Whether this build can write the report (its script was bundled at build time).
bool htmlReportAvailable();

// The report's page for a run: `summary` with its tracks (the ZMP sequences kept), the two
// motions written over summary.windows and the desired ZMP of those frames. Meshes are found
// through `meshPaths` (folders holding the packages of package:// paths) and beside the robot
// file. False with one line in *error.
bool renderRunReport(MotionJob& job, const RunSummary& summary, const BodyMotion& balanced,
                     const BodyMotion& unbalanced, const std::vector<Vector3>& desired,
                     const std::vector<std::string>& meshPaths, std::string& html,
                     std::string* error);

}  // namespace vlm::apps
