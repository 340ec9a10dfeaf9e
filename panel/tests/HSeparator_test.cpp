#include "panel/HSeparator.h"
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>
#include "tests/support/QtTestEnvironment.h"

namespace {

TEST(HSeparator, IsASunkenHorizontalLineWithoutParent)
{
    vlm::HSeparator line;
    EXPECT_EQ(line.parentWidget(), nullptr);
    EXPECT_EQ(line.frameShape(), QFrame::HLine);
    EXPECT_EQ(line.frameShadow(), QFrame::Sunken);
    EXPECT_EQ(line.frameStyle(), 52);
}

TEST(HSeparatorBox, CentresTheWidgetBetweenTwoLinesSharingTheWidth)
{
    QWidget owner;
    auto* label = new QLabel("Balancer");
    auto* box = new vlm::HSeparatorBox(label);
    ASSERT_EQ(box->count(), 3);
    EXPECT_NE(dynamic_cast<vlm::HSeparator*>(box->itemAt(0)->widget()), nullptr);
    EXPECT_EQ(box->itemAt(1)->widget(), label);
    EXPECT_NE(dynamic_cast<vlm::HSeparator*>(box->itemAt(2)->widget()), nullptr);
    EXPECT_EQ(box->stretch(0), 1);
    EXPECT_EQ(box->stretch(1), 0);
    EXPECT_EQ(box->stretch(2), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(box->itemAt(i)->alignment(), Qt::Alignment());

    // No spacing or margins of its own: the same as a plain row's.
    QHBoxLayout plain;
    EXPECT_EQ(box->spacing(), plain.spacing());
    EXPECT_EQ(box->contentsMargins(), plain.contentsMargins());

    // Installed on a widget, the lines take equal shares of the width left by the label.
    owner.setLayout(box);
    owner.resize(400, 40);
    box->activate();
    const int left = box->itemAt(0)->geometry().width();
    const int right = box->itemAt(2)->geometry().width();
    EXPECT_GT(left, 0);
    EXPECT_LE(std::abs(left - right), 1); // one pixel may go to either side when the rest is odd
    EXPECT_EQ(label->parentWidget(), &owner);
}

}  // namespace
