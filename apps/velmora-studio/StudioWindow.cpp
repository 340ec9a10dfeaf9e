#include "apps/velmora-studio/StudioWindow.h"
#include <cmath>
#include <exception>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include "apps/velmora-studio/ZmpChartView.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"
#include "host/gui/TimeBar.h"

namespace vlm::studio {

namespace {

const char* const kRobotKey = "files/robot";
const char* const kMotionKey = "files/motion";
const char* const kFolderKey = "files/lastFolder";
const char* const kGeometryKey = "window/geometry";

// Paths as the loaders take them (the file system's encoding) and back.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromLocal(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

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

double rmsMillimetres(const apps::AxisError& e) { return 1000.0 * e.rms; }

}  // namespace

StudioWindow::StudioWindow(const StudioOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options)
{
    settings_ = options.settingsFile.isEmpty()
                    ? std::make_unique<QSettings>()
                    : std::make_unique<QSettings>(options.settingsFile, QSettings::IniFormat);
    setWindowTitle(tr("Velmora Studio"));
    buildLayout();
    restoreGeometry(settings_->value(QLatin1String(kGeometryKey)).toByteArray());

    // What the host's message view shows goes to the pane as it is flushed.
    MessageView::mainInstance()->setOutputFunction(
        [this](const QString& text) { showMessages(text); });
    // The bar hands the balancer's panel over (and takes it back) through this signal.
    balancerChanged_ = BodyMotionGenerationBar::instance()->sigBalancerChanged().connect(
        [this] { placeBalancerPanel(); });

    showBarSettings();
    fillSamples();
    restoreLastFiles(options);
    // Last, so that the status line tells whether the plug-in is there.
    loadPlugin(options);
    placeBalancerPanel();
}

StudioWindow::~StudioWindow()
{
    settings_->setValue(QLatin1String(kGeometryKey), saveGeometry());
    // The plug-in's finalize withdraws its panel from the bar, which takes it out of the
    // window; the window must not delete a panel that the plug-in owns.
    loader_.unloadAll();
    if (panel_ && panel_->parent()) panel_->setParent(nullptr);
    balancerChanged_.disconnect();
    MessageView::mainInstance()->setOutputFunction(MessageView::OutputFunction());
}

void StudioWindow::buildLayout()
{
    // Actions.
    generateAction_ = new QAction(tr("Generate"), this);
    generateAction_->setObjectName(QStringLiteral("generateAction"));
    generateAction_->setShortcut(QKeySequence(tr("Ctrl+G")));
    generateAction_->setToolTip(
        tr("Generate the body motion of the chosen motion with the balancer"));
    generateAction_->setEnabled(false);
    connect(generateAction_, &QAction::triggered, this, &StudioWindow::generate);

    auto* openRobotAction = new QAction(tr("Open &robot…"), this);
    connect(openRobotAction, &QAction::triggered, this, &StudioWindow::chooseRobotFile);
    auto* openMotionAction = new QAction(tr("Open &motion…"), this);
    openMotionAction->setShortcut(QKeySequence::Open);
    connect(openMotionAction, &QAction::triggered, this, &StudioWindow::chooseMotionFile);
    auto* quitAction = new QAction(tr("&Quit"), this);
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);

    QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(openRobotAction);
    fileMenu->addAction(openMotionAction);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAction);
    QMenu* motionMenu = menuBar()->addMenu(tr("&Motion"));
    motionMenu->addAction(generateAction_);

    QToolBar* toolBar = addToolBar(tr("Motion generation"));
    toolBar->setObjectName(QStringLiteral("motionGenerationToolBar"));
    toolBar->setMovable(false);
    toolBar->addAction(generateAction_);

    // Left: what the user chooses and sets, top to bottom in the order of use.
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->addWidget(newFileChooser());
    columnLayout->addWidget(newBarControls());

    auto* panelBox = new QGroupBox(tr("Balancer settings"));
    panelLayout_ = new QVBoxLayout(panelBox);
    panelLayout_->setContentsMargins(2, 2, 2, 2);
    noPanelLabel_ = new QLabel(tr("The Balancer plug-in is not loaded."));
    noPanelLabel_->setWordWrap(true);
    panelLayout_->addWidget(noPanelLabel_);
    columnLayout->addWidget(panelBox);

    auto* generateButton = new QToolButton;
    generateButton->setObjectName(QStringLiteral("generateButton"));
    generateButton->setDefaultAction(generateAction_);
    generateButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    generateButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    generateButton->setMinimumHeight(32);
    columnLayout->addWidget(generateButton);
    columnLayout->addStretch(1);

    settingsScroll_ = new QScrollArea;
    settingsScroll_->setWidget(column);
    settingsScroll_->setWidgetResizable(true);
    settingsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    settingsScroll_->setFrameShape(QFrame::NoFrame);
    fitSettingsColumn();

    // Right: the chart of the last generation above the messages.
    chart_ = new ZmpChartView;
    chart_->setObjectName(QStringLiteral("zmpChart"));
    messagePane_ = new QPlainTextEdit;
    messagePane_->setObjectName(QStringLiteral("messagePane"));
    messagePane_->setReadOnly(true);
    messagePane_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    messagePane_->setMaximumBlockCount(10000);  // keeps a long session's log bounded
    messagePane_->setPlaceholderText(tr("Messages of the plug-in and of the window"));
    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(chart_);
    right->addWidget(messagePane_);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 1);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(settingsScroll_);
    split->addWidget(right);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);

    statusBar()->setObjectName(QStringLiteral("statusLine"));
    resize(1400, 900);
}

QWidget* StudioWindow::newFileChooser()
{
    auto* box = new QGroupBox(tr("Robot and motion"));
    auto* grid = new QGridLayout(box);
    robotCombo_ = new QComboBox;
    robotCombo_->setObjectName(QStringLiteral("robotCombo"));
    robotCombo_->setToolTip(tr("The robot model (URDF)"));
    motionCombo_ = new QComboBox;
    motionCombo_->setObjectName(QStringLiteral("motionCombo"));
    motionCombo_->setToolTip(tr("The key-pose motion (YAML)"));
    for (QComboBox* combo : {robotCombo_, motionCombo_}) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(16);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(combo, &QComboBox::currentIndexChanged, this, &StudioWindow::onChoiceChanged);
    }
    auto* robotButton = new QToolButton;
    robotButton->setText(tr("Open…"));
    robotButton->setToolTip(tr("Choose a URDF robot model"));
    connect(robotButton, &QToolButton::clicked, this, &StudioWindow::chooseRobotFile);
    auto* motionButton = new QToolButton;
    motionButton->setText(tr("Open…"));
    motionButton->setToolTip(tr("Choose a YAML key-pose motion"));
    connect(motionButton, &QToolButton::clicked, this, &StudioWindow::chooseMotionFile);

    grid->addWidget(new QLabel(tr("Robot")), 0, 0);
    grid->addWidget(robotCombo_, 0, 1);
    grid->addWidget(robotButton, 0, 2);
    grid->addWidget(new QLabel(tr("Motion")), 1, 0);
    grid->addWidget(motionCombo_, 1, 1);
    grid->addWidget(motionButton, 1, 2);
    grid->setColumnStretch(1, 1);
    return box;
}

QWidget* StudioWindow::newBarControls()
{
    auto* box = new QGroupBox(tr("Motion generation"));
    auto* grid = new QGridLayout(box);
    const QString seconds = tr(" s");

    timeBarRangeOnlyCheck_ = new QCheckBox(tr("Time bar range only"));
    timeBarRangeOnlyCheck_->setObjectName(QStringLiteral("timeBarRangeOnlyCheck"));
    timeBarRangeOnlyCheck_->setToolTip(
        tr("Generate only the time bar's range instead of the whole motion"));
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

    preInitialSpin_ = newSpin(0.0, 100.0, 2, 0.1, seconds);
    preInitialSpin_->setObjectName(QStringLiteral("preInitialSpin"));
    preInitialSpin_->setToolTip(tr("Time standing at the first pose before the motion"));
    postFinalSpin_ = newSpin(0.0, 100.0, 2, 0.1, seconds);
    postFinalSpin_->setObjectName(QStringLiteral("postFinalSpin"));
    postFinalSpin_->setToolTip(tr("Time standing at the last pose after the motion"));
    frameRateSpin_ = newSpin(1.0, 10000.0, 0, 10.0, tr(" frames/s"));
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

    connect(timeBarRangeOnlyCheck_, &QCheckBox::toggled, this, &StudioWindow::applyBarControls);
    connect(se3Check_, &QCheckBox::toggled, this, &StudioWindow::applyBarControls);
    for (QDoubleSpinBox* spin :
         {minTimeSpin_, maxTimeSpin_, preInitialSpin_, postFinalSpin_, frameRateSpin_}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, &StudioWindow::applyBarControls);
    }
    return box;
}

