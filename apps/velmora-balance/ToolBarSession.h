#pragma once
// The Qt side of a run of the command, in two modules that it loads only for a run
// (job/ModuleLoader.h), so that --help, --version, a bad option and a batch start no Qt at all:
// - libvelmora_balance_session.so: a QApplication on a platform without a display, the
//   Balancer plug-in loaded through the host's plug-in loader, the tool bar's settings, and the
//   run's generations through the tool bar (apps/common/HostSession.h), the plug-in's messages
//   into the command's report stream;
// - libvelmora_balance_pictures.so: the --plot and --physics-plot pictures (Qt Charts), loaded
//   only when one is asked for, while a session is open.
// Both are built with the command; what crosses is the command's own types.
#include <cstdio>
#include <ostream>
#include <string>
#include "apps/velmora-balance/Options.h"
#include "job/RunPipeline.h"

namespace vlm::apps {

class ToolBarSession {
public:
    virtual ~ToolBarSession() = default;
    // Generates through the tool bar, which calls the plug-in's balance hook.
    virtual MotionGeneration& generation() = 0;
};

// The session module's export: a session for `options` (its plug-in, tool bar settings and
// memory limit), the plug-in's messages to `report`. Null with one line in *error (the plug-in
// not found or refused, a setting the tool bar refuses).
using OpenToolBarSession = ToolBarSession* (*)(const BalanceOptions& options, std::ostream& report,
                                               std::string* error);
constexpr const char* kOpenToolBarSession = "velmoraOpenToolBarSession";
constexpr const char* kToolBarSessionModule = "libvelmora_balance_session.so";

// The pictures module's export: the pictures of `run` that `options` ask for into their open
// files (null where one is not asked for). False with one line in *error.
struct PictureFiles {
    std::FILE* plot = nullptr;        // --plot
    std::FILE* physicsPlot = nullptr; // --physics-plot
};
using WritePictures = bool (*)(const BalanceOptions& options, const RunResult& run, const PictureFiles& files,
                               std::string* error);
constexpr const char* kWritePictures = "velmoraWritePictures";
constexpr const char* kPicturesModule = "libvelmora_balance_pictures.so";

}  // namespace vlm::apps
