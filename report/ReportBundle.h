#pragma once
// The page of the report as built from report/web/: the HTML template with its three markers
// (<!--VLM_STYLE-->, <!--VLM_DATA-->, <!--VLM_SCRIPT-->), the bundled style sheet and the one
// bundled script. Defined in a source generated at build time, or by the stand-in of a build
// without the report, where `available` is false and the texts are empty.
#include <string_view>

namespace vlm::report::bundle {

extern const bool available;
extern const std::string_view page;
extern const std::string_view style;
extern const std::string_view script;

}  // namespace vlm::report::bundle
