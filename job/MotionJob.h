#pragma once
// One balance job without any GUI: a robot and a motion for it, loaded into a pose provider.
// The command, the window, the batches and the Python module all start from here: a motion
// comes as a file, as its text (a batch's worker elsewhere) or as arrays (Python), and every
// one goes through the same loaders (key poses, or the dense path: contacts inferred, the
// recording filtered, feet pinned).
//
// Every function reports a failure as false with one line in *error that names the file (and
// the line, where the parser gives one) and what is wrong.
#include <memory>
#include <string>
#include "balancer/FrameWindows.h"
#include "host/Body.h"
#include "host/FileText.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/DenseArrays.h"
#include "host/trajectory/DenseMotion.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"
#include "job/ClipRobot.h"

namespace vlm::apps {

// How a dense motion is read and its contacts inferred (docs/motion-dense.md), how the
// providers of either kind solve the legs, and the soles given by hand.
struct MotionReadOptions {
    DenseReadOptions dense;
    DenseMotionProviderOptions provider;
    KeyPoseProviderOptions keyPoses;
    // Soles given by hand (--sole), in place of the model's and of a key-pose file's `soles`.
    std::vector<SoleOption> soles;
};

// A robot and a motion for it (key poses or a dense trajectory), ready to generate from.
struct MotionJob {
    ClipRobotPtr robot;                  // the robot as read, shared with other jobs
    std::string robotPath;               // robot->path
    std::string motionPath;              // the file, or what stands for it ("arrays")
    UrdfModel model;                     // a model of the job's own: the body a run poses
    MotionFileKind kind = MotionFileKind::KeyPoses;
    KeyPoseSeq seq;                      // the key poses as loaded (key-pose motions)
    std::unique_ptr<KeyPoseProvider> keyPoses;
    DenseMotion dense;                   // the frames as loaded (dense motions)
    std::unique_ptr<DenseMotionProvider> densePoses;
    PoseProvider* provider = nullptr;    // poses and desired ZMP: one of the two above
    // Why the dense provider refused frames that were read (a flight phase, no contact): the
    // loader then fails but leaves the job with its frames and no provider, so that the motion
    // can still be measured as given (job/ClipMetrics.h).
    std::string loadError;

    const BodyPtr& body() const { return model.body; }
    // A provider of the same motion for `body` (a copy of body(), Body::clone), apart from
    // `provider`, e.g. for another thread: provider->cloneFor(body), the same answers at
    // every time. Null when the provider cannot be copied.
    std::unique_ptr<PoseProvider> newProvider(const BodyPtr& body) const;
    DenseMotionProviderOptions denseOptions; // as the dense provider was made with
    KeyPoseProviderOptions keyPoseOptions;   // as the key-pose provider was made with

    // The links that touch the floor (held links, feet) and when they do. Read-only: a
    // thread of its own may ask while no other changes the job.
    int numContactLinks() const;
    int contactLink(int slot) const;                 // link index
    bool isContact(int slot, double time) const;     // [s]
    const Sole* sole(int slot) const;                // null when the link has none
    // Takes the contacts of a key-pose motion from `seq` (the loader does; so may a test that
    // fills `seq` itself).
    void takeContactsFromKeyPoses();
    const KeyPoseContacts* keyPoseContacts() const { return keyContacts_.get(); } // key poses only

private:
    std::shared_ptr<const KeyPoseContacts> keyContacts_;
};

// The loaders below fail with the reason in *error; where a dense motion's frames were read
// and only its provider refused them, `out` keeps those frames (loadError, provider null).
//
// A clip's job from the robot already read: the motion file at `motionPath` read whole, then
// loaded as loadClipText does, by the kind its name (or, without a known ending, its first
// line) says: key poses as YAML (docs/motion-format.md), dense trajectories as CSV
// (docs/motion-dense.md). A path that is missing, not a regular file or unreadable is refused
// before parsing.
bool loadClip(const ClipRobotPtr& robot, const std::string& motionPath, MotionJob& out,
              std::string* error, const MotionReadOptions& options = MotionReadOptions());
// The same from the motion's text, of the kind given; `sourceName` stands for the file.
bool loadClipText(const ClipRobotPtr& robot, const std::string& text, const std::string& sourceName,
                  MotionFileKind kind, MotionJob& out, std::string* error,
                  const MotionReadOptions& options = MotionReadOptions());
// The same from arrays (denseMotionFromArrays), through the dense path as a file of them goes.
bool loadClipArrays(const ClipRobotPtr& robot, const DenseArrays& arrays, MotionJob& out,
                    std::string* error, const MotionReadOptions& options = MotionReadOptions());

// The name a motion read from standard input goes by in messages and summaries ("-" given).
constexpr const char* kStandardInputName = "standard input";

// Whether a clip's file may be read whole (checkInputFile), a dense motion (by motionFileKind)
// only when its size fits the reading's memory limit (options.dense.maxBytes:
// checkDenseFileSize), so that a file too large is refused with the estimate before any of it
// is read. False with one line in *error.
bool checkClipFile(const std::string& path, const MotionReadOptions& options, std::string* error);
// A clip's text read whole, for loadClipText, once checkClipFile allows it. False with one line
// in *error ("PATH: out of memory while reading it" when the memory cannot be had).
bool readClipText(const std::string& path, const MotionReadOptions& options, std::string& text,
                  std::string* error);

// The robot read for this job alone (its collision meshes looked for in `meshPaths` too, see
// loadClipRobot), then loadClip; a motion "-" is read from standard input (its kind told by its
// first line).
bool loadMotionJob(const std::string& robotPath, const std::string& motionPath, MotionJob& out,
                   std::string* error, const MotionReadOptions& options = MotionReadOptions(),
                   const std::vector<std::string>& meshPaths = {});

// The job's provider made again for the waist's orientation `waist` (LimbSolver.h), from the
// motion as it was loaded and the provider's other options as they were; nothing changes when
// the provider already has it. False with one line in *error, the job then as it was.
bool setWaistOrientation(MotionJob& job, WaistOrientation waist, std::string* error);

// The contact columns of the balanced CSV for the job's motion: its contact links, when each is
// on the floor, and the desired ZMP from its provider. The options refer to the job.
void setJobColumns(MotionCsvOptions& options, MotionJob& job);
// Where the columns have the desired ZMP: that of the frames whose time the provider was sought at as it is
// (within the windows' span; the others are held to it) taken from `desired` (desiredZmpSeq
// of the windows) instead of seeking the provider again; the options refer to `desired`.
void setDesiredZmpColumn(MotionCsvOptions& options, const std::vector<Vector3>& desired,
                         const FrameWindows& windows);

// The frame rate a dense motion was recorded at [frames/s]: its frames' mean rate, to a whole
// number within the generation's frame rate range (host/GenerationSettings.h); 0 for key poses,
// whose frames the generation makes.
double motionFrameRate(const MotionJob& job);

// One line for the summary on what the provider found in a dense motion: its feet's contact
// phases and how far each slid in the recording. Empty for key poses.
std::string denseMotionNote(const MotionJob& job);

}  // namespace vlm::apps
