#include "apps/velmora-studio/StudioWindow.h"
#include <cmath>
#include <exception>
#include <new>
#include <boost/make_shared.hpp>
#include <QElapsedTimer>
#include <QAction>
#include <QActionGroup>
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
#include <QTabWidget>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include "host/io/VisualGeometry.h"
#include "job/PhysicsRun.h"
#include "job/RunPipeline.h"
#include "apps/velmora-studio/FileChooser.h"
#include "apps/velmora-studio/GenerationControls.h"
#include "apps/velmora-studio/PhysicsChartView.h"
#include "apps/velmora-studio/ZmpChartView.h"
#include "host/FrameShares.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/Plugin.h"
#include "host/gui/TimeBar.h"
#if VELMORA_STUDIO_VIEW3D
#include "view3d/PlaybackController.h"
#include "view3d/RobotView.h"
#endif

namespace vlm::studio {

namespace {

const char* const kGeometryKey = "window/geometry";

// Paths as the loaders take them (the file system's encoding) and back.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString fromLocal(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}
QString fromUtf8(const std::string& text) { return QString::fromStdString(text); }

double rmsMillimetres(const apps::AxisError& e) { return 1000.0 * e.rms; }

}  // namespace

// What the worker needs: the generation's job (each generation loads a job of its own, which
// the window does not touch again), and the generated motions, which nobody changes.
struct StudioWindow::PhysicsRequest {
    int generation = 0;
    QString title;
    std::shared_ptr<apps::MotionJob> job;
    FrameWindows windows;
    apps::PhysicsSettings settings;
    std::vector<std::string> meshDirs;   // where package:// collision meshes are looked for
    BodyMotionPtr balanced, unbalanced;  // unbalanced may be null
};

struct StudioWindow::PhysicsResult {
    int generation = 0;
    std::string error;  // the check could not run
    apps::RunPhysics check;
    double seconds = 0.0;  // [s] the check took
};

// The check of both motions, the run's own physics step. Runs on the worker.
void StudioWindow::runPhysicsCheck(PhysicsRequest& rq, PhysicsResult& out)
{
    QElapsedTimer clock;
    clock.start();
    apps::checkRunPhysics(*rq.job, rq.windows, rq.unbalanced.get(), *rq.balanced, rq.settings, out.check,
                          true, &out.error, rq.meshDirs);
    out.seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
}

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
    if (!files_->fillSamples()) {
        reportStatus(tr("No samples in %1; choose a robot and a motion with File ▸ Open.")
                         .arg(QDir::toNativeSeparators(QDir(options_.dataDir).absolutePath())));
    }
    restoreLastFiles(options);
    // Last, so that the status line tells whether the plug-in is there.
    loadPlugin(options);
    placeBalancerPanel();
}

StudioWindow::~StudioWindow()
{
    // A running check owns all it uses; it only has to end before the window goes.
    if (physicsThread_) {
        physicsThread_->wait();
        delete physicsThread_;
        physicsThread_ = nullptr;
    }
    settings_->setValue(QLatin1String(kGeometryKey), saveGeometry());
    // The plug-in's finalize withdraws its panel from the bar, which takes it out of the
    // window; the window must not delete a panel that the plug-in owns.
    loader_.unloadAll();
    if (panel_ && panel_->parent()) panel_->setParent(nullptr);
    balancerChanged_.disconnect();
    MessageView::mainInstance()->setOutputFunction(MessageView::OutputFunction());
}

