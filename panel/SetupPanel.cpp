#include "panel/SetupPanel.h"
#include <QLabel>
#include <QVariant>
#include "balancer/WaistBalancer.h"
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

// Tool tip (none when empty), decimals, range, step and value, in that order.
void setUpDoubleSpin(QDoubleSpinBox& spin, const QString& toolTip, int decimals, double min,
                     double max, double step, double value)
{
    if (!toolTip.isEmpty()) spin.setToolTip(toolTip);
    spin.setDecimals(decimals);
    spin.setRange(min, max);
    spin.setSingleStep(step);
    spin.setValue(value);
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
                    QWidget::tr("Initial time margin before applying the balancer"),
                    1, 0.0, 1.0, 0.1, 0.0);
    hbox->addWidget(&startingMarginSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addSpacing(8);
    hbox->addWidget(new QLabel(QWidget::tr("Iteration")), 0);
    numIterationsSpin.setAlignment(Qt::AlignCenter);
    numIterationsSpin.setRange(0, 99);
    numIterationsSpin.setValue(2);
    hbox->addWidget(&numIterationsSpin, 0);
    hbox->addSpacing(8);
    plainInitialCheck.setText(QWidget::tr("Plain-initial"));
    plainInitialCheck.setToolTip(
        QWidget::tr("Initial balanced trajectory only depends on the desired ZMP"));
    hbox->addWidget(&plainInitialCheck, 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    hbox->addWidget(new QLabel(QWidget::tr("Boundary")), 0);
    boundaryConditionCombo.setToolTip(QWidget::tr("Boundary condition type"));
    for (int type = 0; type < 2; ++type) {
        boundaryConditionCombo.addItem(
            QString::fromUtf8(WaistBalancer::boundaryConditionTypeName(type)), QVariant());
    }
    boundaryConditionCombo.setCurrentIndex(0);
    hbox->addWidget(&boundaryConditionCombo, 0);
    boundarySmootherCombo.setToolTip(QWidget::tr("Boundary smoother trajectory type"));
    for (int type = 0; type < 3; ++type) {
        boundarySmootherCombo.addItem(
            QString::fromUtf8(WaistBalancer::boundarySmootherTypeName(type)), QVariant());
    }
    boundarySmootherCombo.setCurrentIndex(2);
    hbox->addWidget(&boundarySmootherCombo, 0);
    setUpDoubleSpin(boundarySmootherTimeSpin, QWidget::tr("Time length of smooth connection"),
                    1, 0.0, 9.9, 0.1, 0.5);
    hbox->addWidget(&boundarySmootherTimeSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    boundaryCmAdjustmentCheck.setText(QWidget::tr("Boundary CM adjustment"));
    boundaryCmAdjustmentCheck.setToolTip(
        QWidget::tr("Adjust the original CM trajectories around the boundaries"));
    hbox->addWidget(&boundaryCmAdjustmentCheck, 0);
    setUpDoubleSpin(boundaryCmAdjustmentTransitionTimeSpin,
                    QWidget::tr("Transition time of the adjustment"), 1, 0.1, 9.9, 0.1, 1.0);
    hbox->addWidget(&boundaryCmAdjustmentTransitionTimeSpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[s]")), 0);
    hbox->addStretch(0);

    hbox = newRow(vbox);
    hbox->addWidget(new QLabel(QWidget::tr("Gravity")), 0);
    setUpDoubleSpin(gravitySpin, QString(), 2, 0.01, 99.99, 0.01, 9.8);
    hbox->addWidget(&gravitySpin, 0);
    hbox->addWidget(new QLabel(QWidget::tr("[m/s^2]")), 0);
    hbox->addSpacing(8);
    hbox->addWidget(new QLabel(QWidget::tr("Dynamics time ratio")), 0);
    setUpDoubleSpin(dynamicsTimeRatioSpin, QString(), 2, 0.01, 9.99, 0.01, 1.0);
    hbox->addWidget(&dynamicsTimeRatioSpin, 0);
    hbox->addStretch(0);

    setLayout(vbox);
}

// The members go first, in reverse order, each leaving the panel's children; the QWidget
// base then deletes the labels, separators and layouts.
SetupPanel::~SetupPanel() = default;

}  // namespace vlm
