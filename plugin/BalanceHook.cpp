#include "plugin/BalanceHook.h"
#include <QElapsedTimer>
#include <QObject>
#include <QString>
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

    // The run covers the time bar's range or everything; apply intersects this with the
    // provider's own span.
    TimeBar* timeBar = TimeBar::instance();
    if (bodyMotionGenerationBar->isTimeBarRangeOnly()) {
        balancer->setTimeRange(timeBar->minTime(), timeBar->maxTime());
    } else {
        balancer->setFullTimeRange();
    }

    // The panel's values, in the panel's units (s, m/s², plain numbers); combo box indices
    // are the type numbers.
    balancer->setMargins(setupPanel->startingMarginSpin.value(),
                         bodyMotionGenerationBar->preInitialDuration(),
                         bodyMotionGenerationBar->postFinalDuration());
    balancer->setNumIterations(setupPanel->numIterationsSpin.value());
    balancer->setBoundaryConditionType(setupPanel->boundaryConditionCombo.currentIndex());
    balancer->setBoundarySmoother(setupPanel->boundarySmootherCombo.currentIndex(),
                                  setupPanel->boundarySmootherTimeSpin.value());
    balancer->setBoundaryCmAdjustment(setupPanel->boundaryCmAdjustmentCheck.isChecked(),
                                      setupPanel->boundaryCmAdjustmentTransitionTimeSpin.value());
    balancer->setInitialWaistTrajectoryMode(setupPanel->plainInitialCheck.isChecked() ? 0 : 1);
    balancer->setGravity(setupPanel->gravitySpin.value());
    balancer->setDynamicsTimeRatio(setupPanel->dynamicsTimeRatioSpin.value());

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
    } else if (putMessages) {
        mv->notify(QObject::tr("failed.\n"));
    }
    return result;
}

}  // namespace vlm::balancer_plugin
