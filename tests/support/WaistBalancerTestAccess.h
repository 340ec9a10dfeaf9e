#pragma once
// Test-only access to the waist balancer's private state, shared by the balancer's and the
// plug-in's tests (WaistBalancer names this struct its friend). It gives:
//  - one accessor per private field, named as the field, returning a reference (a const one
//    for a const balancer), so that a test can read a field or set it before a step;
//  - setUpRun(), which sets the per-run fields as the run driver does before the filter's
//    steps, so that one step (a sweep of frames, an iteration, the boundary CM adjustment)
//    can be driven alone;
//  - thin wrappers around the private steps a test drives directly.
// Header only; world coordinates, z up, SI units, as in the balancer.
#include <vector>
#include "balancer/WaistBalancer.h"

namespace vlm {

// Defines name(b) for WaistBalancer::name, mutable and const.
#define VLM_WAIST_BALANCER_FIELD(Type, name)                            \
    static Type& name(WaistBalancer& b) { return b.name; }              \
    static Type const& name(const WaistBalancer& b) { return b.name; }

struct WaistBalancerTestAccess {
    // Sets the per-run fields as the run driver does before the iterations, for frames
    // 0 … endFrame at `frameRate` [frames/s] with the filter starting at filterBeginFrame.
    // Every waist offset and boundary CM adjustment starts as `offsetFill` (world [m]; a
    // value other than zero shows which entries a step wrote). Normal evaluation (no plain
    // pass), no desired ZMP missing yet, no boundary smoothing.
    static void setUpRun(WaistBalancer& b, const BodyPtr& body, PoseProvider& provider,
                         double frameRate, int endFrame, int filterBeginFrame = 0,
                         const Vector3& offsetFill = Vector3::Zero())
    {
        b.setBody(body);
        b.waistLink = body->rootLink();
        b.waistLinkIndex = b.waistLink->index;
        b.provider = &provider;
        b.frameRate = frameRate;
        b.timeStep = 1.0 / frameRate;
        b.dynamicsTimeStep = 1.0 / (b.dynamicsTimeRatio * frameRate);
        b.dynamicsTimeStep2 = b.dynamicsTimeStep * b.dynamicsTimeStep;
        b.mg = body->totalMass() * b.gravity;
        b.beginTime = provider.beginTime();
        b.endTime = provider.endTime();
        b.beginFrame = 0;
        b.filterBeginFrame = filterBeginFrame;
        b.endFrame = endFrame;
        b.numFilteredFrames = endFrame - filterBeginFrame + 1;
        b.waistOffsetSeq.assign(endFrame + 1, offsetFill);
        b.boundaryCmAdjustmentSeq.assign(endFrame + 1, offsetFill);
        b.prepareRows();
        b.plainPassPending = false;
        b.isDesiredZmpMissing = false;
        b.isBoundarySmootherEnabled = false;
        b.smoothEndingBoundary = false;
    }

    // Turns the boundary smoothers on over numFrames frames from filterBeginFrame and from
    // endFrame, as the run driver does when the filtered span is long enough.
    static void enableSmoother(WaistBalancer& b, int filterBeginFrame, int numFrames)
    {
        b.filterBeginFrame = filterBeginFrame;
        b.isBoundarySmootherEnabled = true;
        b.numBoundarySmootherFrames = numFrames;
    }

    // The private steps.
    static bool roundToFrames(double x, int& frames) { return WaistBalancer::roundToFrames(x, frames); }
    static void init(WaistBalancer& b, int f, const Vector3& offset) { b.initBodyKinematics(f, offset); }
    static bool update(WaistBalancer& b, int f) { return b.updateBodyKinematics(f); }
    static void advance(WaistBalancer& b) { b.setBodyPoseFromProvider(); }
    static void calcZmp(WaistBalancer& b, int f) { b.calcZmp(f); }
    static bool iterate(WaistBalancer& b) { return b.iterate(); }
    static void adjust(WaistBalancer& b) { b.calcBoundaryCmAdjustment(); }
    static bool adjustSide(WaistBalancer& b, int startFrame, int direction)
    {
        return b.calcBoundaryCmAdjustmentSide(startFrame, direction);
    }
    static bool match(WaistBalancer& b, int frame, const Vector3& target, Vector3& offset)
    {
        return b.matchCmToTarget(frame, target, offset);
    }
    // The smoother selected by setBoundarySmoother, as the run's result output calls it.
    static void smooth(WaistBalancer& b, int startFrame, int direction)
    {
        b.boundarySmoother(startFrame, direction);
    }
    static bool hasBoundarySmoother(const WaistBalancer& b) { return !b.boundarySmoother.empty(); }

    // Runs the bound smoother over a forward window of 4 frames at 100 frames/s on unit
    // offsets (fade) and returns the weight it gave the second frame: 5/32 for the cubic
    // profile, 53/512 for the quintic one.
    static double secondFrameWeight(WaistBalancer& b)
    {
        b.frameRate = 100.0;
        b.timeStep = 1.0 / b.frameRate;
        b.numBoundarySmootherFrames = 4;
        b.isBoundaryCmAdjustmentEnabled = false;
        b.waistOffsetSeq.assign(6, Vector3::Ones());
        b.boundarySmoother(0, 1);
        return b.waistOffsetSeq[1].x();
    }

