// The stand-in for a build without the report's script (BALANCER_WITH_REPORT off).
#include "report/ReportBundle.h"

namespace vlm::report::bundle {

const bool available = false;
const std::string_view page;
const std::string_view style;
const std::string_view script;

}  // namespace vlm::report::bundle
