#include "plugin/BalanceHook.h"
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "host/gui/BodyMotionGenerationBar.h"
#include "host/gui/MessageView.h"
#include "host/gui/TimeBar.h"
#include "panel/SetupPanel.h"

namespace vlm::balancer_plugin {

bool balanceHook(BodyPtr& body, PoseProvider* provider, BodyMotionItemPtr motionItem,
                 bool putMessages)
{
    balancer->setBody(body);

    // The panel's values, in the panel's units (s, m/s², plain numbers; combo box indices
    // are the type numbers), and the tool bar's and the time bar's settings.
    BalancerSettings settings;
    for (const BalancerSetting& setting : balancerSettings()) {
        setting.set(settings, setupPanel->value(setting));
    }
    TimeBar* timeBar = TimeBar::instance();
    GenerationSettings generation;
    generation.preInitialDuration = bodyMotionGenerationBar->preInitialDuration();
    generation.postFinalDuration = bodyMotionGenerationBar->postFinalDuration();
    generation.timeBarRangeOnly = bodyMotionGenerationBar->isTimeBarRangeOnly();
    generation.timeBarMin = timeBar->minTime();
    generation.timeBarMax = timeBar->maxTime();
    configure(*balancer, settings, generation);
    balancer->setMaxRunBytes(bodyMotionGenerationBar->maxRunBytes() > 0.0
                                 ? bodyMotionGenerationBar->maxRunBytes()
                                 : WaistBalancer::kDefaultMaxRunBytes);

    // The start of the line, shown before the run blocks the GUI thread; the outcome below
    // completes the same line.
    MessageView* mv = MessageView::mainInstance();
    if (putMessages) {
        mv->notify(QObject::tr("Applying the waist balance filter with %1 iterations ... ")
                       .arg(balancer->numIterations()));
        mv->flush();
    }

    // Times the frame rate setting and the run only.
    QElapsedTimer stopwatch;
    stopwatch.start();

    BodyMotion& motion = *motionItem->motion();
    motion.setFrameRate(timeBar->frameRate());
    const bool result = balancer->apply(provider, motion, bodyMotionGenerationBar->isSe3Enabled());

    if (result) {
        if (putMessages) {
            // Whole milliseconds, reported in seconds.
            const double seconds = static_cast<double>(stopwatch.elapsed()) * 0.001;
            mv->notify(QObject::tr("OK ! (%1 [s] consumed.)\n").arg(seconds));
        }
        motionItem->updateChildItemLineup();
        motionItem->notifyUpdate();
    } else {
        // The fixed outcome, then why on a line of its own. Frames the provider could not pose
        // leave the item holding the result all the same: it is announced, and the line says so.
        const PoseFailures& seeks = balancer->lastPoseFailures();
        const std::string why =
            seeks.firstFrame >= 0
                ? formatPoseFailures(seeks, "the motion item holds the result, those frames as near as the limbs came")
                : balancer->lastError();
        bodyMotionGenerationBar->setLastFailure(balancer->lastError());
        bodyMotionGenerationBar->setLastPoseFailures(seeks);
        if (seeks.firstFrame >= 0) {
            motionItem->updateChildItemLineup();
            motionItem->notifyUpdate();
        }
        if (putMessages) {
            mv->notify(QObject::tr("failed.\n"));
            if (!why.empty()) mv->notify(QString::fromStdString(why) + QLatin1Char('\n'));
        }
    }
    return result;
}

}  // namespace vlm::balancer_plugin
