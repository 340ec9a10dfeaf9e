#include "host/BodyMotion.h"

namespace vlm {

BodyMotion::BodyMotion() : relativeZmpSeq_(new Vector3Seq) {}

void BodyMotion::setDimension(int numFrames, int numJoints, int numLinks, bool clearNewElements)
{
    jointValueSeq_.setDimension(numFrames, numJoints, clearNewElements, 0.0);
    linkPositionSeq_.setDimension(numFrames, numLinks, clearNewElements, Affine3::Identity());
    if (relativeZmpSeq_->numFrames() < numFrames) {
        relativeZmpSeq_->setNumFrames(numFrames, clearNewElements);
    }
}

}  // namespace vlm
