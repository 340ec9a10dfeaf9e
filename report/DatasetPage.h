#pragma once
// A batch's dataset page: one self-contained HTML file that opens from file:// with no network
// and no other file, with the counts of the clips per verdict, histograms of their figures
// before and after balancing, their failures grouped by reason and a table of every clip,
// sortable and filterable, each clip linking to its own report where one was written. Its
// script is built from report/web/src/dataset/ at build time and embedded in this library, as
// the clip report's is.
#include <string>
#include <vector>

namespace vlm::report {

struct DatasetClip {
    std::string name;     // as the table shows it
    std::string clip;     // the motion file
    std::string state;    // "balanced", "up to date", "failed"
    std::string verdict;  // "feasible", "repaired", "repairable", "infeasible", "failed"
    std::string reason;
    std::string group;    // a failure's reason without what is particular to the clip
    std::string link;     // its report, relative to the page (empty: none)
    int frames = 0;
    std::vector<float> figures; // per DatasetPageData::figureNames; NaN where unknown
};

struct DatasetPageData {
    std::string title;
    bool checkOnly = false;                // the clips were measured, not balanced
    std::vector<std::string> figureNames;  // "before_zmp_error_max_mm", ..., the columns' keys
    std::vector<DatasetClip> clips;        // in the order the table opens with
};

// The page as text; false with one line in *error when the build has no page script or a
// clip's figures do not match the names.
bool renderDatasetPage(const DatasetPageData& data, std::string& html, std::string* error);

}  // namespace vlm::report
