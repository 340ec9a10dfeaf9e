#pragma once
// From other motions to dense ones: the contact phases of a key-pose motion, a pose
// provider's motion recorded frame by frame, and a recorded motion as a dense motion.
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "host/trajectory/DenseMotion.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"

namespace vlm {

// Contacts of a key-pose motion's held links: a link is in contact at a key pose that says so
// (contact: true, the default), and between two key poses that both say so; a key pose that
// lifts it (contact: false) starts the flight at the key pose before it and ends it at the
// next key pose in contact.
class VLM_HOST_EXPORT KeyPoseContacts {
public:
    explicit KeyPoseContacts(const KeyPoseSeq& seq);
    const std::vector<int>& links() const { return links_; } // the held links
    bool isContact(int slot, double t) const;                 // t [s]

private:
    std::vector<int> links_;
    std::vector<double> times_;
    std::vector<std::vector<char>> contact_; // [slot][key]
};

// The writer's contact and desired-ZMP columns from the run's provider: its feet (a dense
// motion) or held links (key poses) and its desired ZMP. The options refer to the arguments,
// which must outlive the writing.
VLM_HOST_EXPORT void setProviderColumns(MotionCsvOptions& options, DenseMotionProvider& provider);
VLM_HOST_EXPORT void setProviderColumns(MotionCsvOptions& options, PoseProvider& provider,
                                        const KeyPoseContacts& contacts);

// The provider's motion, unbalanced, at `frameRate`: frames 0 … round(endTime · frameRate),
// frame f at time f / frameRate (clamped to the provider's span): the body posed from the
// base link as the provider gives it, every link's pose, and the desired ZMP as the relative
// ZMP (root link coordinates; zero where there is none). The body is left at the last frame.
VLM_HOST_EXPORT void sampleProvider(PoseProvider& provider, Body& body, double frameRate,
                                    BodyMotion& out);

// A recorded motion's frames as a dense motion (times f / frame rate, root link pose as a
// unit quaternion with w ≥ 0, joint values), no contacts, no desired ZMP.
VLM_HOST_EXPORT DenseMotion denseFromMotion(const BodyMotion& motion, const Body& body);

// Writes a dense motion in the headerless format A: root x, y, z, quaternion in `order`, then
// the joints of `jointOrder`'s columns; fields separated by `separator` (',' or ' ').
VLM_HOST_EXPORT bool writeHeaderlessMotion(const CsvSink& sink, const DenseMotion& motion,
                                           const JointOrder& jointOrder,
                                           QuaternionOrder order = QuaternionOrder::Xyzw,
                                           char separator = ',');

}  // namespace vlm
