#include "apps/velmora-studio/FileChooser.h"
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>

namespace vlm::studio {

namespace {

const char* const kRobotKey = "files/robot";
const char* const kMotionKey = "files/motion";
const char* const kFolderKey = "files/lastFolder";

// The settings key of the robot last used with a motion (paths may hold any character).
QString robotOfMotionKey(const QString& motion)
{
    return QStringLiteral("robotOfMotion/") +
           QString::fromLatin1(
               QCryptographicHash::hash(motion.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString absolute(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
}

}  // namespace

FileChooser::FileChooser(const QString& dataDir, QSettings& settings, QWidget* parent)
    : QGroupBox(tr("Robot and motion"), parent), dataDir_(dataDir), settings_(settings)
{
    auto* grid = new QGridLayout(this);
    robotCombo_ = new QComboBox;
    robotCombo_->setObjectName(QStringLiteral("robotCombo"));
    robotCombo_->setToolTip(tr("The robot model (URDF or MJCF)"));
    motionCombo_ = new QComboBox;
    motionCombo_->setObjectName(QStringLiteral("motionCombo"));
    motionCombo_->setToolTip(tr("The motion (key poses, YAML)"));
    for (QComboBox* combo : {robotCombo_, motionCombo_}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(16);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            if (!isSelecting_) emit choiceChanged();
        });
    }
    auto* robotButton = new QToolButton;
    robotButton->setText(tr("Open…"));
    robotButton->setToolTip(tr("Choose a URDF robot model"));
    connect(robotButton, &QToolButton::clicked, this, &FileChooser::chooseRobotFile);
    auto* motionButton = new QToolButton;
    motionButton->setText(tr("Open…"));
    motionButton->setToolTip(tr("Choose a motion"));
    connect(motionButton, &QToolButton::clicked, this, &FileChooser::chooseMotionFile);

    grid->addWidget(new QLabel(tr("Robot")), 0, 0);
    grid->addWidget(robotCombo_, 0, 1);
    grid->addWidget(robotButton, 0, 2);
    grid->addWidget(new QLabel(tr("Motion")), 1, 0);
    grid->addWidget(motionCombo_, 1, 1);
    grid->addWidget(motionButton, 1, 2);
    grid->setColumnStretch(1, 1);
}

bool FileChooser::fillSamples()
{
    const QSignalBlocker robotBlocker(robotCombo_), motionBlocker(motionCombo_);
    const QDir dataDir(dataDir_);
    const QStringList robots = dataDir.entryList({QStringLiteral("*.urdf")}, QDir::Files, QDir::Name);
    for (const QString& name : robots) {
        robotCombo_->addItem(name, dataDir.absoluteFilePath(name));
        robotCombo_->setItemData(robotCombo_->count() - 1, dataDir.absoluteFilePath(name),
                                 Qt::ToolTipRole);
    }
    const QDir motions(dataDir.filePath(QStringLiteral("motions")));
    const QStringList files = motions.entryList(
        {QStringLiteral("*.yaml"), QStringLiteral("*.yml"), QStringLiteral("*.csv"), QStringLiteral("*.npy"),
         QStringLiteral("*.npz")},
        QDir::Files,
        QDir::Name);
    for (const QString& name : files) {
        motionCombo_->addItem(name, motions.absoluteFilePath(name));
        motionCombo_->setItemData(motionCombo_->count() - 1, motions.absoluteFilePath(name),
                                  Qt::ToolTipRole);
    }
    return !robots.isEmpty() && !files.isEmpty();
}

void FileChooser::choose(const QString& robotPath, const QString& motionPath)
{
    auto remembered = [&](const QString& key) {
        const QString last = settings_.value(key).toString();
        return !last.isEmpty() && QFileInfo(last).isFile() ? last : QString();
    };
    auto sample = [](QComboBox* combo, const QString& name) {
        const int i = combo->findText(name);
        return i >= 0 ? combo->itemData(i).toString() : QString();
    };
    QString motion = motionPath;
    QString robot = robotPath;
    if (motion.isEmpty()) {
        motion = remembered(QLatin1String(kMotionKey));
        // The last pair belongs together; a robot given alone keeps it only for its own motion.
        if (robot.isEmpty() && !motion.isEmpty()) robot = remembered(QLatin1String(kRobotKey));
    } else if (robot.isEmpty()) {
        robot = remembered(robotOfMotionKey(absolute(motion)));
    }
    if (motion.isEmpty()) motion = sample(motionCombo_, QStringLiteral("walk.yaml"));
    if (robot.isEmpty()) robot = sample(robotCombo_, QStringLiteral("humanoid.urdf"));
    isSelecting_ = true;
    if (!robot.isEmpty()) select(robotCombo_, robot);
    if (!motion.isEmpty()) select(motionCombo_, motion);
    isSelecting_ = false;
}

void FileChooser::select(QComboBox* combo, const QString& path)
{
    const QString file = absolute(path);
    int i = combo->findData(file);
    if (i < 0) {
        combo->addItem(QFileInfo(file).fileName(), file);
        i = combo->count() - 1;
        combo->setItemData(i, file, Qt::ToolTipRole);
    }
    const bool was = isSelecting_;
    isSelecting_ = true;
    combo->setCurrentIndex(i);
    isSelecting_ = was;
}

void FileChooser::setRobotFile(const QString& path)
{
    select(robotCombo_, path);
    emit choiceChanged();
}

void FileChooser::setMotionFile(const QString& path)
{
    isSelecting_ = true;
    select(motionCombo_, path);
    const QString robot = settings_.value(robotOfMotionKey(motionFile())).toString();
    if (!robot.isEmpty() && QFileInfo(robot).isFile()) select(robotCombo_, robot);
    isSelecting_ = false;
    emit choiceChanged();
}

QString FileChooser::robotFile() const { return robotCombo_->currentData().toString(); }
QString FileChooser::motionFile() const { return motionCombo_->currentData().toString(); }

void FileChooser::rememberChoice()
{
    settings_.setValue(QLatin1String(kRobotKey), robotFile());
    settings_.setValue(QLatin1String(kMotionKey), motionFile());
    if (!motionFile().isEmpty()) settings_.setValue(robotOfMotionKey(motionFile()), robotFile());
}

void FileChooser::chooseRobotFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a robot model"), settings_.value(QLatin1String(kFolderKey), dataDir_).toString(),
        tr("Robot models: URDF, MJCF (*.urdf *.xml);;All files (*)"));
    if (path.isEmpty()) return;
    settings_.setValue(QLatin1String(kFolderKey), QFileInfo(path).absolutePath());
    setRobotFile(path);
}

void FileChooser::chooseMotionFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a motion"), settings_.value(QLatin1String(kFolderKey), dataDir_).toString(),
        tr("Motions (*.yaml *.yml *.csv *.txt *.npy *.npz);;Key-pose motions (*.yaml *.yml);;All files (*)"));
    if (path.isEmpty()) return;
    settings_.setValue(QLatin1String(kFolderKey), QFileInfo(path).absolutePath());
    setMotionFile(path);
}

}  // namespace vlm::studio
