#pragma once
// Close matches of a misspelt name, for messages that say "did you mean ...".
#include <string>
#include <vector>
#include "host/Export.h"

namespace vlm {

// Up to three of `names` close to `name` (edit distance, or one containing the other),
// closest first, as "\"a\", \"b\"": empty when none is close.
VLM_HOST_EXPORT std::string closeMatches(const std::string& name, const std::vector<std::string>& names);

}  // namespace vlm
