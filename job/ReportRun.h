#pragma once
// The HTML report of one run (report/), filled from what the run computed: the summary, the
// desired, unbalanced and balanced ZMP, the CM, the support polygons, both motions and the
// robot (the text it was read from) with its meshes. Every front door writes it this way.
#include <string>
#include <vector>
#include "job/MotionJob.h"
#include "job/RunSummary.h"

namespace vlm::apps {

struct RunResult;

// Whether this build can write the report (its script was bundled at build time).
bool htmlReportAvailable();

// The report's page for a run that kept what the report shows (RunRequest: keepUnbalanced,
// keepZmp, keepCm). Meshes are found through `meshPaths` (folders holding the packages of
// package:// paths) and beside the robot file. False with one line in *error.
bool renderRunReport(MotionJob& job, const RunResult& run, const std::vector<std::string>& meshPaths,
                     std::string& html, std::string* error);

}  // namespace vlm::apps
