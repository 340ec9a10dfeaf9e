#include "apps/velmora-studio/GenerationControls.h"
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace vlm::studio {

namespace {

QDoubleSpinBox* newSpin(double min, double max, int decimals, double step, const QString& suffix)
{
    auto* spin = new QDoubleSpinBox;
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setSingleStep(step);
    spin->setSuffix(suffix);
    spin->setKeyboardTracking(false);  // a typed value counts once it is complete
    return spin;
}

QDoubleSpinBox* newSpin(const SettingSpec& s, const QString& suffix)
{
    return newSpin(s.min, s.max, s.decimals, s.step, suffix);
}

}  // namespace

GenerationControls::GenerationControls(QWidget* parent) : QGroupBox(tr("Motion generation"), parent)
{
    auto* grid = new QGridLayout(this);
    const QString seconds = tr(" s");
    timeBarRangeOnlyCheck_ = new QCheckBox(tr("Time bar range only"));
    timeBarRangeOnlyCheck_->setObjectName(QStringLiteral("timeBarRangeOnlyCheck"));
    timeBarRangeOnlyCheck_->setToolTip(
        tr("Generate only the time bar's range instead of the whole motion"));
    // The range is checked against the motion, not a fixed range of its own.
    minTimeSpin_ = newSpin(0.0, 10000.0, 2, 0.1, seconds);
    minTimeSpin_->setObjectName(QStringLiteral("minTimeSpin"));
    minTimeSpin_->setToolTip(tr("Start of the time bar's range"));
    maxTimeSpin_ = newSpin(0.0, 10000.0, 2, 0.1, seconds);
    maxTimeSpin_->setObjectName(QStringLiteral("maxTimeSpin"));
    maxTimeSpin_->setToolTip(tr("End of the time bar's range"));
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(tr("from")));
    rangeRow->addWidget(minTimeSpin_);
    rangeRow->addWidget(new QLabel(tr("to")));
    rangeRow->addWidget(maxTimeSpin_);
    rangeRow->addStretch(1);

    se3Check_ = new QCheckBox(tr("SE3"));
    se3Check_->setObjectName(QStringLiteral("se3Check"));
    se3Check_->setToolTip(tr("Write the poses of all links, not only the root link's"));

    preInitialSpin_ = newSpin(generation::preInitialDuration(), seconds);
    preInitialSpin_->setObjectName(QStringLiteral("preInitialSpin"));
    preInitialSpin_->setToolTip(tr("Time standing at the first pose before the motion"));
    postFinalSpin_ = newSpin(generation::postFinalDuration(), seconds);
    postFinalSpin_->setObjectName(QStringLiteral("postFinalSpin"));
    postFinalSpin_->setToolTip(tr("Time standing at the last pose after the motion"));
    frameRateSpin_ = newSpin(generation::frameRate(), tr(" frames/s"));
    frameRateSpin_->setObjectName(QStringLiteral("frameRateSpin"));
    frameRateSpin_->setToolTip(tr("Frame rate of the generated motion"));

    grid->addWidget(timeBarRangeOnlyCheck_, 0, 0, 1, 2);
    grid->addLayout(rangeRow, 1, 0, 1, 2);
    grid->addWidget(se3Check_, 2, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Pre-initial duration")), 3, 0);
    grid->addWidget(preInitialSpin_, 3, 1);
    grid->addWidget(new QLabel(tr("Post-final duration")), 4, 0);
    grid->addWidget(postFinalSpin_, 4, 1);
    grid->addWidget(new QLabel(tr("Frame rate")), 5, 0);
    grid->addWidget(frameRateSpin_, 5, 1);
    grid->setColumnStretch(1, 1);

    showSettings(GenerationSettings());
    auto onChange = [this] {
        updateTimeRangeControls();
        emit changed();
    };
    connect(timeBarRangeOnlyCheck_, &QCheckBox::toggled, this, onChange);
    connect(se3Check_, &QCheckBox::toggled, this, onChange);
    for (QDoubleSpinBox* spin :
         {minTimeSpin_, maxTimeSpin_, preInitialSpin_, postFinalSpin_, frameRateSpin_}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, onChange);
    }
}

GenerationSettings GenerationControls::settings() const
{
    GenerationSettings s;
    s.timeBarRangeOnly = timeBarRangeOnlyCheck_->isChecked();
    s.timeBarMin = minTimeSpin_->value();
    s.timeBarMax = maxTimeSpin_->value();
    s.se3 = se3Check_->isChecked();
    s.preInitialDuration = preInitialSpin_->value();
    s.postFinalDuration = postFinalSpin_->value();
    s.frameRate = frameRateSpin_->value();
    return s;
}

void GenerationControls::showSettings(const GenerationSettings& s)
{
    const QSignalBlocker blockers[] = {
        QSignalBlocker(timeBarRangeOnlyCheck_), QSignalBlocker(minTimeSpin_),
        QSignalBlocker(maxTimeSpin_),           QSignalBlocker(se3Check_),
        QSignalBlocker(preInitialSpin_),        QSignalBlocker(postFinalSpin_),
        QSignalBlocker(frameRateSpin_)};
    timeBarRangeOnlyCheck_->setChecked(s.timeBarRangeOnly);
    minTimeSpin_->setValue(s.timeBarMin);
    maxTimeSpin_->setValue(s.timeBarMax);
    se3Check_->setChecked(s.se3);
    preInitialSpin_->setValue(s.preInitialDuration);
    postFinalSpin_->setValue(s.postFinalDuration);
    frameRateSpin_->setValue(s.frameRate);
    updateTimeRangeControls();
}

bool GenerationControls::setFrameRate(double rate)
{
    if (!checkSetting(generation::frameRate(), rate, nullptr)) return false;
    frameRateSpin_->setValue(rate);
    return true;
}

void GenerationControls::showMotionRange(double begin, double end)
{
    if (timeBarRangeOnlyCheck_->isChecked()) return;
    {
        const QSignalBlocker blockMin(minTimeSpin_), blockMax(maxTimeSpin_);
        minTimeSpin_->setValue(begin);
        maxTimeSpin_->setValue(end);
    }
    emit changed();
}

void GenerationControls::updateTimeRangeControls()
{
    const bool on = timeBarRangeOnlyCheck_->isChecked();
    minTimeSpin_->setEnabled(on);
    maxTimeSpin_->setEnabled(on);
}

}  // namespace vlm::studio
