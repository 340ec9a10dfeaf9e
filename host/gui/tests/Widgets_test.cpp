#include <QWidget>
#include <gtest/gtest.h>
#include "host/gui/CheckBox.h"
#include "host/gui/ComboBox.h"
#include "host/gui/SpinBox.h"
#include "tests/support/QtTestEnvironment.h"

namespace {

// Each host widget is its Qt base with the host's own class name, parent optional.
template <typename Widget, typename QtBase>
void expectThinSubclass(const char* className)
{
    Widget orphan;
    EXPECT_EQ(orphan.parentWidget(), nullptr);
    EXPECT_STREQ(orphan.metaObject()->className(), className);
    EXPECT_NE(qobject_cast<QtBase*>(&orphan), nullptr);

    QWidget parent;
    auto* child = new Widget(&parent); // deleted by the parent
    EXPECT_EQ(child->parentWidget(), &parent);
}

TEST(HostWidgets, AreThinSubclassesOfTheQtWidgets)
{
    expectThinSubclass<vlm::SpinBox, QSpinBox>("vlm::SpinBox");
    expectThinSubclass<vlm::DoubleSpinBox, QDoubleSpinBox>("vlm::DoubleSpinBox");
    expectThinSubclass<vlm::CheckBox, QCheckBox>("vlm::CheckBox");
    expectThinSubclass<vlm::ComboBox, QComboBox>("vlm::ComboBox");
}

TEST(HostWidgets, BehaveAsTheirBases)
{
    vlm::DoubleSpinBox spin;
    spin.setDecimals(2);
    spin.setRange(0.01, 9.99);
    spin.setValue(12.0);
    EXPECT_DOUBLE_EQ(spin.value(), 9.99); // clipped by QDoubleSpinBox

    vlm::ComboBox combo;
    combo.addItem("off");
    combo.addItem("cubic");
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.currentText(), "cubic");
}

}  // namespace
