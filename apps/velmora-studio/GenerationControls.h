#pragma once
// The motion generation tool bar's and the time bar's own controls, as the window shows them:
// time bar range only and the time bar's range, SE3, pre-initial and post-final durations,
// frame rate. The numbers' controls, ranges, decimals and defaults are the host's table
// (host/GenerationSettings.h: generationSettings()).
#include <vector>
#include <QGroupBox>
#include "host/GenerationSettings.h"

class QCheckBox;
class QDoubleSpinBox;

namespace vlm::studio {

class GenerationControls : public QGroupBox {
    Q_OBJECT
public:
    explicit GenerationControls(QWidget* parent = nullptr);

    // The settings as the controls show them.
    GenerationSettings settings() const;
    // Shows `s`; the controls may round or clip what they cannot hold. Emits nothing.
    void showSettings(const GenerationSettings& s);
    // Sets the frame rate control [frames/s]; false, nothing changed, unless the frame rate
    // setting accepts the rate.
    bool setFrameRate(double rate);
    // Shows a motion's own span [s] as the time range, unless the user limits the range
    // ("time bar range only" checked). Emits changed().
    void showMotionRange(double begin, double end);

signals:
    // A control was changed by the user (or through setFrameRate).
    void changed();

private:
    void updateTimeRangeControls();

    QCheckBox* timeBarRangeOnlyCheck_ = nullptr;
    QDoubleSpinBox* minTimeSpin_ = nullptr;     // [s]
    QDoubleSpinBox* maxTimeSpin_ = nullptr;     // [s]
    QCheckBox* se3Check_ = nullptr;
    std::vector<QDoubleSpinBox*> spins_;        // one per entry of generationSettings()
};

}  // namespace vlm::studio
