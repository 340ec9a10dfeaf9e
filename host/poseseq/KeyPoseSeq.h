#pragma once
// Key-pose motions: a list of key poses read from a YAML file (format: docs/motion-format.md).
//
// After loading, every key pose is complete: what a key pose leaves out (a joint value, the
// waist pose, a held link's pose, the support foot) is carried over from the key pose before
// it, and joints never named are 0. All angles are stored in radians, whatever the file's
// unit; lengths in metres, times in seconds, poses in world coordinates.
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include <Eigen/Core>
#include "host/Body.h"
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

// What a motion file may hold, far beyond any robot's range: a value past these limits is a
// fault in the file (a typo, a unit mistaken), refused with its line, not a motion to run.
constexpr double kMaxMotionTime = 1e7;   // latest key pose time [s] (about 116 days)
constexpr double kMaxMotionLength = 1e4; // largest |coordinate| of a position, ZMP or sole [m]

// A link held at a world pose in a key pose, normally a foot.
struct KeyPoseLink {
    int linkIndex = -1;
    Vector3 position = Vector3::Zero(); // world [m]
    Vector3 rpy = Vector3::Zero();      // roll, pitch, yaw [rad] about the fixed world axes
    bool isContact = true;              // its sole is on the floor (a lifted foot: false)
};

struct KeyPose {
    double time = 0.0;                      // [s]
    std::vector<double> jointValues;        // one per Body::joint(i) [rad or m]
    Vector3 waistPosition = Vector3::Zero(); // root link, world [m]
    Vector3 waistRpy = Vector3::Zero();      // root link attitude, as rpy [rad]
    std::vector<KeyPoseLink> links;         // the held links, in KeyPoseSeq::heldLinks order
    int baseLinkIndex = -1;                 // the support foot (one of the held links), −1 if none
    boost::optional<Vector3> zmp;           // desired ZMP as written in the file, world [m]
    int line = 0;                           // where the key pose starts in the file (1-based)
};

// The sole of a held link as the file gives it; what is absent comes from the model.
struct SoleOverride {
    int linkIndex = -1;
    boost::optional<Vector3> center;          // centre of the sole face, link coordinates [m]
    boost::optional<Eigen::Vector2d> size;    // length (link x), width (link y) [m]
    int line = 0;
};

struct VLM_HOST_EXPORT KeyPoseSeq {
    std::string sourceName;         // the file, for messages
    std::vector<KeyPose> keyPoses;  // strictly increasing times
    std::vector<int> heldLinks;     // link indices held in every key pose
    std::vector<SoleOverride> soles;
    // Joints that no key pose names and whose limits exclude 0: they start at the limit
    // nearest to 0 instead (their names, in joint order), for a warning.
    std::vector<std::string> jointsStartedAtALimit;

    double beginTime() const { return keyPoses.empty() ? 0.0 : keyPoses.front().time; }
    double endTime() const { return keyPoses.empty() ? 0.0 : keyPoses.back().time; }
};

// Whether a held link is on the floor at time t [s], from its contact flags at the key poses
// (keyContact[k] at keyTimes[k]): at a key pose as it says, between two key poses when both
// say so, before the first and after the last as they say.
VLM_HOST_EXPORT bool keyPoseContactAt(const std::vector<double>& keyTimes,
                                      const std::vector<char>& keyContact, double t);

// Reads a key-pose motion for `body`. On failure returns false, leaves `out` empty and writes
// one line to *error naming the file and, where it applies, the line:
// "walk.yaml:12: key pose time 1.2 is not after 1.4". Times beyond kMaxMotionTime and
// positions (waist, held links, ZMP, sole centres and sizes) beyond ±kMaxMotionLength are
// refused.
VLM_HOST_EXPORT bool loadKeyPoseSeq(const std::string& path, const Body& body, KeyPoseSeq& out,
                                    std::string* error = nullptr);

// The same from YAML text; `sourceName` stands for the file in messages.
VLM_HOST_EXPORT bool parseKeyPoseSeq(const std::string& yaml, const std::string& sourceName,
                                     const Body& body, KeyPoseSeq& out,
                                     std::string* error = nullptr);

}  // namespace vlm