void StudioWindow::buildActions()
{
    generateAction_ = new QAction(tr("Generate"), this);
    generateAction_->setObjectName(QStringLiteral("generateAction"));
    generateAction_->setShortcut(QKeySequence(tr("Ctrl+G")));
    generateAction_->setToolTip(
        tr("Generate the body motion of the chosen motion with the balancer"));
    generateAction_->setEnabled(false);
    connect(generateAction_, &QAction::triggered, this, &StudioWindow::generate);

    physicsAction_ = new QAction(tr("Check &physics"), this);
    physicsAction_->setObjectName(QStringLiteral("physicsAction"));
    physicsAction_->setCheckable(true);
    physicsAction_->setEnabled(apps::physicsAvailable());
    physicsAction_->setToolTip(
        apps::physicsAvailable()
            ? tr("After each generation, check the unbalanced and the balanced motion in the "
                 "physics engine: inverse dynamics and a simulation")
            : tr("This build has no physics engine (BALANCER_WITH_PHYSICS=OFF)"));
    physicsAction_->setChecked(options_.physics && apps::physicsAvailable());
    auto* engines = new QActionGroup(this);
    for (const std::string& name : apps::physicsEngineNames()) {
        apps::PhysicsEngine engine = apps::kDefaultPhysicsEngine;
        apps::parsePhysicsEngine(name, engine, nullptr);
        auto* action = new QAction(QString::fromStdString(name), engines);
        action->setObjectName(QStringLiteral("physicsEngine-") + QString::fromStdString(name));
        action->setCheckable(true);
        std::string why;
        action->setEnabled(apps::physicsEngineAvailable(engine, &why));
        action->setToolTip(action->isEnabled() ? QString::fromStdString(apps::physicsEngineHelp())
                                               : QString::fromStdString(why));
        action->setChecked(engine == options_.physicsEngine);
        physicsEngineActions_.push_back(action);
    }

    auto* openRobotAction = new QAction(tr("Open &robot…"), this);
    connect(openRobotAction, &QAction::triggered, this, [this] { files_->chooseRobotFile(); });
    auto* openMotionAction = new QAction(tr("Open &motion…"), this);
    openMotionAction->setShortcut(QKeySequence::Open);
    connect(openMotionAction, &QAction::triggered, this, [this] { files_->chooseMotionFile(); });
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
    motionMenu->addAction(physicsAction_);
    QMenu* engineMenu = motionMenu->addMenu(tr("Physics &engine"));
    engineMenu->setToolTipsVisible(true);
    for (QAction* action : physicsEngineActions_) engineMenu->addAction(action);

    QToolBar* toolBar = addToolBar(tr("Motion generation"));
    toolBar->setObjectName(QStringLiteral("motionGenerationToolBar"));
    toolBar->setMovable(false);
    toolBar->addAction(generateAction_);
    toolBar->addAction(physicsAction_);
}

