#include "panel/SetupPanel.h"
#include <cstdlib>
#include <cstring>
#include <QLabel>
#include <QVariant>
#include "balancer/BalancerSettings.h"
#include "panel/HSeparator.h"

namespace vlm {

QHBoxLayout* newRow(QVBoxLayout* parentLayout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    row->setContentsMargins(2, 2, 2, 2);
    parentLayout->addLayout(row, 0);
    return row;
}

namespace {

const BalancerSetting& settingOf(const char* widget)
{
    for (const BalancerSetting& s : balancerSettings()) {
        if (std::strcmp(s.widget, widget) == 0) return s;
    }
    std::abort(); // a value widget missing from the balancer's table: a programming error
}

// Tool tip (none when empty), then decimals, range, step and value from the balancer's table.
void setUpDoubleSpin(QDoubleSpinBox& spin, const QString& toolTip)
{
    const SettingSpec& s = settingOf(spin.objectName().toLatin1().constData()).rule;
    if (!toolTip.isEmpty()) spin.setToolTip(toolTip);
    spin.setDecimals(s.decimals);
    spin.setRange(s.min, s.max);
    spin.setSingleStep(s.step);
    spin.setValue(s.defaultValue);
}

// The items of a choice, index = type number, and its default.
void setUpCombo(QComboBox& combo, const QString& toolTip)
{
    const SettingSpec& s = settingOf(combo.objectName().toLatin1().constData()).rule;
    combo.setToolTip(toolTip);
    for (const char* name : s.choices) combo.addItem(QString::fromUtf8(name), QVariant());
    combo.setCurrentIndex(static_cast<int>(s.defaultValue));
}

}  // namespace

SetupPanel::SetupPanel()
{
    // Each value widget is named after its member, so an application that holds the panel
    // only as a QWidget (through the tool bar) can find and set its values.
    startingMarginSpin.setObjectName(QStringLiteral("startingMarginSpin"));
    numIterationsSpin.setObjectName(QStringLiteral("numIterationsSpin"));
    plainInitialCheck.setObjectName(QStringLiteral("plainInitialCheck"));
    boundaryConditionCombo.setObjectName(QStringLiteral("boundaryConditionCombo"));
    boundarySmootherCombo.setObjectName(QStringLiteral("boundarySmootherCombo"));
    boundarySmootherTimeSpin.setObjectName(QStringLiteral("boundarySmootherTimeSpin"));
    boundaryCmAdjustmentCheck.setObjectName(QStringLiteral("boundaryCmAdjustmentCheck"));
    boundaryCmAdjustmentTransitionTimeSpin.setObjectName(
        QStringLiteral("boundaryCmAdjustmentTransitionTimeSpin"));
    gravitySpin.setObjectName(QStringLiteral("gravitySpin"));
    dynamicsTimeRatioSpin.setObjectName(QStringLiteral("dynamicsTimeRatioSpin"));

    auto* vbox = new QVBoxLayout;
    vbox->addSpacing(4);
    vbox->addLayout(new HSeparatorBox(new QLabel(QWidget::tr("Balancer"))), 0);
    vbox->addSpacing(2);

    QHBoxLayout* hbox = newRow(vbox);
    hbox->addWidget(new QLabel(QWidget::tr("Starting margin")), 0);
    setUpDoubleSpin(startingMarginSpin,
                    QWidget::tr("Initial time margin before applying the balancer"));
    hbox->addWidget(&startingMarginSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addSpacing(8);
    hbox->addWidget(new QLabel(QWidget::tr("Iteration")), 0);
    numIterationsSpin.setAlignment(Qt::AlignCenter);
    {
        const SettingSpec& iterations = settingOf("numIterationsSpin").rule;
        numIterationsSpin.setRange(static_cast<int>(iterations.min), static_cast<int>(iterations.max));
        numIterationsSpin.setValue(static_cast<int>(iterations.defaultValue));
    }
    hbox->addWidget(&numIterationsSpin, 0);
    hbox->addSpacing(8);
    plainInitialCheck.setText(QWidget::tr("Plain-initial"));
    plainInitialCheck.setChecked(settingOf("plainInitialCheck").rule.defaultValue != 0.0);
    plainInitialCheck.setToolTip(
        QWidget::tr("Initial balanced trajectory only depends on the desired ZMP"));
    hbox->addWidget(&plainInitialCheck, 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    hbox->addWidget(new QLabel(QWidget::tr("Boundary")), 0);
    setUpCombo(boundaryConditionCombo, QWidget::tr("Boundary condition type"));
    hbox->addWidget(&boundaryConditionCombo, 0);
    setUpCombo(boundarySmootherCombo, QWidget::tr("Boundary smoother trajectory type"));
    hbox->addWidget(&boundarySmootherCombo, 0);
    setUpDoubleSpin(boundarySmootherTimeSpin, QWidget::tr("Time length of smooth connection"));
    hbox->addWidget(&boundarySmootherTimeSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    boundaryCmAdjustmentCheck.setText(QWidget::tr("Boundary CM adjustment"));
    boundaryCmAdjustmentCheck.setToolTip(
        QWidget::tr("Adjust the original CM trajectories around the boundaries"));
    hbox->addWidget(&boundaryCmAdjustmentCheck, 0);
    boundaryCmAdjustmentCheck.setChecked(settingOf("boundaryCmAdjustmentCheck").rule.defaultValue != 0.0);
    setUpDoubleSpin(boundaryCmAdjustmentTransitionTimeSpin,
                    QWidget::tr("Transition time of the adjustment"));
    hbox->addWidget(&boundaryCmAdjustmentTransitionTimeSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    hbox->addWidget(new QLabel(QWidget::tr("Gravity")), 0);
    setUpDoubleSpin(gravitySpin, QString());
    hbox->addWidget(&gravitySpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[m/s^2]")), 0);
    hbox->addSpacing(8);
    hbox->addWidget(new QLabel(QWidget::tr("Dynamics time ratio")), 0);
    setUpDoubleSpin(dynamicsTimeRatioSpin, QString());
    hbox->addWidget(&dynamicsTimeRatioSpin, 0);
    hbox->addStretch(0);

    setLayout(vbox);
}

double SetupPanel::value(const BalancerSetting& setting) const
{
    const char* w = setting.widget;
    for (const QDoubleSpinBox* spin : {&startingMarginSpin, &boundarySmootherTimeSpin,
                                       &boundaryCmAdjustmentTransitionTimeSpin, &gravitySpin,
                                       &dynamicsTimeRatioSpin}) {
        if (spin->objectName() == QLatin1String(w)) return spin->value();
    }
    if (numIterationsSpin.objectName() == QLatin1String(w)) return numIterationsSpin.value();
    for (const QComboBox* combo : {&boundaryConditionCombo, &boundarySmootherCombo}) {
        if (combo->objectName() == QLatin1String(w)) return combo->currentIndex();
    }
    for (const QAbstractButton* check : {&plainInitialCheck, &boundaryCmAdjustmentCheck}) {
        if (check->objectName() == QLatin1String(w)) return check->isChecked() ? 1.0 : 0.0;
    }
    std::abort(); // a setting without a value widget: a programming error
}

// The members go first, in reverse order, each leaving the panel's children; the QWidget
// base then deletes the labels, separators and layouts.
SetupPanel::~SetupPanel() = default;

}  // namespace vlm
