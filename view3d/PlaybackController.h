#pragma once
// Playback of a motion: play/pause, speed (0.1× to 2×), loop, frame steps and a time slider.
// It owns the current time and emits timeChanged whenever it changes, by playing, stepping,
// dragging the slider or a call of setTime. Keys (see installKeys): space plays or pauses,
// left and right step one frame, home and end go to either end.
#include <QElapsedTimer>
#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace vlm::view3d {

class PlaybackController : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 2.0;

    explicit PlaybackController(QWidget* parent = nullptr);

    // The motion's span: times 0 … duration [s] in frames of 1 / frameRate.
    void setRange(double duration, double frameRate);
    double duration() const { return duration_; }
    double frameRate() const { return frameRate_; }
    double time() const { return time_; }       // [s]
    int frame() const;                          // the frame nearest to time()
    bool isPlaying() const;
    double speed() const;
    bool loops() const;
    void setSpeed(double speed);                // held to kMinSpeed … kMaxSpeed
    void setLoop(bool on);

    // The keys act while the focus is in `scope` or one of its children (a text field that
    // takes the key keeps it).
    void installKeys(QWidget* scope);

    QSlider* slider() const { return slider_; }

public slots:
    void setTime(double seconds); // held to 0 … duration
    void play();
    void pause();
    void togglePlay();
    void stepForward();
    void stepBackward();

signals:
    void timeChanged(double seconds);

private:
    void advance();
    void showTime();

    QToolButton* playButton_ = nullptr;
    QToolButton* backButton_ = nullptr;
    QToolButton* forwardButton_ = nullptr;
    QDoubleSpinBox* speedBox_ = nullptr;
    QCheckBox* loopBox_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;   // wall time since the last step of playback
    double duration_ = 0.0; // [s]
    double frameRate_ = 100.0;
    double time_ = 0.0;
    bool updatingSlider_ = false;
};

}  // namespace vlm::view3d