apps::BarSettings StudioWindow::barControls() const
{
    apps::BarSettings s;
    s.timeBarRangeOnly = timeBarRangeOnlyCheck_->isChecked();
    s.timeBarMin = minTimeSpin_->value();
    s.timeBarMax = maxTimeSpin_->value();
    s.se3 = se3Check_->isChecked();
    s.preInitialDuration = preInitialSpin_->value();
    s.postFinalDuration = postFinalSpin_->value();
    s.frameRate = frameRateSpin_->value();
    return s;
}

void StudioWindow::showBarSettings()
{
    const BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    const TimeBar* timeBar = TimeBar::instance();
    const QSignalBlocker blockers[] = {
        QSignalBlocker(timeBarRangeOnlyCheck_), QSignalBlocker(minTimeSpin_),
        QSignalBlocker(maxTimeSpin_),           QSignalBlocker(se3Check_),
        QSignalBlocker(preInitialSpin_),        QSignalBlocker(postFinalSpin_),
        QSignalBlocker(frameRateSpin_)};
    timeBarRangeOnlyCheck_->setChecked(bar->isTimeBarRangeOnly());
    minTimeSpin_->setValue(timeBar->minTime());
    maxTimeSpin_->setValue(timeBar->maxTime());
    se3Check_->setChecked(bar->isSe3Enabled());
    preInitialSpin_->setValue(bar->preInitialDuration());
    postFinalSpin_->setValue(bar->postFinalDuration());
    frameRateSpin_->setValue(timeBar->frameRate());
    updateTimeRangeControls();
    // The controls may have rounded or clipped the host's values: the host takes theirs.
    std::string error;
    apps::applyBarSettings(barControls(), &error);
}

void StudioWindow::applyBarControls()
{
    updateTimeRangeControls();
    std::string error;
    if (!apps::applyBarSettings(barControls(), &error)) {
        reportError(tr("The motion generation settings were refused: %1").arg(fromUtf8(error)));
    }
}

bool StudioWindow::setFrameRate(double rate)
{
    // The control shows whole frames per second.
    if (!(rate >= frameRateSpin_->minimum() && rate <= frameRateSpin_->maximum()) ||
        std::floor(rate) != rate) {
        return false;
    }
    frameRateSpin_->setValue(rate);
    return true;
}

void StudioWindow::updateTimeRangeControls()
{
    const bool on = timeBarRangeOnlyCheck_->isChecked();
    minTimeSpin_->setEnabled(on);
    maxTimeSpin_->setEnabled(on);
}

