// The stand-in for a build without the pages' scripts (BALANCER_WITH_REPORT off).
#include "report/DatasetBundle.h"

namespace vlm::report::dataset_bundle {

const bool available = false;
const std::string_view page;
const std::string_view style;
const std::string_view script;

}  // namespace vlm::report::dataset_bundle
