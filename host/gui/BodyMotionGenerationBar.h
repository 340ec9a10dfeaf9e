#pragma once
#include <string>
#include "host/GenerationSettings.h"
#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <QPointer>
#include <QWidget>
#include "host/Body.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/gui/BodyMotionItem.h"

namespace vlm {

// The motion generation tool bar: the settings of a body motion generation from a pose
// sequence, and the balancer that a plug-in may install to do the generation. The
// application shows balancerPanel() as the balancer's settings. GUI thread only.
class VLM_HOST_EXPORT BodyMotionGenerationBar {
public:
    // The balance hook: fills the item's motion from the provider for the body; false on
    // failure. putMessages false asks it to write nothing to the message view.
    typedef boost::function<bool(BodyPtr& body, PoseProvider* provider,
                                 BodyMotionItemPtr motionItem, bool putMessages)>
        Balancer;

    static BodyMotionGenerationBar* instance(); // never null

    BodyMotionGenerationBar();
    BodyMotionGenerationBar(const BodyMotionGenerationBar&) = delete;
    BodyMotionGenerationBar& operator=(const BodyMotionGenerationBar&) = delete;

    // Installs the hook and the panel of its settings (owned by the caller), replacing any
    // installed before. Announced through sigBalancerChanged().
    void setBalancer(Balancer balancer, QWidget* panel);
    // Stops calling the hook and using the panel: a panel the application placed in one of its
    // widgets is taken out of it again (no parent), so that only its owner can delete it.
    // Announced through sigBalancerChanged().
    void unsetBalancer();
    bool hasBalancer() const { return !balancer_.empty(); }
    QWidget* balancerPanel() const { return panel_.data(); } // null when none is installed

    // Time [s] added before the motion's start and after its end, where the body stands at
    // the first or last pose. The setters refuse (false, nothing changed) negative or
    // non-finite values.
    double preInitialDuration() const { return preInitialDuration_; }
    double postFinalDuration() const { return postFinalDuration_; }
    bool setPreInitialDuration(double duration);
    bool setPostFinalDuration(double duration);

    // Whether generation covers only the time bar's range instead of the whole sequence.
    bool isTimeBarRangeOnly() const { return isTimeBarRangeOnly_; }
    void setTimeBarRangeOnly(bool on) { isTimeBarRangeOnly_ = on; }

    // Whether the generated motion holds the poses of all links (true) or of the root alone.
    bool isSe3Enabled() const { return isSe3Enabled_; }
    void setSe3Enabled(bool on) { isSe3Enabled_ = on; }

    // Generates the item's motion with the installed balancer and returns its result. Without
    // a balancer, or with a null provider or item, nothing is generated: the reason goes to
    // the message view (when putMessages) and the result is false. An exception out of the
    // balancer is caught and reported the same way. The message view is flushed at the end,
    // so the outcome is shown at once.
    bool generateBodyMotion(BodyPtr body, PoseProvider* provider, BodyMotionItemPtr motionItem,
                            bool putMessages = true);

    // The memory a generation may take [bytes]: 0 leaves the balancer's own limit.
    double maxRunBytes() const { return maxRunBytes_; }
    void setMaxRunBytes(double bytes) { maxRunBytes_ = bytes; }

    // Why the last generation failed, in one line, as the balancer hook tells it (empty after
    // a success, or when the hook gave no reason). generateBodyMotion clears it first.
    const std::string& lastFailure() const { return lastFailure_; }
    void setLastFailure(const std::string& reason) { lastFailure_ = reason; }
    // The seeks the last generation could not make, as the balancer hook tells them
    // (firstFrame −1: none); generateBodyMotion clears them first.
    const PoseFailures& lastPoseFailures() const { return lastPoseFailures_; }
    void setLastPoseFailures(const PoseFailures& failures) { lastPoseFailures_ = failures; }

    boost::signals2::signal<void()>& sigBalancerChanged() { return sigBalancerChanged_; }

private:
    Balancer balancer_;
    QPointer<QWidget> panel_; // null also once the panel is deleted
    double preInitialDuration_ = GenerationSettings().preInitialDuration;
    double postFinalDuration_ = GenerationSettings().postFinalDuration;
    bool isTimeBarRangeOnly_ = GenerationSettings().timeBarRangeOnly;
    bool isSe3Enabled_ = GenerationSettings().se3;
    std::string lastFailure_;
    PoseFailures lastPoseFailures_;
    double maxRunBytes_ = 0.0;
    boost::signals2::signal<void()> sigBalancerChanged_;
};

}  // namespace vlm
