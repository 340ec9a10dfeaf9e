#pragma once
// What both batches share (velmora-balance --batch and python3 -m velmora.batch): which files
// are clips, where a clip's results go, and one clip balanced from its text and written. The
// Python module exposes the same functions, so that the two batches take the same clips and
// write the same files.
#include <string>
#include <vector>
#include "balancer/WaistBalancer.h"
#include "job/ClipRobot.h"
#include "job/MotionJob.h"
#include "job/OutputFiles.h"
#include "job/RunPipeline.h"

namespace vlm::apps {

// The endings of the files a batch takes from a folder: key poses and dense motions.
const std::vector<std::string>& clipExtensions();
// Whether a file name has one of them (in any case).
bool isClipFile(const std::string& name);

// Where a clip's results go in `outputDir`: <name>-balanced.csv, <name>-balanced.json and, with
// a report, <name>.html, <name> the clip's file name without its ending.
struct ClipPaths {
    std::string name;
    std::string csv, json, report;
};
ClipPaths clipPaths(const std::string& outputDir, const std::string& clip);

// One clip from its text (read here or sent by another machine): loaded for `robot` as the
// clip's name (or first line) says, then run through `balancer`, on the calling thread alone
// (a batch shares the cores out by clips). False with one line in *error and its kind in *why.
bool runClipText(const ClipRobotPtr& robot, const std::string& clip, const std::string& text,
                 const RunRequest& request, const MotionReadOptions& read, WaistBalancer& balancer,
                 MotionJob& job, RunResult& run, std::string* error, RunFailure* why);

// The clip's files added to `files` (each refused when it is one of `inputs`) and written: the
// CSV, with `report` the HTML report, and the JSON summary, whose text also goes to
// *summaryJson; the caller commits `files`. False with one line in *error.
bool writeClipFiles(OutputFiles& files, const ClipPaths& paths, const std::vector<std::string>& inputs,
                    bool report, MotionJob& job, RunResult& run, const std::vector<std::string>& meshPaths,
                    std::string* summaryJson, std::string* error);

}  // namespace vlm::apps
