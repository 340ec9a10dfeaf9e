// Construction, parameter operations and name tables of the waist balancer.
#include <cfloat>
#include <boost/bind/bind.hpp>
#include "balancer/WaistBalancer.h"

namespace vlm {

WaistBalancer::WaistBalancer()
    : orgRootPosition(Vector3::Zero()),
      orgRootAttitude(Matrix3::Identity()),
      initialWaistTrajectoryMode(1),
      timeRangeLower(0.0),
      timeRangeUpper(DBL_MAX),
      beginTime(0.0),
      endTime(0.0),
      startingMargin(0.0),
      preInitialDuration(0.0),
      postFinalDuration(0.0),
      dynamicsTimeRatio(1.0),
      baseLink(nullptr),
      provider(nullptr),
      plainPassPending(false),
      numIterations_(2),
      beginFrame(0),
      endFrame(0),
      numFilteredFrames(0),
      filterBeginFrame(0),
      frameRate(0.0),
      timeStep(0.0),
      dynamicsTimeStep(0.0),
      dynamicsTimeStep2(0.0),
      gravity(9.8),
      mg(0.0),
      cm(Vector3::Zero()),
      prevP(Vector3::Zero()),
      prevL(Vector3::Zero()),
      dP(Vector3::Zero()),
      dL(Vector3::Zero()),
      zmp(Vector3::Zero()),
      desiredZmp(Vector3::Zero()),
      zmpError(Vector3::Zero()),
      waistLink(nullptr),
      waistLinkIndex(0),
      boundaryConditionType(0),
      boundarySmootherType(0),
      isBoundarySmootherEnabled(false),
      boundarySmootherTime(0.0),
      numBoundarySmootherFrames(0),
      smoothEndingBoundary(false),
      isBoundaryCmAdjustmentEnabled(false),
      boundaryCmAdjustmentTransitionTime(0.0),
      numBoundaryCmAdjustmentFrames(0.0),
      isDesiredZmpMissing(false),
      maxRunBytes_(kDefaultMaxRunBytes),
      lastStatus_(RunStatus::Ok)
{
    setBoundarySmoother(2, 0.5);
}

void WaistBalancer::setBody(BodyPtr newBody)
{
    body = std::move(newBody);
    waistLink = nullptr;
    baseLink = nullptr;
    fkTraverse.clear();
}

void WaistBalancer::setTimeRange(double lower, double upper)
{
    timeRangeLower = lower;
    timeRangeUpper = (upper > lower) ? upper : lower;
}

void WaistBalancer::setFullTimeRange()
{
    timeRangeLower = 0.0;
    timeRangeUpper = DBL_MAX;
}

void WaistBalancer::setMargins(double startingMargin_, double preInitialDuration_,
                               double postFinalDuration_)
{
    startingMargin = startingMargin_;
    preInitialDuration = preInitialDuration_;
    postFinalDuration = postFinalDuration_;
}

void WaistBalancer::setBoundarySmoother(int type, double time)
{
    using namespace boost::placeholders;
    boundarySmootherType = type;
    if (type == 1) {
        boundarySmoother = boost::bind(&WaistBalancer::applyCubicBoundarySmoother, this, _1, _2);
    } else if (type == 2) {
        boundarySmoother = boost::bind(&WaistBalancer::applyQuinticBoundarySmoother, this, _1, _2);
    } else {
        boundarySmootherType = 0;
    }
    boundarySmootherTime = time;
}

void WaistBalancer::setBoundaryCmAdjustment(bool on, double transitionTime)
{
    isBoundaryCmAdjustmentEnabled = on;
    boundaryCmAdjustmentTransitionTime = transitionTime;
}

const char* WaistBalancer::boundaryConditionTypeName(int type)
{
    return type == 1 ? "zero-velocity" : "position";
}

const char* WaistBalancer::boundarySmootherTypeName(int type)
{
    switch (type) {
    case 1: return "cubic";
    case 2: return "quintic";
    default: return "off";
    }
}

}  // namespace vlm