    // The parameters that the plug-in's hook passes on, in one copy.
    struct Settings {
        Body* body;
        double timeRangeLower, timeRangeUpper;
        double startingMargin, preInitialDuration, postFinalDuration;
        int numIterations, boundaryConditionType, boundarySmootherType;
        double boundarySmootherTime;
        bool isBoundaryCmAdjustmentEnabled;
        double boundaryCmAdjustmentTransitionTime;
        int initialWaistTrajectoryMode;
        double gravity, dynamicsTimeRatio;
    };
    static Settings settings(const WaistBalancer& b)
    {
        return {b.body.get(), b.timeRangeLower, b.timeRangeUpper, b.startingMargin,
                b.preInitialDuration, b.postFinalDuration, b.numIterations_,
                b.boundaryConditionType, b.boundarySmootherType, b.boundarySmootherTime,
                b.isBoundaryCmAdjustmentEnabled, b.boundaryCmAdjustmentTransitionTime,
                b.initialWaistTrajectoryMode, b.gravity, b.dynamicsTimeRatio};
    }

    // Fields, in the order of the filter's state table.
    VLM_WAIST_BALANCER_FIELD(int, initialWaistTrajectoryMode)
    VLM_WAIST_BALANCER_FIELD(double, timeRangeLower)        // [s]
    VLM_WAIST_BALANCER_FIELD(double, timeRangeUpper)        // [s]
    VLM_WAIST_BALANCER_FIELD(double, beginTime)             // [s]
    VLM_WAIST_BALANCER_FIELD(double, endTime)               // [s]
    VLM_WAIST_BALANCER_FIELD(double, startingMargin)        // [s]
    VLM_WAIST_BALANCER_FIELD(double, preInitialDuration)    // [s]
    VLM_WAIST_BALANCER_FIELD(double, postFinalDuration)     // [s]
    VLM_WAIST_BALANCER_FIELD(double, dynamicsTimeRatio)
    VLM_WAIST_BALANCER_FIELD(BodyPtr, body)
    VLM_WAIST_BALANCER_FIELD(Link*, baseLink)
    VLM_WAIST_BALANCER_FIELD(LinkTraverse, fkTraverse)
    VLM_WAIST_BALANCER_FIELD(bool, plainPassPending)
    VLM_WAIST_BALANCER_FIELD(int, beginFrame)
    VLM_WAIST_BALANCER_FIELD(int, endFrame)
    VLM_WAIST_BALANCER_FIELD(int, numFilteredFrames)
    VLM_WAIST_BALANCER_FIELD(int, filterBeginFrame)
    VLM_WAIST_BALANCER_FIELD(double, frameRate)             // [frames/s]
    VLM_WAIST_BALANCER_FIELD(double, timeStep)              // [s]
    VLM_WAIST_BALANCER_FIELD(double, dynamicsTimeStep)      // [s]
    VLM_WAIST_BALANCER_FIELD(double, gravity)               // [m/s²]
    VLM_WAIST_BALANCER_FIELD(double, mg)                    // [N]
    VLM_WAIST_BALANCER_FIELD(Vector3, cm)                   // world [m]
    VLM_WAIST_BALANCER_FIELD(Vector3, prevP)
    VLM_WAIST_BALANCER_FIELD(Vector3, prevL)
    VLM_WAIST_BALANCER_FIELD(Vector3, dP)
    VLM_WAIST_BALANCER_FIELD(Vector3, dL)
    VLM_WAIST_BALANCER_FIELD(Vector3, zmp)                  // world [m]
    VLM_WAIST_BALANCER_FIELD(Vector3, desiredZmp)           // world [m]
    VLM_WAIST_BALANCER_FIELD(Vector3, zmpError)             // [m]
    VLM_WAIST_BALANCER_FIELD(std::vector<WaistBalancer::TridiagonalRow>, rows)
    VLM_WAIST_BALANCER_FIELD(std::vector<Vector3>, waistOffsetSeq) // per frame, world [m]
    VLM_WAIST_BALANCER_FIELD(Link*, waistLink)
    VLM_WAIST_BALANCER_FIELD(int, boundaryConditionType)
    VLM_WAIST_BALANCER_FIELD(int, boundarySmootherType)
    VLM_WAIST_BALANCER_FIELD(bool, isBoundarySmootherEnabled)
    VLM_WAIST_BALANCER_FIELD(double, boundarySmootherTime)  // [s]
    VLM_WAIST_BALANCER_FIELD(int, numBoundarySmootherFrames)
    VLM_WAIST_BALANCER_FIELD(bool, smoothEndingBoundary)
    VLM_WAIST_BALANCER_FIELD(bool, isBoundaryCmAdjustmentEnabled)
    VLM_WAIST_BALANCER_FIELD(double, boundaryCmAdjustmentTransitionTime) // [s]
    VLM_WAIST_BALANCER_FIELD(double, numBoundaryCmAdjustmentFrames)      // whole number of frames
    VLM_WAIST_BALANCER_FIELD(std::vector<Vector3>, boundaryCmAdjustmentSeq) // per frame, world [m]
    VLM_WAIST_BALANCER_FIELD(bool, isDesiredZmpMissing)
    VLM_WAIST_BALANCER_FIELD(int, minSweepShareFrames_)
    VLM_WAIST_BALANCER_FIELD(int, widestSweep_)
};

#undef VLM_WAIST_BALANCER_FIELD

}  // namespace vlm
