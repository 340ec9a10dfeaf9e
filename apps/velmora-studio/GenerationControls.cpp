#include "apps/velmora-studio/GenerationControls.h"
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <memory>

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

    grid->addWidget(timeBarRangeOnlyCheck_, 0, 0, 1, 2);
    grid->addLayout(rangeRow, 1, 0, 1, 2);
    grid->addWidget(se3Check_, 2, 0, 1, 2);
    int row = 3;
    for (const GenerationSetting& setting : generationSettings()) {
        const SettingSpec& rule = setting.rule;
        QDoubleSpinBox* spin = newSpin(rule, QLatin1Char(' ') + tr(rule.unit));
        spin->setObjectName(QLatin1String(setting.widget));
        QString help = tr(rule.help);
        if (!help.isEmpty()) help[0] = help[0].toUpper();
        spin->setToolTip(help);
        grid->addWidget(new QLabel(tr(setting.label)), row, 0);
        grid->addWidget(spin, row, 1);
        spins_.push_back(spin);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    showSettings(GenerationSettings());
    auto onChange = [this] {
        updateTimeRangeControls();
        emit changed();
    };
    connect(timeBarRangeOnlyCheck_, &QCheckBox::toggled, this, onChange);
    connect(se3Check_, &QCheckBox::toggled, this, onChange);
    for (QDoubleSpinBox* spin : {minTimeSpin_, maxTimeSpin_}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, onChange);
    }
    for (QDoubleSpinBox* spin : spins_) connect(spin, &QDoubleSpinBox::valueChanged, this, onChange);
}

GenerationSettings GenerationControls::settings() const
{
    GenerationSettings s;
    s.timeBarRangeOnly = timeBarRangeOnlyCheck_->isChecked();
    s.timeBarMin = minTimeSpin_->value();
    s.timeBarMax = maxTimeSpin_->value();
    s.se3 = se3Check_->isChecked();
    for (std::size_t i = 0; i < spins_.size(); ++i) generationSettings()[i].set(s, spins_[i]->value());
    return s;
}

void GenerationControls::showSettings(const GenerationSettings& s)
{
    const QSignalBlocker blockers[] = {QSignalBlocker(timeBarRangeOnlyCheck_), QSignalBlocker(minTimeSpin_),
                                       QSignalBlocker(maxTimeSpin_), QSignalBlocker(se3Check_)};
    std::vector<std::unique_ptr<QSignalBlocker>> spinBlockers;
    for (QDoubleSpinBox* spin : spins_) spinBlockers.push_back(std::make_unique<QSignalBlocker>(spin));
    timeBarRangeOnlyCheck_->setChecked(s.timeBarRangeOnly);
    minTimeSpin_->setValue(s.timeBarMin);
    maxTimeSpin_->setValue(s.timeBarMax);
    se3Check_->setChecked(s.se3);
    for (std::size_t i = 0; i < spins_.size(); ++i) spins_[i]->setValue(generationSettings()[i].get(s));
    updateTimeRangeControls();
}

bool GenerationControls::setFrameRate(double rate)
{
    const std::vector<GenerationSetting>& table = generationSettings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (&table[i].rule != &generation::frameRate()) continue;
        if (!checkSetting(table[i].rule, rate, nullptr)) return false;
        spins_[i]->setValue(rate);
        return true;
    }
    return false;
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
