#pragma once
// The project's modules that are loaded only when a run needs them (the physics engines'
// checks, job/EngineModule.h; the command's Qt session and its pictures): each is found by its
// file name as the project's own libraries are (the run path of the program or library that
// holds this code: the build tree's module folder, the installed library folder, or the folder
// of a Python package's extension), else in those folders found from where that program or
// library lies; and is kept loaded until the process ends (the engines and Qt cannot be
// unloaded safely).
#include <string>

namespace vlm::apps {

// The address of the function `symbol` of the module `file` (e.g. "libvelmora_dart_engine.so"),
// loading it on the first call. Null with one line in *error when the module cannot be loaded
// or lacks the function: "libvelmora_dart_engine.so cannot be loaded: <the loader's reason>".
void* moduleFunction(const char* file, const char* symbol, std::string* error);

}  // namespace vlm::apps
