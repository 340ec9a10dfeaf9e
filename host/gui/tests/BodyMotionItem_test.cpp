#include "host/gui/BodyMotionItem.h"
#include <gtest/gtest.h>

using vlm::BodyMotion;
using vlm::BodyMotionItem;
using vlm::BodyMotionItemPtr;
using vlm::BodyMotionPtr;

namespace {

TEST(BodyMotionItem, AlwaysHoldsAMotion)
{
    BodyMotionItemPtr fresh = new BodyMotionItem;
    ASSERT_TRUE(fresh->motion());
    BodyMotionItemPtr fromNull = new BodyMotionItem(BodyMotionPtr());
    ASSERT_TRUE(fromNull->motion());
    BodyMotionPtr given(new BodyMotion);
    BodyMotionItemPtr held = new BodyMotionItem(given);
    EXPECT_EQ(held->motion(), given);
}

TEST(BodyMotionItem, SharedThroughTheIntrusiveCount)
{
    BodyMotionPtr motion(new BodyMotion);
    BodyMotionItemPtr a = new BodyMotionItem(motion);
    EXPECT_EQ(a->refCount(), 1);
    {
        BodyMotionItemPtr b = a;
        EXPECT_EQ(a->refCount(), 2);
    }
    EXPECT_EQ(a->refCount(), 1);
    a.reset(); // the last reference deletes the item; the motion outlives it with our copy
    EXPECT_EQ(motion.use_count(), 1);
}

TEST(BodyMotionItem, LineupListsTheMotionsSequencesAndIsAnnounced)
{
    BodyMotionItemPtr item = new BodyMotionItem;
    int lineups = 0;
    item->sigChildItemLineupUpdated().connect([&lineups] { ++lineups; });

    item->updateChildItemLineup(); // an empty motion has no child items
    EXPECT_TRUE(item->childItems().empty());
    EXPECT_EQ(lineups, 1);

    item->motion()->setDimension(11, 3, 5);
    EXPECT_TRUE(item->childItems().empty()); // not relined until asked
    item->updateChildItemLineup();
    ASSERT_EQ(item->childItems().size(), 3u);
    const auto& c = item->childItems();
    EXPECT_EQ(c[0].name, "Joint values");
    EXPECT_EQ(c[0].numFrames, 11);
    EXPECT_EQ(c[0].numParts, 3);
    EXPECT_EQ(c[1].name, "Link positions");
    EXPECT_EQ(c[1].numFrames, 11);
    EXPECT_EQ(c[1].numParts, 5);
    EXPECT_EQ(c[2].name, "Relative ZMP");
    EXPECT_EQ(c[2].numFrames, 11);
    EXPECT_EQ(c[2].numParts, 1);
    EXPECT_EQ(lineups, 2);
}

TEST(BodyMotionItem, NotifyUpdateReachesEveryObserverOnce)
{
    BodyMotionItemPtr item = new BodyMotionItem;
    int first = 0, second = 0;
    item->sigUpdated().connect([&first] { ++first; });
    boost::signals2::connection c = item->sigUpdated().connect([&second] { ++second; });
    item->notifyUpdate();
    c.disconnect();
    item->notifyUpdate();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

}  // namespace
