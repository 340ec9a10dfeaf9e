#pragma once
// What the host applications share to run one motion generation through the host's GUI: the
// Balancer plug-in loaded through the host's plug-in loader, the settings of the plug-in's
// panel and of the tool bar, and the generation itself through the motion generation tool bar
// (which calls the plug-in's balance hook): the generation step of a run (job/RunPipeline.h) for
// the command and the window. The job (robot, motion, provider) is job/MotionJob.h.
//
// Every function reports a failure as false with one line in *error that names the file (and
// the line, where the parser gives one) and what is wrong. GUI thread only.
#include <memory>
#include <string>
#include <vector>
#include "balancer/BalancerSettings.h"
#include "host/Body.h"
#include "host/GenerationSettings.h"
#include "host/gui/BodyMotionItem.h"
#include "host/gui/PluginLoader.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"

class QWidget;

namespace vlm::apps {

// The panel's ten values and the tool bar's settings, as the balancer and the host define them.
using PanelSettings = BalancerSettings;
using BarSettings = GenerationSettings;

// Reads the panel's values, widget by widget as the balancer's table names them
// (balancer/BalancerSettings.h). False when a value widget is missing (the panel is not the
// Balancer's).
bool readPanel(const QWidget& panel, PanelSettings& out, std::string* error);
// Sets the panel's values. False when a widget is missing or does not hold the value exactly
// as given (out of its range, or finer than its decimals); the panel may then be half set.
bool writePanel(QWidget& panel, const PanelSettings& settings, std::string* error);

// Gives the settings to BodyMotionGenerationBar::instance() and TimeBar::instance().
bool applyBarSettings(const BarSettings& settings, std::string* error);

// The Balancer plug-in library: `explicitPath` when not empty, else $VELMORA_BALANCER_PLUGIN
// when set, else libBalancerPlugin.so beside the executable, in its plugins/ folder, in
// ../plugins/ from it (a build tree) or in ../lib/velmora/plugins/ (an installed tree).
// Empty, with the places tried in *error, when there is none.
std::string findBalancerPlugin(const std::string& explicitPath, std::string* error);

// Loads and initialises the plug-in at `path` through `loader`; afterwards the tool bar holds
// its balance hook and panel (BodyMotionGenerationBar::instance()->balancerPanel()).
bool loadBalancerPlugin(PluginLoader& loader, const std::string& path, std::string* error);

// Generates the job's motion into `item` through the tool bar, as the user's "generate" does:
// the bar calls the installed balance hook, which reads the panel. `seconds` receives the
// wall time of the generation.
bool generateMotion(MotionJob& job, const BodyMotionItemPtr& item, bool putMessages,
                    double* seconds = nullptr);

// A run's generations through the tool bar, as the user's "generate" makes them: each sets the
// bars and the panel to the run's settings, then generates (the bar calls the plug-in's hook,
// which reads the panel). When it goes, the panel shows again what it showed before.
class ToolBarGeneration : public MotionGeneration {
public:
    // `itemName` names the generated motion items (empty: none).
    explicit ToolBarGeneration(QWidget& panel, std::string itemName = std::string());
    ~ToolBarGeneration() override;
    ToolBarGeneration(const ToolBarGeneration&) = delete;
    ToolBarGeneration& operator=(const ToolBarGeneration&) = delete;

    bool generate(MotionJob& job, const BalancerSettings& settings, const GenerationSettings& generation,
                  bool shown, BodyMotionPtr& out, std::string* why) override;
    PoseFailures poseFailures() const override;

private:
    QWidget& panel_;
    std::string itemName_;
    PanelSettings shown_;
    bool hasShown_ = false, changed_ = false;
};

}  // namespace vlm::apps
