#include "panel/SetupPanel.h"
#include <memory>
#include <QLabel>
#include <QLayoutItem>
#include <QPointer>
#include <QTranslator>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/QtTestEnvironment.h"
#include "panel/HSeparator.h"

using vlm::SetupPanel;
using vlm::WaistBalancer;

namespace {

// Spin box values are stored as given after rounding to the shown decimals, so a value set
// to 9.8 reads back as exactly the double nearest 9.8: exact comparison is right.

TEST(SetupPanel, FreshPanelHoldsTheDefaultsInMemberOrder)
{
    SetupPanel panel;
    EXPECT_EQ(panel.startingMarginSpin.value(), 0.0);
    EXPECT_EQ(panel.numIterationsSpin.value(), 2);
    EXPECT_FALSE(panel.plainInitialCheck.isChecked());
    EXPECT_EQ(panel.boundaryConditionCombo.currentIndex(), 0);
    EXPECT_EQ(panel.boundarySmootherCombo.currentIndex(), 2);
    EXPECT_EQ(panel.boundarySmootherTimeSpin.value(), 0.5);
    EXPECT_FALSE(panel.boundaryCmAdjustmentCheck.isChecked());
    EXPECT_EQ(panel.boundaryCmAdjustmentTransitionTimeSpin.value(), 1.0);
    EXPECT_EQ(panel.gravitySpin.value(), 9.8);
    EXPECT_EQ(panel.dynamicsTimeRatioSpin.value(), 1.0);
    EXPECT_EQ(panel.parentWidget(), nullptr);
}

// The panel's double spin boxes and their settings.
struct DoubleSpinCase {
    const char* label;
    vlm::DoubleSpinBox SetupPanel::*spin;
    const char* toolTip; // empty for none
    int decimals;
    double minimum, maximum, step;
};

const DoubleSpinCase doubleSpins[] = {
    {"startingMargin", &SetupPanel::startingMarginSpin,
     "Initial time margin before applying the balancer", 1, 0.0, 1.0, 0.1},
    {"boundarySmootherTime", &SetupPanel::boundarySmootherTimeSpin,
     "Time length of smooth connection", 1, 0.0, 9.9, 0.1},
    {"transitionTime", &SetupPanel::boundaryCmAdjustmentTransitionTimeSpin,
     "Transition time of the adjustment", 1, 0.1, 9.9, 0.1},
    {"gravity", &SetupPanel::gravitySpin, "", 2, 0.01, 99.99, 0.01},
    {"dynamicsTimeRatio", &SetupPanel::dynamicsTimeRatioSpin, "", 2, 0.01, 9.99, 0.01},
};

class SetupPanelDoubleSpinTest : public ::testing::TestWithParam<DoubleSpinCase> {};

TEST_P(SetupPanelDoubleSpinTest, DecimalsRangeStepAndToolTip)
{
    const DoubleSpinCase& c = GetParam();
    SetupPanel panel;
    QDoubleSpinBox& spin = panel.*c.spin;
    EXPECT_EQ(spin.decimals(), c.decimals);
    EXPECT_EQ(spin.minimum(), c.minimum);
    EXPECT_EQ(spin.maximum(), c.maximum);
    EXPECT_EQ(spin.singleStep(), c.step);
    EXPECT_EQ(spin.toolTip().toStdString(), c.toolTip);
}

TEST_P(SetupPanelDoubleSpinTest, ValuesBeyondTheRangeAreClipped)
{
    const DoubleSpinCase& c = GetParam();
    SetupPanel panel;
    QDoubleSpinBox& spin = panel.*c.spin;
    spin.setValue(c.maximum + 1.0);
    EXPECT_EQ(spin.value(), c.maximum);
    spin.setValue(c.minimum - 1.0);
    EXPECT_EQ(spin.value(), c.minimum);
}

TEST_P(SetupPanelDoubleSpinTest, TypedValuesBeyondTheRangeNeverReachTheReader)
{
    const DoubleSpinCase& c = GetParam();
    SetupPanel panel;
    QDoubleSpinBox& spin = panel.*c.spin;
    spin.selectAll();
    QTest::keyClicks(&spin, "123");
    QTest::keyClick(&spin, Qt::Key_Enter);
    EXPECT_GE(spin.value(), c.minimum);
    EXPECT_LE(spin.value(), c.maximum);
}

TEST_P(SetupPanelDoubleSpinTest, StepsByTheDecimalStep)
{
    const DoubleSpinCase& c = GetParam();
    SetupPanel panel;
    QDoubleSpinBox& spin = panel.*c.spin;
    spin.setValue(c.minimum);
    spin.stepUp();
    // The spin box rounds to its decimals, so minimum + step is exact at that precision;
    // half a unit of the last decimal bounds any binary representation error.
    EXPECT_NEAR(spin.value(), c.minimum + c.step, 0.5 * c.step);
    EXPECT_GT(spin.value(), c.minimum);
}

INSTANTIATE_TEST_SUITE_P(Members, SetupPanelDoubleSpinTest, ::testing::ValuesIn(doubleSpins),
                         [](const ::testing::TestParamInfo<DoubleSpinCase>& param) {
                             return std::string(param.param.label);
                         });

TEST(SetupPanel, IterationSpinIsCentredStepsByOneAndReachesZero)
{
    SetupPanel panel;
    QSpinBox& spin = panel.numIterationsSpin;
    EXPECT_EQ(spin.alignment(), Qt::AlignCenter);
    EXPECT_EQ(static_cast<int>(spin.alignment()), 132);
    EXPECT_EQ(spin.minimum(), 0);
    EXPECT_EQ(spin.maximum(), 99);
    EXPECT_EQ(spin.singleStep(), 1);
    spin.setValue(0);
    EXPECT_EQ(spin.value(), 0);
    spin.setValue(150);
    EXPECT_EQ(spin.value(), 99);
    spin.setValue(-3);
    EXPECT_EQ(spin.value(), 0);
}

TEST(SetupPanel, ZeroIsAllowedWhereTheBalancerAcceptsIt)
{
    SetupPanel panel;
    panel.startingMarginSpin.setValue(0.0);
    panel.boundarySmootherTimeSpin.setValue(0.0);
    EXPECT_EQ(panel.startingMarginSpin.value(), 0.0);
    EXPECT_EQ(panel.boundarySmootherTimeSpin.value(), 0.0);
    panel.boundaryCmAdjustmentTransitionTimeSpin.setValue(0.0);
    panel.gravitySpin.setValue(0.0);
    panel.dynamicsTimeRatioSpin.setValue(0.0);
    EXPECT_EQ(panel.boundaryCmAdjustmentTransitionTimeSpin.value(), 0.1);
    EXPECT_EQ(panel.gravitySpin.value(), 0.01);
    EXPECT_EQ(panel.dynamicsTimeRatioSpin.value(), 0.01);
}

TEST(SetupPanel, ComboItemsAreTheBalancersTypeNamesInTypeOrderWithoutData)
{
    SetupPanel panel;
    const QComboBox& condition = panel.boundaryConditionCombo;
    ASSERT_EQ(condition.count(), 2);
    EXPECT_EQ(condition.itemText(0), "position");
    EXPECT_EQ(condition.itemText(1), "zero-velocity");
    const QComboBox& smoother = panel.boundarySmootherCombo;
    ASSERT_EQ(smoother.count(), 3);
    EXPECT_EQ(smoother.itemText(0), "off");
    EXPECT_EQ(smoother.itemText(1), "cubic");
    EXPECT_EQ(smoother.itemText(2), "quintic");
    for (int i = 0; i < condition.count(); ++i) {
        EXPECT_EQ(condition.itemText(i), WaistBalancer::boundaryConditionTypeName(i));
        EXPECT_FALSE(condition.itemData(i).isValid());
    }
    for (int i = 0; i < smoother.count(); ++i) {
        EXPECT_EQ(smoother.itemText(i), WaistBalancer::boundarySmootherTypeName(i));
        EXPECT_FALSE(smoother.itemData(i).isValid());
    }
    EXPECT_EQ(condition.toolTip(), "Boundary condition type");
    EXPECT_EQ(smoother.toolTip(), "Boundary smoother trajectory type");
}

TEST(SetupPanel, CheckBoxTextsAndToolTips)
{
    SetupPanel panel;
    EXPECT_EQ(panel.plainInitialCheck.text(), "Plain-initial");
    EXPECT_EQ(panel.plainInitialCheck.toolTip(),
              "Initial balanced trajectory only depends on the desired ZMP");
    EXPECT_EQ(panel.boundaryCmAdjustmentCheck.text(), "Boundary CM adjustment");
    EXPECT_EQ(panel.boundaryCmAdjustmentCheck.toolTip(),
              "Adjust the original CM trajectories around the boundaries");
    EXPECT_TRUE(panel.numIterationsSpin.toolTip().isEmpty());
}

// What a layout item is, in a word, for comparing a row with its expected content.
std::string describe(QLayoutItem* item)
{
    if (QSpacerItem* spacer = item->spacerItem()) {
        // addSpacing gives a fixed spacer; addStretch an expanding one of no size.
        if (spacer->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding) return "stretch";
        const QSize size = spacer->sizeHint();
        return "spacing " + std::to_string(std::max(size.width(), size.height()));
    }
    if (QWidget* w = item->widget()) {
        if (auto* label = qobject_cast<QLabel*>(w)) return "label " + label->text().toStdString();
        return w->objectName().isEmpty() ? "widget" : w->objectName().toStdString();
    }
    return "layout";
}

std::vector<std::string> describeRow(QLayout* layout)
{
    std::vector<std::string> items;
    for (int i = 0; i < layout->count(); ++i) items.push_back(describe(layout->itemAt(i)));
    return items;
}

TEST(SetupPanel, LayoutRowsHoldTheirItemsInOrder)
{
    SetupPanel panel;
    // Name the members, so the rows can be read as text.
    panel.startingMarginSpin.setObjectName("startingMarginSpin");
    panel.numIterationsSpin.setObjectName("numIterationsSpin");
    panel.plainInitialCheck.setObjectName("plainInitialCheck");
    panel.boundaryConditionCombo.setObjectName("boundaryConditionCombo");
    panel.boundarySmootherCombo.setObjectName("boundarySmootherCombo");
    panel.boundarySmootherTimeSpin.setObjectName("boundarySmootherTimeSpin");
    panel.boundaryCmAdjustmentCheck.setObjectName("boundaryCmAdjustmentCheck");
    panel.boundaryCmAdjustmentTransitionTimeSpin.setObjectName("transitionTimeSpin");
    panel.gravitySpin.setObjectName("gravitySpin");
    panel.dynamicsTimeRatioSpin.setObjectName("dynamicsTimeRatioSpin");

    auto* vbox = qobject_cast<QVBoxLayout*>(panel.layout());
    ASSERT_NE(vbox, nullptr);
    ASSERT_EQ(vbox->count(), 7); // spacing, title, spacing, four rows; no stretch at the end
    EXPECT_EQ(describe(vbox->itemAt(0)), "spacing 4");
    EXPECT_EQ(describe(vbox->itemAt(2)), "spacing 2");

    auto* title = dynamic_cast<vlm::HSeparatorBox*>(vbox->itemAt(1)->layout());
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(title->count(), 3);
    EXPECT_EQ(describe(title->itemAt(1)), "label Balancer");

    const std::vector<std::vector<std::string>> rows = {
        {"label Starting margin", "startingMarginSpin", "label [s]", "spacing 8", "label Iteration",
         "numIterationsSpin", "spacing 8", "plainInitialCheck", "stretch"},
        {"label Boundary", "boundaryConditionCombo", "boundarySmootherCombo",
         "boundarySmootherTimeSpin", "label [s]", "stretch"},
        {"boundaryCmAdjustmentCheck", "transitionTimeSpin", "label [s]", "stretch"},
        {"label Gravity", "gravitySpin", "label [m/s^2]", "spacing 8", "label Dynamics time ratio",
         "dynamicsTimeRatioSpin", "stretch"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int index = static_cast<int>(r) + 3;
        auto* row = qobject_cast<QHBoxLayout*>(vbox->itemAt(index)->layout());
        ASSERT_NE(row, nullptr) << "row " << r + 1;
        EXPECT_EQ(describeRow(row), rows[r]) << "row " << r + 1;
        EXPECT_EQ(row->spacing(), 2);
        EXPECT_EQ(row->contentsMargins(), QMargins(2, 2, 2, 2));
        EXPECT_EQ(vbox->stretch(index), 0);
        for (int i = 0; i < row->count(); ++i) {
            EXPECT_EQ(row->stretch(i), 0) << "row " << r + 1 << " item " << i;
            EXPECT_EQ(row->itemAt(i)->alignment(), Qt::Alignment()) << "row " << r + 1;
        }
    }
}

TEST(SetupPanel, EveryWidgetBelongsToThePanel)
{
    QPointer<QLabel> title;
    {
        SetupPanel panel;
        const QList<QWidget*> members = {&panel.startingMarginSpin,
                                         &panel.numIterationsSpin,
                                         &panel.plainInitialCheck,
                                         &panel.boundaryConditionCombo,
                                         &panel.boundarySmootherCombo,
                                         &panel.boundarySmootherTimeSpin,
                                         &panel.boundaryCmAdjustmentCheck,
                                         &panel.boundaryCmAdjustmentTransitionTimeSpin,
                                         &panel.gravitySpin,
                                         &panel.dynamicsTimeRatioSpin};
        for (QWidget* w : members) EXPECT_EQ(w->parentWidget(), &panel);
        const QList<QLabel*> labels = panel.findChildren<QLabel*>();
        EXPECT_EQ(labels.size(), 10); // title and nine labels in the rows
        for (QLabel* l : labels) EXPECT_EQ(l->parentWidget(), &panel);
        title = labels.front();
        ASSERT_FALSE(title.isNull());
    }
    EXPECT_TRUE(title.isNull()); // the panel deleted its labels
}

// An application holds the panel only as the QWidget the tool bar gives; it finds the value
// widgets by the names of their members.
TEST(SetupPanel, ValueWidgetsAreFoundByTheirMemberNames)
{
    SetupPanel panel;
    const QWidget& base = panel;
    const std::pair<const char*, QWidget*> members[] = {
        {"startingMarginSpin", &panel.startingMarginSpin},
        {"numIterationsSpin", &panel.numIterationsSpin},
        {"plainInitialCheck", &panel.plainInitialCheck},
        {"boundaryConditionCombo", &panel.boundaryConditionCombo},
        {"boundarySmootherCombo", &panel.boundarySmootherCombo},
        {"boundarySmootherTimeSpin", &panel.boundarySmootherTimeSpin},
        {"boundaryCmAdjustmentCheck", &panel.boundaryCmAdjustmentCheck},
        {"boundaryCmAdjustmentTransitionTimeSpin", &panel.boundaryCmAdjustmentTransitionTimeSpin},
        {"gravitySpin", &panel.gravitySpin},
        {"dynamicsTimeRatioSpin", &panel.dynamicsTimeRatioSpin}};
    for (const auto& [name, widget] : members) {
        EXPECT_EQ(base.findChild<QWidget*>(QString::fromLatin1(name)), widget) << name;
    }
}

TEST(SetupPanel, DeletingThePanelThroughItsBaseIsClean)
{
    QWidget* panel = new SetupPanel;
    QPointer<QWidget> member = &static_cast<SetupPanel*>(panel)->gravitySpin;
    delete panel; // the virtual destructor takes the members and children along
    EXPECT_TRUE(member.isNull());
}

// Marks every text of the QWidget context, so translated texts can be told apart.
class MarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int) const override
    {
        if (QByteArray(context) == "QWidget" && !disambiguation) {
            return QStringLiteral("~") + QString::fromUtf8(sourceText);
        }
        return QString();
    }
};