void StudioWindow::buildLayout()
{
    buildActions();

    // Left: what the user chooses and sets, top to bottom in the order of use.
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    files_ = new FileChooser(options_.dataDir, *settings_);
    connect(files_, &FileChooser::choiceChanged, this, &StudioWindow::onChoiceChanged);
    columnLayout->addWidget(files_);
    barControls_ = new GenerationControls;
    connect(barControls_, &GenerationControls::changed, this, &StudioWindow::applyBarControls);
    columnLayout->addWidget(barControls_);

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

    // Right: the charts of the last generation above the messages.
    chart_ = new ZmpChartView;
    chart_->setObjectName(QStringLiteral("zmpChart"));
    physicsChart_ = new PhysicsChartView;
    physicsChart_->setObjectName(QStringLiteral("physicsChart"));
    if (!apps::physicsAvailable()) {
        physicsChart_->clear(tr("This build has no physics engine (BALANCER_WITH_PHYSICS=OFF)."));
    }
    chartTabs_ = new QTabWidget;
    chartTabs_->setObjectName(QStringLiteral("chartTabs"));
    chartTabs_->addTab(chart_, tr("ZMP"));
    chartTabs_->addTab(physicsChart_, tr("Physics"));
    messagePane_ = new QPlainTextEdit;
    messagePane_->setObjectName(QStringLiteral("messagePane"));
    messagePane_->setReadOnly(true);
    messagePane_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    messagePane_->setMaximumBlockCount(10000);  // keeps a long session's log bounded
    messagePane_->setPlaceholderText(tr("Messages of the plug-in and of the window"));
    // The 3D view beside the chart, the playback bar under both: one time for all three.
    QWidget* motionArea = chartTabs_;
#if VELMORA_STUDIO_VIEW3D
    robotView_ = new view3d::RobotView;
    robotView_->setObjectName(QStringLiteral("robotView"));
    playback_ = new view3d::PlaybackController;
    playback_->setObjectName(QStringLiteral("playback"));
    auto* viewAndChart = new QSplitter(Qt::Horizontal);
    viewAndChart->addWidget(robotView_);
    viewAndChart->addWidget(chartTabs_);
    viewAndChart->setStretchFactor(0, 1);
    viewAndChart->setStretchFactor(1, 1);
    viewAndChart->setChildrenCollapsible(false);
    chartTabs_->setMinimumWidth(420);
    robotView_->setMinimumWidth(320);
    viewAndChart->setSizes({420, 540});  // [px] the chart a little wider than the view
    motionArea = new QWidget;
    auto* motionLayout = new QVBoxLayout(motionArea);
    motionLayout->setContentsMargins(0, 0, 0, 0);
    motionLayout->addWidget(viewAndChart, 1);
    motionLayout->addWidget(playback_);
    // Space and the arrow keys play and step while the focus is in the view, chart or bar.
    playback_->installKeys(motionArea);
    connect(playback_, &view3d::PlaybackController::timeChanged, robotView_,
            &view3d::RobotView::setTime);
    connect(playback_, &view3d::PlaybackController::timeChanged, chart_,
            &ZmpChartView::setCursorTime);
    connect(chart_, &ZmpChartView::timeRequested, playback_,
            &view3d::PlaybackController::setTime);
    connect(playback_, &view3d::PlaybackController::timeChanged, physicsChart_,
            &PhysicsChartView::setCursorTime);
    connect(physicsChart_, &PhysicsChartView::timeRequested, playback_,
            &view3d::PlaybackController::setTime);
#endif
    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(motionArea);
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
    physicsStatus_ = new QLabel;
    physicsStatus_->setObjectName(QStringLiteral("physicsStatus"));
    statusBar()->addPermanentWidget(physicsStatus_);
    resize(1400, 900);
}

void StudioWindow::showBarSettings()
{
    const BodyMotionGenerationBar* bar = BodyMotionGenerationBar::instance();
    const TimeBar* timeBar = TimeBar::instance();
    GenerationSettings s;
    s.timeBarRangeOnly = bar->isTimeBarRangeOnly();
    s.timeBarMin = timeBar->minTime();
    s.timeBarMax = timeBar->maxTime();
    s.se3 = bar->isSe3Enabled();
    s.preInitialDuration = bar->preInitialDuration();
    s.postFinalDuration = bar->postFinalDuration();
    s.frameRate = timeBar->frameRate();
    barControls_->showSettings(s);
    // The controls may have rounded or clipped the host's values: the host takes theirs.
    std::string error;
    apps::applyBarSettings(barControls_->settings(), &error);
}

void StudioWindow::applyBarControls()
{
    std::string error;
    if (!apps::applyBarSettings(barControls_->settings(), &error)) {
        reportError(tr("The motion generation settings were refused: %1").arg(fromUtf8(error)));
    }
}

bool StudioWindow::setFrameRate(double rate) { return barControls_->setFrameRate(rate); }

