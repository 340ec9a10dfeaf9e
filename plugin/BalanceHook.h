#pragma once
// State the plug-in's entry (BalancerPlugin.cpp) shares with its balance hook
// (BalanceHook.cpp). Private to the plug-in library: nothing here is exported.
#include "host/Body.h"
#include "host/PoseProvider.h"
#include "host/gui/BodyMotionItem.h"

namespace vlm {

class BodyMotionGenerationBar;
class SetupPanel;
class WaistBalancer;

namespace balancer_plugin {

// The three module-level handles: null until initialize, and the balancer and panel null
// again after finalize. The tool bar belongs to the host, the balancer and the panel to the
// plug-in. Plain pointers, so loading the library constructs nothing.
extern BodyMotionGenerationBar* bodyMotionGenerationBar;
extern WaistBalancer* balancer;
extern SetupPanel* setupPanel;

// The hook the tool bar calls for each motion generation: copies the panel's and the tool
// bar's settings into the balancer, runs it into the item's motion at the time bar's frame
// rate, and reports progress and time to the message view when putMessages. True on success,
// after which the item is relined and announced as updated.
bool balanceHook(BodyPtr& body, PoseProvider* provider, BodyMotionItemPtr motionItem,
                 bool putMessages);

}  // namespace balancer_plugin
}  // namespace vlm
