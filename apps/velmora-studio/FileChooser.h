#pragma once
// The window's robot and motion chooser: the samples of the data folder, files opened with a
// dialog or named on the command line, and the pair chosen last. The window remembers paths,
// never contents, and remembers pairs: a motion comes back with the robot it was last
// balanced with, so that the robot of one motion is not silently taken for another's.
#include <memory>
#include <QGroupBox>
#include <QString>

class QComboBox;
class QSettings;

namespace vlm::studio {

class FileChooser : public QGroupBox {
    Q_OBJECT
public:
    // `settings` keeps the last pair, the robot of every motion and the last folder.
    FileChooser(const QString& dataDir, QSettings& settings, QWidget* parent = nullptr);

    // Adds the samples of the data folder (*.urdf, motions/*.yaml); false when it has none.
    bool fillSamples();
    // The first pair: a file named on the command line counts even when it is missing (the
    // error then shows why), a remembered one only while it still exists, else the samples
    // (the humanoid walking). Emits nothing.
    void choose(const QString& robotPath, const QString& motionPath);

    // Chooses a file as the dialogs do: adds it to the chooser, selects it and emits
    // choiceChanged(). A motion chosen without a robot brings back the robot it was last
    // balanced with, where that still exists.
    void setRobotFile(const QString& path);
    void setMotionFile(const QString& path);
    QString robotFile() const;  // absolute; empty when none
    QString motionFile() const;

    // Remembers the current pair (after it loaded).
    void rememberChoice();

    // The dialogs of File ▸ Open.
    void chooseRobotFile();
    void chooseMotionFile();

signals:
    void choiceChanged();

private:
    void select(QComboBox* combo, const QString& path);

    QString dataDir_;
    QSettings& settings_;
    QComboBox* robotCombo_ = nullptr;
    QComboBox* motionCombo_ = nullptr;
    bool isSelecting_ = false;  // the combos are being set: no signal
};

}  // namespace vlm::studio
