#pragma once
// The dataset page as built from report/web/src/dataset/: its HTML template with the three
// markers of the report's page, its style sheet and its one script; defined in a source
// generated at build time, or by the stand-in of a build without the report.
#include <string_view>

namespace vlm::report::dataset_bundle {

extern const bool available;
extern const std::string_view page;
extern const std::string_view style;
extern const std::string_view script;

}  // namespace vlm::report::dataset_bundle
