#pragma once
// A batch's clips as one table: a row per clip with its state, its verdict and its metrics
// (job/ClipMetrics.h) read back from its JSON summary, and what both batches make of the
// table: the order of the worst clips, the metrics CSV (--metrics), the lines at the end of a
// batch and the dataset page (--report). velmora-balance --batch and python3 -m velmora.batch
// both build their tables here, so that their tables, CSVs and pages are the same.
#include <cstddef>
#include <string>
#include <vector>
#include "job/ClipMetrics.h"

namespace vlm::apps {

// The figures of a row, by their names in the JSON summary's "metrics" (millimetres, shares,
// degrees): before_<name> and after_<name> for the seven of a motion, then the three of the
// repair. NaN where unknown or not measured.
enum DatasetFigure : int {
    kZmpOutsideShare, kSupportMarginMinMm, kZmpErrorMaxMm, kPenetrationShare, kPenetrationMaxMm,
    kFootSlideMaxMm, kFlightShare, kMotionFigures
};
enum DatasetRepairFigure : int { kWaistShiftMaxMm, kWaistShiftRmsMm, kJointChangeMaxDeg, kRepairFigures };
// "zmp_outside_share", ..., "flight_share"; "waist_shift_max_mm", ..., "joint_change_max_deg".
const char* motionFigureName(int figure);
const char* repairFigureName(int figure);

enum class ClipState : unsigned char {
    Balanced, // run now (balanced, or measured under --check)
    UpToDate, // its results were already there, of the same inputs and settings
    Failed,   // could not be read or run
};
const char* clipStateName(ClipState s); // "balanced", "up to date", "failed"

// One clip, kept small: a batch holds one per clip until its end.
struct DatasetRow {
    std::string clip;    // the motion file as listed
    std::string name;    // its name in the outputs (job/ClipBatch.h)
    ClipState state = ClipState::Failed;
    Verdict verdict = Verdict::None;
    std::string reason;  // the verdict's reason, or why it failed
    int frames = 0;      // frames written (or measured)
    int strictWarnings = 0; // warnings of the summary that fail a --strict run
    float before[kMotionFigures], after[kMotionFigures], repair[kRepairFigures];
    bool report = false; // a report of the clip is in the output folder (<name>.html)

    DatasetRow();
};

// The row of a clip from its JSON summary (formatSummaryJson); false when the text is not one.
bool datasetRowFromJson(const std::string& summaryJson, DatasetRow& row);
// The row of a clip that failed.
DatasetRow failedDatasetRow(const std::string& clip, const std::string& name, const std::string& error);

// The rows' indices, worst first: failed, infeasible, repairable, repaired, feasible; within a
// verdict the smallest support margin (after, else before) first, unknown margins first of all,
// then the largest ZMP error.
std::vector<std::size_t> worstFirst(const std::vector<DatasetRow>& rows);

// The table as CSV, one row per clip in the batch's order: clip, name, state, verdict, reason,
// frames, before_*, after_*, the repair's figures, report (its file name or empty); unknown
// figures empty. Into `text`.
void datasetCsv(const std::vector<DatasetRow>& rows, std::string& text);

// What a batch says at its end: counts per verdict and state, the frames and the time, the
// distribution of the largest ZMP error and of the smallest support margin before and after
// (smallest, median, 90th percentile, largest), and the worst ten clips.
std::string datasetEndText(const std::vector<DatasetRow>& rows, double seconds, int threads);

// Whether the clip passes a --strict batch: not failed, and under --check feasible, else not
// infeasible and without a warning that fails a --strict run.
bool passesStrict(const DatasetRow& row, bool checkOnly);

// A failure's reason without what is particular to the clip (its file, line and column in
// front, numbers), so that clips that failed alike share it: "no desired ZMP at # s (...)".
std::string failureGroup(const std::string& reason);

// The dataset page (report/DatasetPage.h) of the rows, as text; false with one line in *error.
bool renderDatasetPage(const std::vector<DatasetRow>& rows, const std::string& title, bool checkOnly,
                       std::string& html, std::string* error);

}  // namespace vlm::apps
