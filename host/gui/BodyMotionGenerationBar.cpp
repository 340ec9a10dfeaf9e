#include "host/gui/BodyMotionGenerationBar.h"
#include <cmath>
#include <exception>
#include <QObject>
#include "host/gui/MessageView.h"

namespace vlm {

BodyMotionGenerationBar* BodyMotionGenerationBar::instance()
{
    static BodyMotionGenerationBar bar;
    return &bar;
}

BodyMotionGenerationBar::BodyMotionGenerationBar() = default;

void BodyMotionGenerationBar::setBalancer(Balancer balancer, QWidget* panel)
{
    balancer_ = balancer;
    panel_ = panel;
    sigBalancerChanged_();
}

void BodyMotionGenerationBar::unsetBalancer()
{
    balancer_.clear();
    if (panel_ && panel_->parent()) panel_->setParent(nullptr);
    panel_ = nullptr;
    sigBalancerChanged_();
}

bool BodyMotionGenerationBar::setPreInitialDuration(double duration)
{
    if (!std::isfinite(duration) || duration < 0.0) return false;
    preInitialDuration_ = duration;
    return true;
}

bool BodyMotionGenerationBar::setPostFinalDuration(double duration)
{
    if (!std::isfinite(duration) || duration < 0.0) return false;
    postFinalDuration_ = duration;
    return true;
}

bool BodyMotionGenerationBar::generateBodyMotion(BodyPtr body, PoseProvider* provider,
                                                 BodyMotionItemPtr motionItem, bool putMessages)
{
    lastFailure_.clear();
    lastPoseFailures_ = PoseFailures();
    MessageView* mv = MessageView::mainInstance();
    QString refusal;
    if (balancer_.empty()) {
        refusal = QObject::tr("No balancer is installed; the body motion was not generated.\n");
    } else if (!provider) {
        refusal = QObject::tr("There is no pose sequence to generate the body motion from.\n");
    } else if (!motionItem) {
        refusal = QObject::tr("There is no body motion item to receive the generated motion.\n");
    }
    if (!refusal.isEmpty()) {
        if (putMessages) {
            mv->notify(refusal);
            mv->flush();
        }
        return false;
    }

    // A copy, so the hook stays alive even if it withdraws itself while it runs.
    Balancer balancer = balancer_;
    bool result = false;
    QString error;
    try {
        result = balancer(body, provider, motionItem, putMessages);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QObject::tr("an exception of unknown type");
    }
    if (!error.isEmpty()) {
        result = false;
        if (putMessages) mv->notify(QObject::tr("\nThe balancer stopped with an error: %1\n").arg(error));
    }
    if (putMessages) mv->flush();
    return result;
}

}  // namespace vlm