void StudioWindow::loadPlugin(const StudioOptions& options)
{
    std::string error;
    std::string path = apps::findBalancerPlugin(localPath(options.pluginPath), &error);
    // Without an explicit choice, the build's own plug-in is the last resort.
    if (path.empty() && options.pluginPath.isEmpty() && !options.defaultPluginPath.isEmpty() &&
        QFileInfo(options.defaultPluginPath).isFile()) {
        path = localPath(options.defaultPluginPath);
    }
    if (path.empty()) {
        reportError(tr("The Balancer plug-in is not available: %1").arg(fromUtf8(error)));
        return;
    }
    bool ok = false;
    try {
        ok = apps::loadBalancerPlugin(loader_, path, &error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        reportError(tr("Cannot load the Balancer plug-in: %1").arg(fromUtf8(error)));
        return;
    }
    QString version;
    if (Plugin* plugin = loader_.findPlugin("Balancer")) {
        version = plugin->description().section(QLatin1Char('\n'), 0, 0);
    }
    reportStatus(tr("Loaded %1 from %2").arg(version, fromLocal(path)));
}

void StudioWindow::placeBalancerPanel()
{
    QWidget* panel = BodyMotionGenerationBar::instance()->balancerPanel();
    // A panel replaced without being withdrawn first goes back to its owner, unparented.
    if (panel_ && panel_ != panel && panel_->parentWidget() == panelLayout_->parentWidget()) {
        panel_->hide();
        panel_->setParent(nullptr);
    }
    panel_ = panel;
    if (panel) {
        panelLayout_->addWidget(panel);
        panel->show();
    }
    noPanelLabel_->setVisible(!panel);
    fitSettingsColumn();
    generateAction_->setEnabled(panel && hasBalancer() && !isGenerating_);
}

void StudioWindow::fitSettingsColumn()
{
    // Wide enough for the panel's rows, which do not wrap; room for a vertical scroll bar
    // when the window is short.
    QWidget* column = settingsScroll_->widget();
    // The layouts cache their hints until the next event loop pass: measure afresh.
    panelLayout_->activate();
    panelLayout_->parentWidget()->updateGeometry();
    column->layout()->activate();
    settingsScroll_->setMinimumWidth(column->sizeHint().width() +
                                     settingsScroll_->verticalScrollBar()->sizeHint().width());
}

bool StudioWindow::hasBalancer() const
{
    return BodyMotionGenerationBar::instance()->hasBalancer();
}

void StudioWindow::fillSamples()
{
    const QSignalBlocker robotBlocker(robotCombo_), motionBlocker(motionCombo_);
    const QDir dataDir(options_.dataDir);
    const QStringList robots = dataDir.entryList({QStringLiteral("*.urdf")}, QDir::Files, QDir::Name);
    for (const QString& name : robots) {
        robotCombo_->addItem(name, dataDir.absoluteFilePath(name));
        robotCombo_->setItemData(robotCombo_->count() - 1, dataDir.absoluteFilePath(name),
                                 Qt::ToolTipRole);
    }
    const QDir motions(dataDir.filePath(QStringLiteral("motions")));
    const QStringList files = motions.entryList({QStringLiteral("*.yaml"), QStringLiteral("*.yml")},
                                                QDir::Files, QDir::Name);
    for (const QString& name : files) {
        motionCombo_->addItem(name, motions.absoluteFilePath(name));
        motionCombo_->setItemData(motionCombo_->count() - 1, motions.absoluteFilePath(name),
                                  Qt::ToolTipRole);
    }
    if (robots.isEmpty() || files.isEmpty()) {
        reportStatus(tr("No samples in %1; choose a robot and a motion with File ▸ Open.")
                         .arg(QDir::toNativeSeparators(dataDir.absolutePath())));
    }
}

void StudioWindow::restoreLastFiles(const StudioOptions& options)
{
    // A file named on the command line counts even when it is missing (the error shows
    // why); a remembered one only while it still exists.
    auto pick = [&](const QString& given, const char* key, QComboBox* combo,
                    const QString& sample) {
        if (!given.isEmpty()) return given;
        const QString last = settings_->value(QLatin1String(key)).toString();
        if (!last.isEmpty() && QFileInfo(last).isFile()) return last;
        const int i = combo->findText(sample);
        return i >= 0 ? combo->itemData(i).toString() : QString();
    };
    const QString robot =
        pick(options.robotPath, kRobotKey, robotCombo_, QStringLiteral("humanoid.urdf"));
    const QString motion =
        pick(options.motionPath, kMotionKey, motionCombo_, QStringLiteral("walk.yaml"));
    isLoadingChoice_ = true;
    if (!robot.isEmpty()) selectFile(robotCombo_, robot);
    if (!motion.isEmpty()) selectFile(motionCombo_, motion);
    isLoadingChoice_ = false;
    if (!robotFile().isEmpty() && !motionFile().isEmpty() && loadJob()) saveLastFiles();
}

bool StudioWindow::selectFile(QComboBox* combo, const QString& path)
{
    const QFileInfo info(path);
    const QString absolute = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    int i = combo->findData(absolute);
    if (i < 0) {
        combo->addItem(info.fileName(), absolute);
        i = combo->count() - 1;
        combo->setItemData(i, absolute, Qt::ToolTipRole);
    }
    const bool wasLoading = isLoadingChoice_;
    isLoadingChoice_ = true;
    combo->setCurrentIndex(i);
    isLoadingChoice_ = wasLoading;
    if (isLoadingChoice_) return true;
    if (!loadJob()) return false;
    saveLastFiles();
    return true;
}

bool StudioWindow::setRobotFile(const QString& path) { return selectFile(robotCombo_, path); }
bool StudioWindow::setMotionFile(const QString& path) { return selectFile(motionCombo_, path); }
QString StudioWindow::robotFile() const { return robotCombo_->currentData().toString(); }
QString StudioWindow::motionFile() const { return motionCombo_->currentData().toString(); }

void StudioWindow::chooseRobotFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a robot model"),
        settings_->value(QLatin1String(kFolderKey), options_.dataDir).toString(),
        tr("URDF robot models (*.urdf);;All files (*)"));
    if (path.isEmpty()) return;
    settings_->setValue(QLatin1String(kFolderKey), QFileInfo(path).absolutePath());
    setRobotFile(path);
}

