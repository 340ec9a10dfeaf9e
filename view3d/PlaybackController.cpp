#include "view3d/PlaybackController.h"
#include <algorithm>
#include <cmath>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace vlm::view3d {

PlaybackController::PlaybackController(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto button = [this, layout](QStyle::StandardPixmap icon, const QString& tip, const char* name) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        return b;
    };
    backButton_ = button(QStyle::SP_MediaSeekBackward, tr("One frame back (left arrow)"), "stepBack");
    playButton_ = button(QStyle::SP_MediaPlay, tr("Play or pause (space)"), "play");
    playButton_->setCheckable(true);
    forwardButton_ = button(QStyle::SP_MediaSeekForward, tr("One frame on (right arrow)"), "stepForward");
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("timeSlider"));
    slider_->setRange(0, 0);
    layout->addWidget(slider_, 1);
    timeLabel_ = new QLabel(this);
    timeLabel_->setObjectName(QStringLiteral("timeLabel"));
    timeLabel_->setMinimumWidth(timeLabel_->fontMetrics().horizontalAdvance(QStringLiteral("00.00 / 00.00 s")));
    layout->addWidget(timeLabel_);
    speedBox_ = new QDoubleSpinBox(this);
    speedBox_->setObjectName(QStringLiteral("speed"));
    speedBox_->setRange(kMinSpeed, kMaxSpeed);
    speedBox_->setSingleStep(0.1);
    speedBox_->setDecimals(1);
    speedBox_->setValue(1.0);
    speedBox_->setSuffix(tr("×"));
    speedBox_->setToolTip(tr("Playback speed"));
    layout->addWidget(speedBox_);
    loopBox_ = new QCheckBox(tr("Loop"), this);
    loopBox_->setObjectName(QStringLiteral("loop"));
    layout->addWidget(loopBox_);

    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setInterval(10); // [ms] as often as a frame may change; the view draws at its own pace

    connect(timer_, &QTimer::timeout, this, &PlaybackController::advance);
    connect(playButton_, &QToolButton::toggled, this, [this](bool on) { on ? play() : pause(); });
    connect(backButton_, &QToolButton::clicked, this, &PlaybackController::stepBackward);
    connect(forwardButton_, &QToolButton::clicked, this, &PlaybackController::stepForward);
    connect(slider_, &QSlider::valueChanged, this, [this](int f) {
        if (!updatingSlider_) setTime(f / frameRate_);
    });
    showTime();
}

void PlaybackController::setRange(double duration, double frameRate)
{
    duration_ = std::isfinite(duration) && duration > 0.0 ? duration : 0.0;
    frameRate_ = std::isfinite(frameRate) && frameRate > 0.0 ? frameRate : 100.0;
    updatingSlider_ = true;
    slider_->setRange(0, static_cast<int>(std::lround(duration_ * frameRate_)));
    updatingSlider_ = false;
    setTime(time_);
    showTime();
}

int PlaybackController::frame() const { return static_cast<int>(std::lround(time_ * frameRate_)); }
bool PlaybackController::isPlaying() const { return timer_->isActive(); }
double PlaybackController::speed() const { return speedBox_->value(); }
bool PlaybackController::loops() const { return loopBox_->isChecked(); }
void PlaybackController::setSpeed(double speed) { speedBox_->setValue(std::clamp(speed, kMinSpeed, kMaxSpeed)); }
void PlaybackController::setLoop(bool on) { loopBox_->setChecked(on); }

void PlaybackController::setTime(double seconds)
{
    const double t = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration_);
    const bool changed = t != time_;
    time_ = t;
    showTime();
    if (changed) emit timeChanged(time_);
}

void PlaybackController::play()
{
    if (duration_ <= 0.0) {
        playButton_->setChecked(false);
        return;
    }
    if (time_ >= duration_ && !loops()) setTime(0.0); // from the start again
    clock_.start();
    timer_->start();
    playButton_->setChecked(true);
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
}

void PlaybackController::pause()
{
    timer_->stop();
    playButton_->setChecked(false);
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
}

void PlaybackController::togglePlay() { isPlaying() ? pause() : play(); }

void PlaybackController::stepForward()
{
    pause();
    setTime((frame() + 1) / frameRate_);
}

void PlaybackController::stepBackward()
{
    pause();
    setTime((frame() - 1) / frameRate_);
}

void PlaybackController::advance()
{
    // Motion time runs at `speed` times the wall clock, whatever the timer's jitter.
    const double dt = 1e-9 * static_cast<double>(clock_.nsecsElapsed()) * speed();
    clock_.start();
    double t = time_ + dt;
    if (t >= duration_) {
        if (loops() && duration_ > 0.0) {
            t = std::fmod(t, duration_);
        } else {
            setTime(duration_);
            pause();
            return;
        }
    }
    setTime(t);
}

void PlaybackController::showTime()
{
    updatingSlider_ = true;
    slider_->setValue(frame());
    updatingSlider_ = false;
    timeLabel_->setText(tr("%1 / %2 s").arg(time_, 0, 'f', 2).arg(duration_, 0, 'f', 2));
}

void PlaybackController::installKeys(QWidget* scope)
{
    const std::pair<QKeySequence, void (PlaybackController::*)()> keys[] = {
        {QKeySequence(Qt::Key_Space), &PlaybackController::togglePlay},
        {QKeySequence(Qt::Key_Right), &PlaybackController::stepForward},
        {QKeySequence(Qt::Key_Left), &PlaybackController::stepBackward},
    };
    for (const auto& [key, slot] : keys) {
        auto* shortcut = new QShortcut(key, scope);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
    }
    auto* home = new QShortcut(QKeySequence(Qt::Key_Home), scope);
    home->setContext(Qt::WidgetWithChildrenShortcut);
    connect(home, &QShortcut::activated, this, [this] { pause(); setTime(0.0); });
    auto* end = new QShortcut(QKeySequence(Qt::Key_End), scope);
    end->setContext(Qt::WidgetWithChildrenShortcut);
    connect(end, &QShortcut::activated, this, [this] { pause(); setTime(duration_); });
}

}  // namespace vlm::view3d