TEST(SetupPanel, TextsAreTranslatedInTheQWidgetContextButTypeNamesAreNot)
{
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    auto panel = std::make_unique<SetupPanel>();
    QCoreApplication::removeTranslator(&translator);

    for (QLabel* label : panel->findChildren<QLabel*>()) {
        EXPECT_TRUE(label->text().startsWith('~')) << label->text().toStdString();
    }
    EXPECT_EQ(panel->plainInitialCheck.text(), "~Plain-initial");
    EXPECT_EQ(panel->boundaryCmAdjustmentCheck.text(), "~Boundary CM adjustment");
    EXPECT_EQ(panel->startingMarginSpin.toolTip(),
              "~Initial time margin before applying the balancer");
    EXPECT_EQ(panel->boundaryConditionCombo.toolTip(), "~Boundary condition type");
    EXPECT_EQ(panel->boundaryConditionCombo.itemText(1), "zero-velocity");
    EXPECT_EQ(panel->boundarySmootherCombo.itemText(2), "quintic");
    EXPECT_TRUE(panel->gravitySpin.toolTip().isEmpty()); // no tool tip, none to translate
}

TEST(NewRow, AppendsARowWithSpacingAndMarginsOfTwo)
{
    QWidget owner;
    auto* vbox = new QVBoxLayout(&owner);
    vbox->addSpacing(5);
    QHBoxLayout* row = vlm::newRow(vbox);
    ASSERT_EQ(vbox->count(), 2);
    EXPECT_EQ(vbox->itemAt(1)->layout(), row);
    EXPECT_EQ(vbox->stretch(1), 0);
    EXPECT_EQ(row->spacing(), 2);
    EXPECT_EQ(row->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_EQ(row->count(), 0);
}

}  // namespace
