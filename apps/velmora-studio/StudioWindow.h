#pragma once
// The desktop host's main window.
//
// It loads the Balancer plug-in through the host's plug-in loader and shows what a user of
// the plug-in works with: the motion generation bar's own controls (time bar range only and
// the time bar's range, SE3, pre-initial and post-final durations, frame rate), the
// balancer's settings panel as the bar hands it over, a robot and motion chooser, a
// "Generate" action, the message view as a read-only text pane, and the ZMP chart of the last
// generation. Beside the chart, the 3D view plays the generated motion (balanced, unbalanced or
// both) with a playback bar; the chart's cursor, the view and the bar share one time, and a
// click on the chart moves it. Errors go to the message pane and the status line; the window
// stays open.
//
// A generation is the run every front door makes (job/RunPipeline.h), generating through the
// tool bar: the same frames, errors, warnings and summary as velmora-balance. With the physics
// check on (Motion ▸ Check physics, or --physics), every generation is followed by the run's
// physics step (job/PhysicsRun.h) on the unbalanced and the balanced motion: its summary lines go
// to the message pane, its figures into the summary, its chart to the "Physics" tab beside the
// ZMP chart, and the simulated motions to the 3D view, whose ghost can play them.
//
// One window per process: the bar, the time bar and the message view are the host's single
// instances. Generation runs on the GUI thread, as the plug-in requires. The physics check runs
// on a worker thread with the generation's job (each generation loads one of its own, which the
// window does not touch again) and its motions, which nobody changes; one check at a time, the
// latest generation's waiting for a running one, whose result is then dropped.
#include <memory>
#include <string>
#include <vector>
#include <boost/signals2/connection.hpp>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include "apps/common/HostSession.h"
#include "apps/common/PhysicsChart.h"
#include "job/RunSummary.h"
#include "job/ZmpReport.h"
#include "host/gui/BodyMotionItem.h"
#include "host/gui/PluginLoader.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QSettings;
class QTabWidget;
class QThread;
class QVBoxLayout;

namespace vlm::view3d {
class PlaybackController;
class RobotView;
}  // namespace vlm::view3d

namespace vlm::studio {

class FileChooser;
class GenerationControls;
class PhysicsChartView;
class ZmpChartView;

struct StudioOptions {
    // The plug-in library. Empty: searched as apps::findBalancerPlugin does, then
    // defaultPluginPath.
    QString pluginPath;
    QString defaultPluginPath;  // where the build put it
    // The samples: <dataDir>/humanoid.urdf and <dataDir>/motions/*.yaml.
    QString dataDir;
    // The first choice of files. Empty: the last ones the window kept, else the samples
    // (the humanoid walking).
    QString robotPath;
    QString motionPath;
    // Extra folders where the 3D view looks for meshes (package:// and relative paths), after
    // the model's folder and its parents.
    QStringList meshPaths;
    // Where the window keeps its own choices (last files, last folder), an INI file. Empty:
    // the application's QSettings.
    QString settingsFile;
    // How dense motions are read (frame rate of a headerless file, contact thresholds, …).
    apps::MotionReadOptions motionRead;
    // Check every generation in the physics engine (the window's action starts so), in which
    // engines (the Motion menu's choice starts so); the friction of the simulated floor.
    bool physics = false;
    apps::PhysicsEngine physicsEngine = apps::kDefaultPhysicsEngine;
    double friction = 1.0;
    // The tilt [deg] a sole on the floor may keep before it is a warning (soleTiltToleranceSetting).
    double soleTiltToleranceDeg = apps::soleTiltToleranceSetting().defaultValue;
};

class StudioWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit StudioWindow(const StudioOptions& options, QWidget* parent = nullptr);
    // Unloads the plug-in first, so that its panel leaves the window before the window's
    // widgets are destroyed, and detaches the message view from the pane.
    ~StudioWindow() override;

    // The work of the "Generate" action: (re)loads the chosen files, hands the bar's
    // settings to the host, generates the motion through the bar (the plug-in's balance hook
    // reads the panel), then recomputes the ZMP of the result and of the unbalanced motion
    // and draws them. False, with the reason in the message pane and the status line, when
    // anything fails.
    bool generate();

    // Chooses a robot or motion file, as the file dialogs do: adds it to the chooser, selects
    // it and loads the pair. False when the pair cannot be loaded (reported as above).
    bool setRobotFile(const QString& path);
    bool setMotionFile(const QString& path);
    QString robotFile() const;
    // Sets the frame rate control [frames/s]; false, nothing changed, unless the rate is a
    // rate the frame rate setting accepts (host/GenerationSettings.h).
    bool setFrameRate(double rate);
    QString motionFile() const;
    // Shows the settings in the panel and the bar's controls and hands them to the host, as if
    // the user had set them (the command line's values). False, with the reason reported, when
    // the panel is missing or cannot hold a value.
    bool applySettings(const apps::PanelSettings& panel, const apps::BarSettings& bar);

