#pragma once
#include <memory>
#include <vector>
#include <boost/optional.hpp>
#include "host/Body.h"
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {


// A source of robot poses over time, such as an interpolated key-pose sequence. Seeking
// positions the provider only; the body's links stay as they are. The answers after a
// seek describe the pose at the sought time. All positions are world coordinates [m].
class VLM_HOST_EXPORT PoseProvider {
public:
    virtual ~PoseProvider();

    virtual double beginTime() const = 0; // [s]
    virtual double endTime() const = 0;   // [s]

    // Positions the provider at `time` [s] with the waist link (the link of index
    // waistLinkIndex) translated by waistTranslation (world [m]). False when that pose
    // cannot be reached; the answers then describe the provider's best attempt.
    virtual bool seek(double time, int waistLinkIndex, const Vector3& waistTranslation) = 0;
    // The same without a translation.
    virtual bool seek(double time) = 0;

    // Index of the link whose world pose the current pose fixes (the support foot),
    // negative when it fixes none.
    virtual int baseLinkIndex() const = 0;
    // Writes that link's world pose into p and R; leaves them untouched when it fixes none.
    virtual bool getBaseLinkPosition(Vector3& p, Matrix3& R) const = 0;
    // One entry per joint of the body, in joint order; empty where the pose leaves the joint free.
    virtual void getJointPositions(std::vector<boost::optional<double>>& out_q) const = 0;
    // The desired ZMP (world [m]) at the sought time, empty when there is none.
    virtual boost::optional<Vector3> zmp() const = 0;

    // A provider of the same motion for `body`, a copy of this provider's body (Body::clone),
    // whose answers after any seek are those of this provider after the same seek, to the
    // last bit, whatever either sought before: threads that pose copies of the body each seek
    // one of these. Null (the default) when the provider cannot be copied; whoever asks then
    // stays on one thread.
    virtual std::unique_ptr<PoseProvider> cloneFor(const BodyPtr& body) const;

protected:
    // Whether `body` may take the place of `own` in a copy: both there, with as many joints
    // and links.
    static bool canPoseInstead(const BodyPtr& body, const BodyPtr& own);
};

}  // namespace vlm
