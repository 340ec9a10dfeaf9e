#pragma once
// One balance job without any GUI: a robot and a motion for it, loaded into a pose provider.
// The command, the window, the batch workers and the Python module all start from here.
//
// Every function reports a failure as false with one line in *error that names the file (and
// the line, where the parser gives one) and what is wrong.
#include <memory>
#include <string>
#include "host/Body.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"

namespace vlm::apps {

// A robot and a key-pose motion for it, ready to generate from.
struct MotionJob {
    std::string robotPath;
    std::string motionPath;
    UrdfModel model;                           // the body and its box collision shapes
    KeyPoseSeq seq;                            // the key poses as loaded
    std::unique_ptr<KeyPoseProvider> provider; // poses and desired ZMP of seq on model.body

    const BodyPtr& body() const { return model.body; }
};

// Loads the URDF robot and the key-pose motion (docs/motion-format.md) and prepares the
// provider. A path that is missing, not a regular file or unreadable is refused before parsing.
bool loadMotionJob(const std::string& robotPath, const std::string& motionPath, MotionJob& out,
                   std::string* error);


// A file that the loaders can read, or the reason it is not one.
bool checkInputFile(const std::string& path, std::string* error);

}  // namespace vlm::apps