    bool hasBalancer() const;
    QAction* generateAction() const { return generateAction_; }
    QPlainTextEdit* messagePane() const { return messagePane_; }
    ZmpChartView* chartView() const { return chart_; }
    // The 3D view and its playback bar; null when the program is built without the view.
    view3d::RobotView* robotView() const { return robotView_; }
    view3d::PlaybackController* playback() const { return playback_; }
    // Moves the shared time [s] (view, chart cursor, playback bar), held to the motion.
    void setTime(double seconds);
    double time() const;
    // The last generated motion, null before the first success and after a failure.
    const BodyMotionItemPtr& motionItem() const { return item_; }
    // The last failure reported (message pane and status line) since the last generation began;
    // empty when none.
    const QString& lastError() const { return lastError_; }
    // The last generation's summary, as velmora-balance reports it (with the physics check's
    // figures once it ended); null before the first success and after a failure.
    const apps::RunSummary* summary() const { return summary_.get(); }

    // The physics check after each generation; false (nothing changed) in a build without
    // the physics engine.
    bool setPhysicsEnabled(bool on);
    bool physicsEnabled() const;
    QAction* physicsAction() const { return physicsAction_; }
    // The Motion menu's choice of engines for the physics check, one action per name of
    // apps::physicsEngineNames() (object names "physicsEngine-dart", ...), and the choice.
    const std::vector<QAction*>& physicsEngineActions() const { return physicsEngineActions_; }
    apps::PhysicsEngine physicsEngine() const;
    bool isCheckingPhysics() const { return physicsThread_ != nullptr; }
    // Waits, processing events, until no check runs or `timeoutMs` passed; true when none runs.
    bool waitForPhysicsCheck(int timeoutMs = 120000);
    // The last generation's check: the unbalanced motion's figures first (when there is one),
    // then the balanced one's; empty before it ends, after a failure or with the check off.
    const std::vector<apps::PhysicsFigures>& physicsFigures() const { return physicsFigures_; }
    PhysicsChartView* physicsChartView() const { return physicsChart_; }
    QTabWidget* chartTabs() const { return chartTabs_; }

signals:
    // The check of the last generation ended (its figures, chart and simulated motions are in
    // place, or the failure is reported).
    void physicsChecked();

private:
    void buildLayout();
    void buildActions();
    void restoreLastFiles(const StudioOptions& options);
    void loadPlugin(const StudioOptions& options);
    void placeBalancerPanel();
    void fitSettingsColumn();
    // The controls from the host's bar and time bar, and back.
    void showBarSettings();
    void applyBarControls();
    void onChoiceChanged();
    bool loadJob();
    bool runGeneration();
    // Hands a generation to the 3D view (the robot reloaded when its file changed) and
    // returns the support polygon's extent per frame for the chart.
    void showInView(const FrameWindows& windows, const std::vector<Vector3>& desired,
                    const apps::ZmpTrack& balanced, const apps::ZmpTrack* unbalanced,
                    const BodyMotionPtr& unbalancedMotion, std::vector<Vector3>& supportMin,
                    std::vector<Vector3>& supportMax);
    void clearView();
    // The physics check of the generation just made, on the worker (or after the running one).
    struct PhysicsRequest;
    struct PhysicsResult;
    void requestPhysicsCheck(const FrameWindows& windows, double gravity,
                             const BodyMotionPtr& unbalancedMotion);
    void startPhysicsCheck(std::unique_ptr<PhysicsRequest> request);
    static void runPhysicsCheck(PhysicsRequest& request, PhysicsResult& out);  // on the worker
    void onPhysicsCheckDone(const std::shared_ptr<PhysicsResult>& result);
    void showMessages(const QString& text);
    void reportError(const QString& text);
    void reportStatus(const QString& text);

    StudioOptions options_;
    std::unique_ptr<QSettings> settings_;
    PluginLoader loader_;
    std::shared_ptr<apps::MotionJob> job_;  // the last one loaded; a physics check may hold it
    std::unique_ptr<apps::RunSummary> summary_;
    BodyMotionItemPtr item_;
    boost::signals2::scoped_connection balancerChanged_;
    bool isGenerating_ = false;
    QString lastError_;

    FileChooser* files_ = nullptr;
    GenerationControls* barControls_ = nullptr;
    // Where the balancer's panel goes, and what stands there while none is installed.
    QVBoxLayout* panelLayout_ = nullptr;
    QLabel* noPanelLabel_ = nullptr;
    QPointer<QWidget> panel_;
    QScrollArea* settingsScroll_ = nullptr;  // the left column, as wide as its contents

    QAction* generateAction_ = nullptr;
    QAction* physicsAction_ = nullptr;
    std::vector<QAction*> physicsEngineActions_;
    QPlainTextEdit* messagePane_ = nullptr;
    QTabWidget* chartTabs_ = nullptr;  // the ZMP chart and the physics chart
    ZmpChartView* chart_ = nullptr;
    PhysicsChartView* physicsChart_ = nullptr;
    QLabel* physicsStatus_ = nullptr;  // the status line's part for the physics check
    view3d::RobotView* robotView_ = nullptr;
    view3d::PlaybackController* playback_ = nullptr;
    QString viewRobotPath_;  // the robot file the view shows

    // The physics check: the worker running one, the request waiting for it, the generation
    // whose result is wanted (a result of an earlier one is dropped) and the last result.
    QThread* physicsThread_ = nullptr;
    std::unique_ptr<PhysicsRequest> pendingPhysics_;
    int generation_ = 0;
    std::vector<apps::PhysicsFigures> physicsFigures_;
};

}  // namespace vlm::studio
