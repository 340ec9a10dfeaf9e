#pragma once
// What both batches share (velmora-balance --batch and python3 -m velmora.batch): which files
// are clips, where a clip's results go, whether they are up to date, and one clip run from its
// text and written. The Python module exposes the same functions, so that the two batches take
// the same clips and write the same files.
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

// Where a clip's results go in `outputDir`: <name>-balanced.csv and <name>-balanced.json
// (<name>-check.json alone under --check) and, with a report, <name>.html.
struct ClipPaths {
    std::string name;
    std::string csv, json, report;
};
// <name> is the clip's file name without its ending.
ClipPaths clipPaths(const std::string& outputDir, const std::string& clip, bool checkOnly = false);

// The name of the batch's own page in the output folder (its index), which no clip's report
// may take.
constexpr const char* kBatchIndexName = "index";

// The paths of the clip of that name (clipPaths' <name>).
ClipPaths clipPathsNamed(const std::string& outputDir, const std::string& name, bool checkOnly = false);

// The names of every clip of a batch, decided before any clip runs so that no two clips write
// the same file: a clip whose name another clip has too (a.yaml and a.csv), or whose report
// would be the batch's index page, keeps its ending in its name (a.yaml-balanced.csv, ...).
// False with one line in *error when two clips still share a name (a.yaml in two folders of
// a list): they are named, and nothing runs.
bool batchClipNames(const std::string& outputDir, const std::vector<std::string>& clips, bool checkOnly,
                    std::vector<std::string>& names, std::string* error);

// What a clip's results were made from and with: the robot's and the clip's texts, every
// setting of the run and how the motion is read, the program's version. Stored in the clip's
// JSON summary ("fingerprint"); a batch keeps a clip's results whose fingerprint is this one
// instead of running it again. Sixteen hexadecimal digits.
std::string clipFingerprint(const ClipRobot& robot, const std::string& clipText, const RunRequest& request,
                            const MotionReadOptions& read);
// The fingerprint of one text alone (what clipFingerprint takes of the robot's).
std::string textFingerprint(const std::string& text);

// Whether a clip's results in `paths` are those of `fingerprint`: its JSON summary says so and
// every file the run writes (the CSV unless it balanced nothing; the report when asked) is
// there. The summary's text goes to *summaryJson.
bool clipUpToDate(const ClipPaths& paths, const std::string& fingerprint, bool report, std::string* summaryJson);

// One clip from its text (read here or sent by another machine): loaded for `robot` as the
// clip's name (or first line) says, then run through `balancer`, on the calling thread alone
// (a batch shares the cores out by clips). A dense clip whose provider refuses its frames but
// whose frames show what balancing cannot remove (a flight phase) is measured as given and
// judged infeasible (measureRefusedMotion): true, and nothing balanced. False with one line in
// *error and its kind in *why.
bool runClipText(const ClipRobotPtr& robot, const std::string& clip, const std::string& text,
                 const RunRequest& request, const MotionReadOptions& read, WaistBalancer& balancer,
                 MotionJob& job, RunResult& run, std::string* error, RunFailure* why);

// The clip's files added to `files` (each refused when it is one of `inputs`) and written: the
// CSV (when the run balanced the clip), with `report` the HTML report, and the JSON summary,
// whose text also goes to *summaryJson; the caller commits `files`. False with one line in
// *error.
bool writeClipFiles(OutputFiles& files, const ClipPaths& paths, const std::vector<std::string>& inputs,
                    bool report, MotionJob& job, RunResult& run, const std::vector<std::string>& meshPaths,
                    std::string* summaryJson, std::string* error);

}  // namespace vlm::apps
