#include "host/gui/BodyMotionItem.h"

namespace vlm {

BodyMotionItem::BodyMotionItem() : motion_(new BodyMotion) {}

BodyMotionItem::BodyMotionItem(BodyMotionPtr motion)
    : motion_(motion ? motion : BodyMotionPtr(new BodyMotion))
{
}

BodyMotionItem::~BodyMotionItem() = default;

void BodyMotionItem::updateChildItemLineup()
{
    childItems_.clear();
    const BodyMotion& m = *motion_;
    if (m.jointValueSeq().numFrames() > 0) {
        childItems_.push_back({QStringLiteral("Joint values"), m.jointValueSeq().numFrames(),
                               m.jointValueSeq().numParts()});
    }
    if (m.linkPositionSeq().numFrames() > 0) {
        childItems_.push_back({QStringLiteral("Link positions"), m.linkPositionSeq().numFrames(),
                               m.linkPositionSeq().numParts()});
    }
    const Vector3SeqPtr zmp = m.relativeZmpSeq();
    if (zmp && zmp->numFrames() > 0) {
        childItems_.push_back({QStringLiteral("Relative ZMP"), zmp->numFrames(), 1});
    }
    sigChildItemLineupUpdated_();
}

void BodyMotionItem::notifyUpdate() { sigUpdated_(); }

}  // namespace vlm
