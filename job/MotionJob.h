#pragma once
// One balance job without any GUI: a robot and a motion for it, loaded into a pose provider.
// The command, the window, the batch workers and the Python module all start from here.
//
// Every function reports a failure as false with one line in *error that names the file (and
// the line, where the parser gives one) and what is wrong.
#include <functional>
#include <memory>
#include <string>
#include "balancer/FrameWindows.h"
#include "host/Body.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/DenseMotion.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/Sampling.h"

namespace vlm::apps {

// How a dense motion is read and its contacts inferred (docs/motion-dense.md); key-pose
// motions need none of it.
struct MotionReadOptions {
    DenseReadOptions dense;
    DenseMotionProviderOptions provider;
};

// A robot and a motion for it (key poses or a dense trajectory), ready to generate from.
struct MotionJob {
    std::string robotPath;
    std::string motionPath;
    UrdfModel model;                     // the body and its box collision shapes
    MotionFileKind kind = MotionFileKind::KeyPoses;
    KeyPoseSeq seq;                      // the key poses as loaded (key-pose motions)
    std::unique_ptr<KeyPoseProvider> keyPoses;
    DenseMotion dense;                   // the frames as loaded (dense motions)
    std::unique_ptr<DenseMotionProvider> densePoses;
    PoseProvider* provider = nullptr;    // poses and desired ZMP: one of the two above

    const BodyPtr& body() const { return model.body; }
    // A provider of the same motion for `body` (a copy of body(), Body::clone), apart from
    // `provider`, e.g. for another thread: provider->cloneFor(body), the same answers at
    // every time. Null when the provider cannot be copied.
    std::unique_ptr<PoseProvider> newProvider(const BodyPtr& body) const;
    DenseMotionProviderOptions denseOptions; // as the dense provider was made with

    // The links that touch the floor (held links, feet) and when they do.
    int numContactLinks() const;
    int contactLink(int slot) const;                 // link index
    bool isContact(int slot, double time) const;     // [s]
    const Sole* sole(int slot) const;                // null when the link has none
    // Takes the contacts of a key-pose motion from `seq` (the loader does; so may a test that
    // fills `seq` itself).
    void takeContactsFromKeyPoses();
    const KeyPoseContacts* keyPoseContacts() const { return keyContacts_.get(); } // key poses only
    // The contacts of a motion of another kind (e.g. arrays from Python): its links, when
    // each is on the floor, and their soles (one per link; size 0 where a link has none).
    void setContacts(std::vector<int> links, std::function<bool(int slot, double time)> isContact,
                     std::vector<Sole> soles);

private:
    std::shared_ptr<const KeyPoseContacts> keyContacts_;
    struct OtherContacts {
        std::vector<int> links;
        std::function<bool(int, double)> isContact;
        std::vector<Sole> soles;
    };
    std::shared_ptr<const OtherContacts> otherContacts_;
};

// The contact columns of the balanced CSV for the job's motion: its contact links, when each is
// on the floor, and the desired ZMP from its provider. The options refer to the job.
void setJobColumns(MotionCsvOptions& options, MotionJob& job);
// Where the columns have the desired ZMP: that of the frames whose time the provider was sought at as it is
// (within the windows' span; the others are held to it) taken from `desired` (desiredZmpSeq
// of the windows) instead of seeking the provider again; the options refer to `desired`.
void setDesiredZmpColumn(MotionCsvOptions& options, const std::vector<Vector3>& desired,
                         const FrameWindows& windows);

// Loads the URDF robot and the motion, by its kind (motionFileKind: key poses as YAML,
// docs/motion-format.md; dense trajectories as CSV, docs/motion-dense.md), and prepares the
// provider. A path that is missing, not a regular file or unreadable is refused before parsing.
bool loadMotionJob(const std::string& robotPath, const std::string& motionPath, MotionJob& out,
                   std::string* error, const MotionReadOptions& options = MotionReadOptions());

// One line for the summary on what the provider found in a dense motion: its feet's contact
// phases and how far each slid in the recording. Empty for key poses.
std::string denseMotionNote(const MotionJob& job);


// A file that the loaders can read, or the reason it is not one.
bool checkInputFile(const std::string& path, std::string* error);

}  // namespace vlm::apps