bool StudioWindow::applySettings(const apps::PanelSettings& panel, const apps::BarSettings& bar)
{
    barControls_->showSettings(bar);
    applyBarControls();
    std::string error;
    if (!panel_ || !apps::writePanel(*panel_, panel, &error)) {
        if (panel_ || panel != apps::PanelSettings()) {
            reportError(tr("The balancer settings were refused: %1")
                            .arg(panel_ ? fromUtf8(error) : tr("the plug-in is not loaded")));
            return false;
        }
    }
    return true;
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

void StudioWindow::restoreLastFiles(const StudioOptions& options)
{
    files_->choose(options.robotPath, options.motionPath);
    if (!robotFile().isEmpty() && !motionFile().isEmpty() && loadJob()) files_->rememberChoice();
}

bool StudioWindow::setRobotFile(const QString& path)
{
    files_->setRobotFile(path);
    return job_ != nullptr;
}

bool StudioWindow::setMotionFile(const QString& path)
{
    files_->setMotionFile(path);
    return job_ != nullptr;
}

QString StudioWindow::robotFile() const { return files_->robotFile(); }
QString StudioWindow::motionFile() const { return files_->motionFile(); }

void StudioWindow::onChoiceChanged()
{
    if (loadJob()) files_->rememberChoice();
}

bool StudioWindow::loadJob()
{
    const QString robot = robotFile(), motion = motionFile();
    auto job = std::make_shared<apps::MotionJob>();
    std::string error;
    bool ok = false;
    std::vector<std::string> meshDirs;
    for (const QString& dir : options_.meshPaths) meshDirs.push_back(localPath(dir));
    try {
        ok = apps::loadMotionJob(localPath(robot), localPath(motion), *job, &error, options_.motionRead, meshDirs);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!ok) {
        job_.reset();
        reportError(tr("Cannot load the robot and the motion: %1").arg(fromUtf8(error)));
        return false;
    }
    job_ = std::move(job);
    // The time range shows the motion's own span, not a fixed one.
    barControls_->showMotionRange(job_->provider->beginTime(), job_->provider->endTime());
    const QString what = job_->keyPoses
                             ? tr("%1 key poses").arg(job_->keyPoses->numKeyPoses())
                             : tr("%1 frames").arg(job_->densePoses->numFrames());
    reportStatus(tr("%1: %2 joints; %3: %4 from %5 s to %6 s")
                     .arg(QFileInfo(robot).fileName())
                     .arg(job_->body()->numJoints())
                     .arg(QFileInfo(motion).fileName())
                     .arg(what)
                     .arg(job_->provider->beginTime())
                     .arg(job_->provider->endTime()));
    return true;
}

bool StudioWindow::generate()
{
    if (isGenerating_) return false;  // the pane's updates process events during a run
    isGenerating_ = true;
    lastError_.clear();
    generateAction_->setEnabled(false);
    // A check of an earlier generation still running is of no use any more.
    ++generation_;
    physicsFigures_.clear();
    summary_.reset();
    pendingPhysics_.reset();
    physicsStatus_->clear();
    if (apps::physicsAvailable()) {
        physicsChart_->clear(physicsEnabled()
                                 ? tr("The physics check follows the generation.")
                                 : tr("The physics check is off (Motion ▸ Check physics)."));
    }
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
        if (apps::physicsAvailable()) physicsChart_->clear(tr("No result: the generation failed."));
        clearView();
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
    apps::RunRequest request;
    request.generation = barControls_->settings();
    if (!apps::applyBarSettings(request.generation, &error) ||
        !apps::readPanel(*panel, request.settings, &error)) {
        reportError(tr("Cannot generate: %1").arg(fromUtf8(error)));
        return false;
    }
    const QString title = QFileInfo(motionFile()).fileName();
    reportStatus(tr("Generating %1 …").arg(title));

    // The run every front door makes, generating through the tool bar; the physics check
    // follows on a worker.
    request.keepUnbalanced = true;
    request.keepZmp = true;
    request.soleTiltToleranceDeg = options_.soleTiltToleranceDeg;
    apps::RunResult run;
    apps::RunFailure why = apps::RunFailure::None;
    {
        apps::ToolBarGeneration generation(*panel, localPath(title));
        if (!apps::runMotion(*job_, generation, request, run, &error, &why)) {
            reportError(tr("The generation failed: %1").arg(fromUtf8(error)));
            return false;
        }
    }
    item_ = new BodyMotionItem(run.balanced);
    item_->setName(localPath(title));
    summary_ = std::make_unique<apps::RunSummary>(std::move(run.summary));
    const apps::RunSummary& summary = *summary_;
    if (!summary.warnings.empty()) {
        MessageView* mv = MessageView::mainInstance();
        for (const std::string& warning : summary.warnings) mv->notify(fromUtf8("Warning: " + warning + "\n"));
        mv->flush();
    }

    const FrameWindows& windows = summary.windows;
    ZmpChartExtras extras;
    extras.smootherWindows = ZmpChartExtras::smootherWindowsOf(windows);
    showInView(windows, run.desired, summary.balanced, &summary.unbalanced, run.unbalanced,
               extras.supportMin, extras.supportMax);
    apps::ZmpPlotData plot;
    plot.title = title;
    plot.frameRate = windows.frameRate;
    plot.firstFrame = windows.beginFrame;
    plot.desired = run.desired;
    plot.unbalanced = summary.unbalanced.zmp;
    plot.balanced = summary.balanced.zmp;
    chart_->setData(plot, extras);
    setTime(time());
    if (physicsEnabled()) requestPhysicsCheck(windows, request.settings.gravity, run.unbalanced);

    reportStatus(tr("%1: %2 frames at %3 frames/s.").arg(title).arg(windows.numFrames()).arg(windows.frameRate) +
                 QLatin1Char(' ') +
                 tr("ZMP error (rms): x %1 mm, y %2 mm; unbalanced x %3 mm, y %4 mm.")
                     .arg(rmsMillimetres(summary.balanced.x), 0, 'f', 1)
                     .arg(rmsMillimetres(summary.balanced.y), 0, 'f', 1)
                     .arg(rmsMillimetres(summary.unbalanced.x), 0, 'f', 1)
                     .arg(rmsMillimetres(summary.unbalanced.y), 0, 'f', 1));
    return true;
}

void StudioWindow::showInView(const FrameWindows& windows, const std::vector<Vector3>& desired,
                              const apps::ZmpTrack& balanced, const apps::ZmpTrack* unbalanced,
                              const BodyMotionPtr& unbalancedMotion,
                              std::vector<Vector3>& supportMin, std::vector<Vector3>& supportMax)
{
    supportMin.clear();
    supportMax.clear();
#if VELMORA_STUDIO_VIEW3D
    // The view poses a body of its own, made once per robot file from the robot the job read;
    // what it cannot draw is said once, when the robot is made.
    const QString robot = robotFile();
    if (robot != viewRobotPath_ || !robotView_->body()) {
        viewRobotPath_ = robot;
        std::vector<std::string> meshDirs;
        for (const QString& dir : options_.meshPaths) meshDirs.push_back(localPath(dir));
        std::string error;
        const apps::ClipRobot& source = *job_->robot;
        UrdfModel model;
        VisualGeometry visuals;
        const bool made = apps::copyClipModel(source, model, &error) &&
                          loadVisualGeometryFromString(source.urdf, source.path, source.folder(), *model.body,
                                                       visuals, meshDirs, &error);
        if (made) robotView_->setRobot(model.body, visuals);
        if (!made) {
            reportError(tr("The 3D view cannot show the robot: %1").arg(fromUtf8(error)));
            viewRobotPath_.clear();
        } else {
            MessageView* mv = MessageView::mainInstance();
            if (!robotView_->missingMeshes().isEmpty()) {
                mv->notify(tr("%1: %2 meshes cannot be drawn:\n")
                               .arg(QFileInfo(robot).fileName())
                               .arg(robotView_->missingMeshes().size()));
                for (const QString& line : robotView_->missingMeshes()) mv->notify(QStringLiteral("  ") + line + QLatin1Char('\n'));
            }
            // Which links the view draws without visuals of their own, in one line.
            const std::string fallback = robotView_->fallbackLine();
            if (!fallback.empty()) {
                mv->notify(tr("%1: links %2\n").arg(QFileInfo(robot).fileName(), QString::fromStdString(fallback)));
            }
            mv->flush();
        }
    }
    if (!robotView_->body()) return;
    view3d::GroundOverlays overlays;
    overlays.frameRate = windows.frameRate;
    overlays.firstFrame = windows.beginFrame;
    overlays.desiredZmp = desired;
    if (balanced.valid) overlays.balancedZmp = balanced.zmp;
    if (unbalanced) overlays.unbalancedZmp = unbalanced->zmp;
    // Contacts as the job knows them, for key poses and dense motions alike.
    view3d::ContactLinks contacts;
    for (int slot = 0; slot < job_->numContactLinks(); ++slot) {
        contacts.links.push_back(job_->contactLink(slot));
        contacts.soles.push_back(job_->sole(slot));
    }
    const apps::MotionJob* job = job_.get();
    contacts.isContact = [job](int slot, double t) { return job->isContact(slot, t); };
    view3d::fillSupportPolygons(*robotView_->body(), *item_->motion(), contacts, overlays);
    // The chart's band: the polygon's extent, a frame without a foot down keeping the last.
    Vector3 lo = Vector3::Zero(), hi = Vector3::Zero();
    for (int i = 0; i < overlays.numSupportFrames(); ++i) {
        const int b = overlays.supportBegin[i], e = overlays.supportBegin[i + 1];
        if (e > b) {
            lo = hi = overlays.supportCorners[b];
            for (int k = b + 1; k < e; ++k) {
                lo = lo.cwiseMin(overlays.supportCorners[k]);
                hi = hi.cwiseMax(overlays.supportCorners[k]);
            }
        }
        supportMin.push_back(lo);
        supportMax.push_back(hi);
    }
    robotView_->setMotions(item_->motion(), unbalancedMotion, std::move(overlays));
    playback_->setRange(robotView_->duration(), robotView_->frameRate());
#else
    (void)windows, (void)desired, (void)balanced, (void)unbalanced, (void)unbalancedMotion;
#endif
}

bool StudioWindow::setPhysicsEnabled(bool on)
{
    if (!apps::physicsAvailable()) return false;
    physicsAction_->setChecked(on);
    return true;
}

bool StudioWindow::physicsEnabled() const { return physicsAction_->isChecked(); }

apps::PhysicsEngine StudioWindow::physicsEngine() const
{
    for (QAction* action : physicsEngineActions_) {
        apps::PhysicsEngine engine = apps::kDefaultPhysicsEngine;
        if (action->isChecked() && apps::parsePhysicsEngine(action->objectName().section(QLatin1Char('-'), 1).toStdString(), engine, nullptr)) {
            return engine;
        }
    }
    return apps::kDefaultPhysicsEngine;
}

bool StudioWindow::waitForPhysicsCheck(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (physicsThread_ && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (physicsThread_) physicsThread_->wait(20);
    }
    QCoreApplication::processEvents();
    return !physicsThread_;
}

void StudioWindow::requestPhysicsCheck(const FrameWindows& windows, double gravity,
                                       const BodyMotionPtr& unbalancedMotion)
{
    auto request = std::make_unique<PhysicsRequest>();
    request->generation = generation_;
    request->title = QFileInfo(motionFile()).fileName();
    request->job = job_;
    request->windows = windows;
    request->settings.gravity = gravity;
    request->settings.friction = options_.friction;
    request->settings.engine = physicsEngine();
    for (const QString& dir : options_.meshPaths) request->meshDirs.push_back(localPath(dir));
    request->balanced = item_->motion();
    request->unbalanced = unbalancedMotion;
    physicsChart_->clear(tr("%1: checking the physics of the motions …").arg(request->title));
    physicsStatus_->setText(tr("Physics: checking …"));
    if (physicsThread_) {
        pendingPhysics_ = std::move(request);  // after the running one, which is dropped
        return;
    }
    startPhysicsCheck(std::move(request));
}

void StudioWindow::startPhysicsCheck(std::unique_ptr<PhysicsRequest> request)
{
    std::shared_ptr<PhysicsRequest> rq(std::move(request));
    auto result = std::make_shared<PhysicsResult>();
    result->generation = rq->generation;
    physicsThread_ = QThread::create([rq, result] {
        try {
            runPhysicsCheck(*rq, *result);
        } catch (const std::bad_alloc&) {
            result->error = "out of memory";
        } catch (const std::exception& e) {
            result->error = e.what();
        }
    });
    // Delivered on the window's thread once the worker has ended.
    connect(physicsThread_, &QThread::finished, this, [this, result] { onPhysicsCheckDone(result); });
    physicsThread_->start();
}

void StudioWindow::onPhysicsCheckDone(const std::shared_ptr<PhysicsResult>& result)
{
    physicsThread_->wait();
    physicsThread_->deleteLater();
    physicsThread_ = nullptr;
    const bool wanted = result->generation == generation_;
    if (wanted && !result->error.empty()) {
        reportError(tr("The physics check cannot run: %1").arg(fromUtf8(result->error)));
        physicsChart_->clear(tr("No physics check: %1").arg(fromUtf8(result->error)));
        physicsStatus_->setText(tr("Physics: not checked"));
    } else if (wanted) {
        physicsFigures_ = result->check.figures;
        // The summary of this generation gets the check's figures and warnings, as the
        // command's does.
        const int before = summary_ ? summary_->numStrictWarnings : 0;
        const std::size_t count = summary_ ? summary_->warnings.size() : 0;
        if (summary_) apps::addPhysicsToSummary(*summary_, physicsFigures_);
        MessageView* mv = MessageView::mainInstance();
        QStringList verdicts;
        for (const apps::PhysicsFigures& f : physicsFigures_) {
            mv->notify(fromUtf8(f.text));
            // The engine named where several checked.
            const bool several = physicsFigures_.front().engine != physicsFigures_.back().engine;
            const QString label = fromUtf8(several ? f.engine + " " + f.label : f.label);
            verdicts.append(!f.simulated ? tr("%1 not simulated").arg(label)
                                         : tr("%1 %2").arg(label, fromUtf8(formatVariantVerdict(f.variants))));
        }
        // The warnings the check added, worded as the command words them.
        const int added = summary_ ? static_cast<int>(summary_->warnings.size() - count) : 0;
        for (int i = before; summary_ && i < before + added; ++i) {
            mv->notify(fromUtf8("Warning: " + summary_->warnings[static_cast<std::size_t>(i)] + "\n"));
        }
        mv->notify(tr("Physics check: %1 s\n").arg(result->seconds, 0, 'f', 2));
        mv->flush();
        apps::PhysicsPlotData plot;
        plot.title = QFileInfo(motionFile()).fileName();
        const std::vector<apps::PhysicsSeries>& series = result->check.series;
        if (!series.empty()) plot.balanced = series.back();
        if (series.size() == 2) plot.unbalanced = series.front();
        physicsChart_->setData(plot);
        physicsChart_->setCursorTime(time());
        physicsStatus_->setText(tr("Physics: %1").arg(verdicts.join(QStringLiteral(", "))));
#if VELMORA_STUDIO_VIEW3D
        std::vector<BodyMotion>& simulated = result->check.simulated;
        auto motion = [&](std::size_t i) {
            return i < simulated.size() && simulated[i].numFrames() > 0
                       ? boost::make_shared<BodyMotion>(std::move(simulated[i]))
                       : BodyMotionPtr();
        };
        robotView_->setSimulatedMotions(motion(simulated.size() - 1), simulated.size() == 2 ? motion(0) : BodyMotionPtr());
#endif
    }
    if (pendingPhysics_) {
        startPhysicsCheck(std::move(pendingPhysics_));
    } else if (wanted) {
        emit physicsChecked();
    }
}

void StudioWindow::clearView()
{
#if VELMORA_STUDIO_VIEW3D
    playback_->pause();
    robotView_->setMotions(nullptr, nullptr, {});
    playback_->setRange(0.0, 100.0);
#endif
}

void StudioWindow::setTime(double seconds)
{
#if VELMORA_STUDIO_VIEW3D
    playback_->setTime(seconds);
    // The bar emits only on a change: the view and the cursor follow it in any case.
    robotView_->setTime(playback_->time());
    chart_->setCursorTime(playback_->time());
    physicsChart_->setCursorTime(playback_->time());
#else
    chart_->setCursorTime(seconds);
    physicsChart_->setCursorTime(chart_->cursorTime());
#endif
}

double StudioWindow::time() const
{
#if VELMORA_STUDIO_VIEW3D
    return playback_->time();
#else
    return chart_->cursorTime();
#endif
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
    lastError_ = text;
    MessageView* mv = MessageView::mainInstance();
    mv->notify(text + QLatin1Char('\n'));
    mv->flush();
    statusBar()->showMessage(text);
}

void StudioWindow::reportStatus(const QString& text) { statusBar()->showMessage(text); }

}  // namespace vlm::studio