void StudioWindow::chooseMotionFile()
{
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open a key-pose motion"),
        settings_->value(QLatin1String(kFolderKey), options_.dataDir).toString(),
        tr("Key-pose motions (*.yaml *.yml);;All files (*)"));
    if (path.isEmpty()) return;
    settings_->setValue(QLatin1String(kFolderKey), QFileInfo(path).absolutePath());
    setMotionFile(path);
}

void StudioWindow::onChoiceChanged()
{
    if (isLoadingChoice_) return;
    if (loadJob()) saveLastFiles();
}

void StudioWindow::saveLastFiles()
{
    settings_->setValue(QLatin1String(kRobotKey), robotFile());
    settings_->setValue(QLatin1String(kMotionKey), motionFile());
}

bool StudioWindow::loadJob()
{
    const QString robot = robotFile(), motion = motionFile();
    auto job = std::make_unique<apps::MotionJob>();
    std::string error;
    bool ok = false;
    try {
        ok = apps::loadMotionJob(localPath(robot), localPath(motion), *job, &error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        job_.reset();
        reportError(tr("Cannot load the robot and the motion: %1").arg(fromUtf8(error)));
        return false;
    }
    job_ = std::move(job);
    reportStatus(tr("%1: %2 joints; %3: %4 key poses from %5 s to %6 s")
                     .arg(QFileInfo(robot).fileName())
                     .arg(job_->body()->numJoints())
                     .arg(QFileInfo(motion).fileName())
                     .arg(job_->provider->numKeyPoses())
                     .arg(job_->provider->beginTime())
                     .arg(job_->provider->endTime()));
    return true;
}

bool StudioWindow::generate()
{
    if (isGenerating_) return false;  // the pane's updates process events during a run
    isGenerating_ = true;
    generateAction_->setEnabled(false);
    bool ok = false;
    try {
        ok = runGeneration();
    } catch (const std::exception& e) {
        item_.reset();
        reportError(
            tr("The generation stopped with an error: %1").arg(QString::fromUtf8(e.what())));
    }
    isGenerating_ = false;
    generateAction_->setEnabled(hasBalancer() && panel_);
    // The chart never shows a result that does not belong to the current choice.
    if (!ok) {
        chart_->clear(
            tr("%1: no result, the generation failed").arg(QFileInfo(motionFile()).fileName()));
    }
    return ok;
}

bool StudioWindow::runGeneration()
{
    item_.reset();
    BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    QWidget* panel = bar->balancerPanel();
    if (!bar->hasBalancer() || !panel) {
        reportError(tr("The Balancer plug-in is not loaded; nothing can be generated."));
        return false;
    }
    // The files are read afresh, so that a motion edited on disk is generated as it is now.
    if (!loadJob()) return false;
    std::string error;
    const apps::BarSettings barSettings = barControls();
    apps::PanelSettings panelSettings;
    if (!apps::applyBarSettings(barSettings, &error) ||
        !apps::readPanel(*panel, panelSettings, &error)) {
        reportError(tr("Cannot generate: %1").arg(fromUtf8(error)));
        return false;
    }
    const QString title = QFileInfo(motionFile()).fileName();
    reportStatus(tr("Generating %1 …").arg(title));

    BodyMotionItemPtr item(new BodyMotionItem);
    item->setName(localPath(title));
    if (!apps::generateMotion(*job_, item, true)) {
        reportError(tr("%1: the balancer failed on this motion with these settings.").arg(title));
        return false;
    }

    // The result against the desired ZMP, and the motion as the key poses give it.
    const FrameWindows windows =
        frameWindows(*job_->provider, panelSettings, barSettings);
    const std::vector<Vector3> desired = apps::desiredZmpSeq(*job_->provider, windows);
    const apps::ZmpTrack balanced =
        apps::analyseZmp(*job_, *item->motion(), windows, desired, panelSettings.gravity);
    apps::ZmpTrack unbalanced;
    const bool hasUnbalanced =
        analyseUnbalanced(*panel, panelSettings, windows, desired, unbalanced);

    apps::ZmpPlotData plot;
    plot.title = title;
    plot.frameRate = windows.frameRate;
    plot.firstFrame = windows.beginFrame;
    plot.desired = desired;
    if (hasUnbalanced) plot.unbalanced = unbalanced.zmp;
    if (balanced.valid) plot.balanced = balanced.zmp;
    chart_->setData(plot);
    item_ = item;

    const QString done = tr("%1: %2 frames at %3 frames/s.")
                             .arg(title)
                             .arg(windows.numFrames())
                             .arg(windows.frameRate);
    if (!balanced.valid) {
        reportStatus(done + QLatin1Char(' ') +
                     tr("The ZMP of the result could not be recomputed."));
    } else if (!hasUnbalanced) {
        reportStatus(done + QLatin1Char(' ') +
                     tr("ZMP error (rms): x %1 mm, y %2 mm.")
                         .arg(rmsMillimetres(balanced.x), 0, 'f', 1)
                         .arg(rmsMillimetres(balanced.y), 0, 'f', 1));
    } else {
        reportStatus(done + QLatin1Char(' ') +
                     tr("ZMP error (rms): x %1 mm, y %2 mm; unbalanced x %3 mm, y %4 mm.")
                         .arg(rmsMillimetres(balanced.x), 0, 'f', 1)
                         .arg(rmsMillimetres(balanced.y), 0, 'f', 1)
                         .arg(rmsMillimetres(unbalanced.x), 0, 'f', 1)
                         .arg(rmsMillimetres(unbalanced.y), 0, 'f', 1));
    }
    return true;
}

bool StudioWindow::analyseUnbalanced(QWidget& panel, const apps::PanelSettings& settings,
                                     const FrameWindows& windows,
                                     const std::vector<Vector3>& desired, apps::ZmpTrack& out)
{
    // The same generation without iterations and without the boundary CM adjustment leaves
    // the waist where the key poses put it. It runs silently, and the user's values go back
    // into the panel at once: they were read from it, so the panel holds them exactly.
    apps::PanelSettings plain = settings;
    plain.numIterations = 0;
    plain.boundaryCmAdjustment = false;
    std::string error;
    bool ok = apps::writePanel(panel, plain, &error);
    BodyMotionItemPtr item(new BodyMotionItem);
    if (ok) ok = apps::generateMotion(*job_, item, false);
    std::string restoreError;
    if (!apps::writePanel(panel, settings, &restoreError)) {
        reportError(
            tr("The balancer settings could not be restored: %1").arg(fromUtf8(restoreError)));
    }
    if (!ok) return false;
    out = apps::analyseZmp(*job_, *item->motion(), windows, desired, settings.gravity);
    return out.valid;
}

void StudioWindow::showMessages(const QString& text)
{
    messagePane_->moveCursor(QTextCursor::End);
    messagePane_->insertPlainText(text);
    messagePane_->ensureCursorVisible();
    if (isGenerating_) {
        // The run is about to block the GUI thread: show what it announced first. User input
        // waits, so no second generation can start from here.
        messagePane_->viewport()->update();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void StudioWindow::reportError(const QString& text)
{
    MessageView* mv = MessageView::mainInstance();
    mv->notify(text + QLatin1Char('\n'));
    mv->flush();
    statusBar()->showMessage(text);
}

void StudioWindow::reportStatus(const QString& text) { statusBar()->showMessage(text); }

}  // namespace vlm::studio
