#pragma once
// A run's summary as JSON text, the content of the command's summary: the motion and robot,
// the frames, the ZMP error before and after (lengths [m]), the support polygon margin, every
// setting by its option name and the run times [s]. Numbers in the shortest form that reads
// back the same; a ratio without a value (nothing to divide by) is null. The one writer of
// this layout: the module's Result.summary is this text, parsed.
#include <string>
#include "balancer/BalancerSettings.h"
#include "host/GenerationSettings.h"
#include "python/src/BalanceRun.h"

namespace vlm::python {

std::string summaryJson(const RunResult& r);
// The run as the command's summary struct (for its JSON and for the HTML report).
apps::RunSummary toRunSummary(const RunResult& r);
// The settings part alone: {"starting-margin": 0, ..., "se3": false}.
std::string settingsJson(const BalancerSettings& s, const GenerationSettings& g);

// Writes `data` to `path` through a temporary file in the same folder renamed into place, so
// that a failure leaves no half-written file and an earlier file stays as it was. False with
// "PATH: cannot write the file: REASON" in *error.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error);

// One clip of a batch from its text: load, balance, the CSV text and the summary JSON. False
// with the one-line message in *error.
bool balanceClip(const RobotSource& robot, const std::string& path, const std::string& text,
                 const BalancerSettings& s, const GenerationSettings& g, std::string& csv,
                 std::string& summary, int& frames, std::string* error);

}  // namespace vlm::python
