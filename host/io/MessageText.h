#pragma once
// How a robot file reader's one-line message shows the values it read.
#include <string>
#include "host/Export.h"

namespace vlm {

// A value of the file as a message shows it: at most 40 characters ("..." for the rest).
VLM_HOST_EXPORT std::string shownValue(const std::string& value);

// A number as a message shows it (the stream's default form: 10000, 1e+06).
VLM_HOST_EXPORT std::string shownNumber(double v);

}  // namespace vlm
