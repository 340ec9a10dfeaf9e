// The plug-in's entry: the exported factory and the plug-in object, which creates the
// balancer and its settings panel and registers the balance hook with the motion generation
// tool bar. Loading the library runs no code of ours: there are no objects with constructors
// at namespace scope; all set-up happens in the factory and in initialize.
#include <QObject>
#include <QString>
#include "balancer/WaistBalancer.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/Plugin.h"
#include "panel/SetupPanel.h"
#include "plugin/BalanceHook.h"

namespace vlm::balancer_plugin {

BodyMotionGenerationBar* bodyMotionGenerationBar = nullptr;
WaistBalancer* balancer = nullptr;
SetupPanel* setupPanel = nullptr;

}  // namespace vlm::balancer_plugin

namespace {

using namespace vlm;
using namespace vlm::balancer_plugin;

class BalancerPlugin : public Plugin {
public:
    BalancerPlugin() : Plugin("Balancer")
    {
        // Provides the motion generation tool bar; declared here, before any set-up, so the
        // host can order loading.
        depend("PoseSeq");
    }

    bool initialize() override
    {
        bodyMotionGenerationBar = BodyMotionGenerationBar::instance();
        balancer = new WaistBalancer;
        setupPanel = new SetupPanel;
        // The hook reaches the balancer, the panel and the tool bar through the handles, so
        // the function object binds nothing.
        bodyMotionGenerationBar->setBalancer(BodyMotionGenerationBar::Balancer(&balanceHook),
                                             setupPanel);
        return true;
    }

    bool finalize() override
    {
        // The tool bar lets go of the hook and the panel before either goes.
        if (bodyMotionGenerationBar) bodyMotionGenerationBar->unsetBalancer();
        if (balancer) {
            delete balancer;
            balancer = nullptr;
        }
        if (setupPanel) {
            delete setupPanel;
            setupPanel = nullptr;
        }
        return true;
    }

    QString description() override
    {
        return QObject::tr("Balancer Plugin Version %1\n").arg(QStringLiteral("1.0.0")) +
               QStringLiteral("\n") +
               QObject::tr(
                   "This plug-in was written by the Balancer developers.\n"
                   "\n"
                   "It is free software: anyone may use, copy, change and redistribute it "
                   "under the terms of the MIT licence.\n"
                   "\n"
                   "It comes without any warranty, not even that it is fit for a particular "
                   "purpose.\n"
                   "\n"
                   "It is distributed as source code with a CMake build.\n");
    }
};

}  // namespace

VLM_PLUGIN_EXPORT vlm::Plugin* getVelmoraPlugin() { return new BalancerPlugin; }
