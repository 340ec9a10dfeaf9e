#pragma once
// The balancer's settings panel. Built into the plug-in library only and not exported from
// it (hidden visibility), so it stays private to the plug-in.
#include <QVBoxLayout>
#include <QWidget>
#include "host/gui/CheckBox.h"
#include "host/gui/ComboBox.h"
#include "host/gui/SpinBox.h"

namespace vlm {

struct BalancerSetting;

// Ten value widgets, one per run parameter of the waist balancer; the balance hook reads
// them at every run. No behaviour of its own. Texts pass through QWidget::tr; the combo
// boxes list the balancer's own, untranslated type names, index = type number.
class SetupPanel : public QWidget {
public:
    // Ranges, decimals, steps and defaults come from the balancer's table
    // (balancer/BalancerSettings.h); the panel adds the labels, tool tips and layout.
    SetupPanel();
    ~SetupPanel() override;

    // The value the panel holds for one of the balancer's settings (a choice: its index, a
    // switch: 0 or 1).
    double value(const BalancerSetting& setting) const;

    // Held by value, constructed in this order without a parent; the layout re-parents them.
    DoubleSpinBox startingMarginSpin;                     // [s]
    SpinBox numIterationsSpin;
    CheckBox plainInitialCheck;                           // checked: plain initial trajectory
    ComboBox boundaryConditionCombo;                      // index = boundary condition type
    ComboBox boundarySmootherCombo;                       // index = boundary smoother type
    DoubleSpinBox boundarySmootherTimeSpin;               // [s]
    CheckBox boundaryCmAdjustmentCheck;
    DoubleSpinBox boundaryCmAdjustmentTransitionTimeSpin; // [s]
    DoubleSpinBox gravitySpin;                            // [m/s²]
    DoubleSpinBox dynamicsTimeRatioSpin;
};

// A new row appended to parentLayout (stretch 0), with spacing 2 and margins 2 all round.
QHBoxLayout* newRow(QVBoxLayout* parentLayout);

}  // namespace vlm
