// Resizing a motion: sizes, kept and cleared entries, and the relative ZMP sequence.
#include <gtest/gtest.h>
#include "host/BodyMotion.h"
#include "tests/support/EigenAssert.h"

namespace vlm {
namespace {

using test::isApprox;

// Marks every entry of the motion with a value that tells its frame and part.
void fill(BodyMotion& m)
{
    for (int f = 0; f < m.numFrames(); ++f) {
        for (int j = 0; j < m.numJoints(); ++j) m.jointValueSeq().at(f, j) = 100.0 * f + j + 1;
        for (int l = 0; l < m.numLinks(); ++l) {
            m.linkPositionSeq().at(f, l) = Affine3::Identity();
            m.linkPositionSeq().at(f, l).translation() = Vector3(f, l, 1.0);
        }
        (*m.relativeZmpSeq())[f] = Vector3(f, -f, 1.0);
    }
}

TEST(BodyMotionTest, SetDimensionResizesKeepsOldEntriesAndClearsNewOnes)
{
    BodyMotion m;
    m.setFrameRate(200.0);
    EXPECT_EQ(m.frameRate(), 200.0);
    m.setDimension(3, 2, 2);
    EXPECT_EQ(m.numFrames(), 3);
    EXPECT_EQ(m.numJoints(), 2);
    EXPECT_EQ(m.numLinks(), 2);
    EXPECT_EQ(m.relativeZmpSeq()->numFrames(), 3);
    fill(m);
    const Vector3SeqPtr zmp = m.relativeZmpSeq();

    m.setDimension(5, 3, 4); // more frames, joints and links
    EXPECT_EQ(m.numFrames(), 5);
    EXPECT_EQ(m.numJoints(), 3);
    EXPECT_EQ(m.numLinks(), 4);
    EXPECT_EQ(m.jointValueSeq().numFrames(), 5);
    EXPECT_EQ(m.linkPositionSeq().numFrames(), 5);
    EXPECT_EQ(m.relativeZmpSeq(), zmp); // the same sequence object, grown
    EXPECT_EQ(zmp->numFrames(), 5);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        for (int j = 0; j < 3; ++j) {
            const double kept = 100.0 * f + j + 1;
            EXPECT_EQ(m.jointValueSeq().at(f, j), f < 3 && j < 2 ? kept : 0.0) << j;
        }
        for (int l = 0; l < 4; ++l) {
            const Affine3& T = m.linkPositionSeq().at(f, l);
            if (f < 3 && l < 2) {
                EXPECT_EQ(T.translation(), Vector3(f, l, 1.0));
            } else {
                EXPECT_EQ(T.matrix(), Affine3::Identity().matrix()) << l;
            }
        }
        EXPECT_EQ((*zmp)[f], f < 3 ? Vector3(f, -f, 1.0) : Vector3::Zero());
    }
    // Rows are writable by index.
    auto row = m.jointValueSeq().frame(4);
    EXPECT_EQ(row.size(), 3);
    row[2] = 7.5;
    EXPECT_EQ(m.jointValueSeq().at(4, 2), 7.5);
}

TEST(BodyMotionTest, ShrinkingKeepsTheRelativeZmpSequenceAtLeastAsLong)
{
    BodyMotion m;
    m.setDimension(6, 1, 1);
    fill(m);
    m.setDimension(2, 1, 1);
    EXPECT_EQ(m.numFrames(), 2);
    EXPECT_GE(m.relativeZmpSeq()->numFrames(), 2);
    EXPECT_EQ(m.jointValueSeq().at(1, 0), 101.0);
    EXPECT_EQ((*m.relativeZmpSeq())[1], Vector3(1.0, -1.0, 1.0));
    m.setDimension(0, 0, 0);
    EXPECT_EQ(m.numFrames(), 0);
    EXPECT_EQ(m.numJoints(), 0);
}

TEST(BodyMotionTest, SetDimensionWithoutClearingRepeatsTheLastFrame)
{
    BodyMotion m;
    m.setDimension(2, 2, 1);
    fill(m);
    m.setDimension(4, 2, 1, false);
    for (int f = 2; f < 4; ++f) {
        EXPECT_EQ(m.jointValueSeq().at(f, 0), 101.0);
        EXPECT_EQ(m.jointValueSeq().at(f, 1), 102.0);
        EXPECT_EQ(m.linkPositionSeq().at(f, 0).translation(), Vector3(1.0, 0.0, 1.0));
        EXPECT_EQ((*m.relativeZmpSeq())[f], Vector3(1.0, -1.0, 1.0));
    }
}

// Copies hold sequences of their own: editing one never edits the other, the relative ZMP
// included (it is held through a shared pointer).
TEST(BodyMotionTest, ACopyIsACopyAndAMoveLeavesAnEmptyMotion)
{
    BodyMotion original;
    original.setDimension(3, 2, 1);
    fill(original);
    const Vector3 zmp1 = (*original.relativeZmpSeq())[1];

    BodyMotion copy(original);
    BodyMotion assigned;
    assigned = original;
    for (BodyMotion* m : {&copy, &assigned}) {
        EXPECT_NE(m->relativeZmpSeq().get(), original.relativeZmpSeq().get());
        (*m->relativeZmpSeq())[1] = Vector3(9.0, 9.0, 9.0);
        m->jointValueSeq().at(1, 0) = -1.0;
        m->relativeZmpSeq()->setNumFrames(10);
    }
    EXPECT_EQ((*original.relativeZmpSeq())[1], zmp1);
    EXPECT_EQ(original.relativeZmpSeq()->numFrames(), 3);
    EXPECT_EQ(original.jointValueSeq().at(1, 0), 101.0);

    BodyMotion moved(std::move(copy));
    EXPECT_EQ(moved.numFrames(), 3);
    EXPECT_EQ((*moved.relativeZmpSeq())[1], Vector3(9.0, 9.0, 9.0));
    EXPECT_EQ(copy.numFrames(), 0);                     // NOLINT: the moved-from state is defined
    ASSERT_TRUE(copy.relativeZmpSeq());
    EXPECT_NE(copy.relativeZmpSeq().get(), moved.relativeZmpSeq().get());
    assigned = std::move(moved);
    EXPECT_EQ(assigned.numFrames(), 3);
    EXPECT_EQ(moved.numFrames(), 0);                    // NOLINT
    EXPECT_EQ(moved.relativeZmpSeq()->numFrames(), 0);
}

}  // namespace
}  // namespace vlm
