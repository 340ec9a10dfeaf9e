#pragma once
// An input file read whole, with the one wording of why it cannot be: every reader of the
// project (robots, motions, meshes, lists) goes through here, so that a missing file, a folder
// or a file without permission reads the same everywhere.
#include <string>
#include "host/Export.h"

namespace vlm {

// A file the readers can read, or false with "PATH: no such file", "PATH: is a folder, not a
// file", "PATH: is not a regular file", "PATH: cannot read the file (no permission)" or
// "PATH: no file given" in *error.
VLM_HOST_EXPORT bool checkInputFile(const std::string& path, std::string* error = nullptr);

// The whole content of the file at `path` (checked as checkInputFile does) into `out`; false
// with one line in *error ("PATH: cannot read the file: REASON" when reading fails midway),
// `out` then empty.
VLM_HOST_EXPORT bool readFileText(const std::string& path, std::string& out,
                                  std::string* error = nullptr);

}  // namespace vlm
