#pragma once
#include <string>
#include <vector>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <QString>
#include "host/BodyMotion.h"
#include "host/Export.h"
#include "host/Referenced.h"

namespace vlm {

class BodyMotionItem;
using BodyMotionItemPtr = boost::intrusive_ptr<BodyMotionItem>;

// A body motion as an item of the host's project: it holds the motion and lists, as its
// child items, the sequences the motion carries. Shared through an intrusive count.
class VLM_HOST_EXPORT BodyMotionItem : public Referenced {
public:
    // One child item: a sequence of the motion and its size.
    struct ChildItem {
        QString name;
        int numFrames;
        int numParts; // joints, links, or 1 for the relative ZMP
    };

    // A new, empty motion.
    BodyMotionItem();
    // Holds `motion`, or a new empty one when it is null, so motion() is never null.
    explicit BodyMotionItem(BodyMotionPtr motion);
    ~BodyMotionItem() override;

    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    const BodyMotionPtr& motion() const { return motion_; } // never null

    // Rebuilds the child items from the motion's current sequences: one for each sequence
    // that has frames (joint values, link positions, relative ZMP), and announces it.
    void updateChildItemLineup();
    const std::vector<ChildItem>& childItems() const { return childItems_; }

    // Announces that the item, that is its motion, changed.
    void notifyUpdate();

    boost::signals2::signal<void()>& sigUpdated() { return sigUpdated_; }
    boost::signals2::signal<void()>& sigChildItemLineupUpdated() { return sigChildItemLineupUpdated_; }

private:
    std::string name_;
    BodyMotionPtr motion_;
    std::vector<ChildItem> childItems_;
    boost::signals2::signal<void()> sigUpdated_;
    boost::signals2::signal<void()> sigChildItemLineupUpdated_;
};

}  // namespace vlm
