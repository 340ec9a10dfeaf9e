#include "host/BodyMotion.h"
#include <algorithm>
#include <utility>
#include "host/Body.h"

namespace vlm {

BodyMotion::BodyMotion() : relativeZmpSeq_(new Vector3Seq) {}

BodyMotion::BodyMotion(const BodyMotion& other)
    : frameRate_(other.frameRate_),
      jointValueSeq_(other.jointValueSeq_),
      linkPositionSeq_(other.linkPositionSeq_),
      relativeZmpSeq_(new Vector3Seq(*other.relativeZmpSeq_))
{
}

BodyMotion& BodyMotion::operator=(const BodyMotion& other)
{
    if (this != &other) {
        frameRate_ = other.frameRate_;
        jointValueSeq_ = other.jointValueSeq_;
        linkPositionSeq_ = other.linkPositionSeq_;
        *relativeZmpSeq_ = *other.relativeZmpSeq_;
    }
    return *this;
}

BodyMotion::BodyMotion(BodyMotion&& other) noexcept
    : frameRate_(other.frameRate_),
      jointValueSeq_(std::move(other.jointValueSeq_)),
      linkPositionSeq_(std::move(other.linkPositionSeq_)),
      relativeZmpSeq_(new Vector3Seq)
{
    relativeZmpSeq_.swap(other.relativeZmpSeq_);
    other.jointValueSeq_ = MultiValueSeq();
    other.linkPositionSeq_ = MultiAffine3Seq();
}

BodyMotion& BodyMotion::operator=(BodyMotion&& other) noexcept
{
    if (this != &other) {
        frameRate_ = other.frameRate_;
        std::swap(jointValueSeq_, other.jointValueSeq_);
        std::swap(linkPositionSeq_, other.linkPositionSeq_);
        std::swap(relativeZmpSeq_, other.relativeZmpSeq_);
        other.jointValueSeq_ = MultiValueSeq();
        other.linkPositionSeq_ = MultiAffine3Seq();
        other.relativeZmpSeq_->setNumFrames(0);
    }
    return *this;
}

void BodyMotion::setDimension(int numFrames, int numJoints, int numLinks, bool clearNewElements)
{
    jointValueSeq_.setDimension(numFrames, numJoints, clearNewElements, 0.0);
    linkPositionSeq_.setDimension(numFrames, numLinks, clearNewElements, Affine3::Identity());
    if (relativeZmpSeq_->numFrames() < numFrames) {
        relativeZmpSeq_->setNumFrames(numFrames, clearNewElements);
    }
}

void poseBody(Body& body, const BodyMotion& motion, int frame)
{
    const int nJ = std::min(body.numJoints(), motion.numJoints());
    for (int j = 0; j < nJ; ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(frame, j);
    const Affine3& T = motion.linkPositionSeq().at(frame, 0);
    body.rootLink()->position = T.translation();
    body.rootLink()->attitude = T.linear();
    body.calcForwardKinematics(false, false);
}

}  // namespace vlm
