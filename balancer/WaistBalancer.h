#pragma once
// The waist balance filter: walks a motion frame by frame, computes the ZMP that the
// whole-body motion produces, and shifts the waist horizontally over a few iterations
// until that ZMP follows the desired one. World coordinates, z up, SI units (see host/Link.h).
#include <cfloat>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/GenerationSettings.h"
#include "host/LinkTraverse.h"
#include "host/PoseProvider.h"

namespace vlm {

class WaistBalancer {
public:
    WaistBalancer();
    // Not copyable or movable: the bound boundary smoother calls back into this object.
    WaistBalancer(const WaistBalancer&) = delete;
    WaistBalancer& operator=(const WaistBalancer&) = delete;

    // One equation of an iteration's tridiagonal system:
    // offDiagonal·x[i−1] + diagonal·x[i] + offDiagonal·x[i+1] = rhs, per axis.
    struct TridiagonalRow {
        double offDiagonal;
        double diagonal;
        Vector3 rhs;
    };

    // Solves rows[i].offDiagonal·x[i−1] + rows[i].diagonal·x[i] + rows[i].offDiagonal·x[i+1]
    // = rows[i].rhs for the x and y components (x[−1] = x[n] = 0) by forward elimination and
    // back substitution. F (elimination factors) and Y (solutions, z left 0) must hold
    // rows.size() zero entries. False when the system has no finite solution.
    static bool solveTridiagonal(const std::vector<TridiagonalRow>& rows, int n,
                                 std::vector<double>& F, std::vector<Vector3>& Y);

    // Parameters; plain stores that take effect at the next apply().
    void setBody(BodyPtr body);
    void setTimeRange(double lower, double upper);       // [s]; upper below lower collapses to lower
    void setFullTimeRange();
    void setMargins(double startingMargin, double preInitialDuration, double postFinalDuration); // [s]
    void setNumIterations(int n) { numIterations_ = n; }
    int numIterations() const { return numIterations_; }
    void setBoundaryConditionType(int type) { boundaryConditionType = type; }
    // type 1 cubic, 2 quintic, anything else off; time [s] is stored whatever the type.
    void setBoundarySmoother(int type, double time);
    void setBoundaryCmAdjustment(bool on, double transitionTime); // transition time [s]
    void setInitialWaistTrajectoryMode(int mode) { initialWaistTrajectoryMode = mode; }
    void setGravity(double g) { gravity = g; }                    // [m/s²]
    void setDynamicsTimeRatio(double r) { dynamicsTimeRatio = r; }

    // Threads a run may sweep the frames on: 0 (the default) every core, 1 the calling thread
    // alone. A sweep is shared out only where every share has kMinSweepShareFrames frames or
    // more and the provider can be copied (PoseProvider::cloneFor); each share poses a copy
    // of the body (Body::clone). The result is the same to the last bit whatever the number.
    void setNumThreads(int n) { numThreads_ = n; }
    int numThreads() const { return numThreads_; }
    static constexpr int kMinSweepShareFrames = 2048;
    // Frames from a share's planned begin over which its begin is looked for (see sweep()).
    static constexpr int kSweepStartSearchFrames = 256;

    static const char* boundaryConditionTypeName(int type);
    static const char* boundarySmootherTypeName(int type);

    // Why the last apply() returned false; Ok after a run that returned true.
    enum class RunStatus {
        Ok,
        NoBody,            // no body set, or no provider given
        InvalidTimeStep,   // frame rate or time ratio not positive and finite
        FrameRangeTooLarge, // a frame index beyond what an int holds (also NaN times)
        TooFewFrames,      // fewer than 3 filtered frames (or a negative starting margin)
        RunTooLarge,       // the run would need more memory than maxRunBytes()
        OutOfMemory,       // an allocation failed all the same
        NoBaseLink,        // the provider fixes no link at the last frame
        NoDesiredZmp,      // the provider gives no desired ZMP at the last frame
        IterationFailed,   // an iteration found no finite correction or no desired ZMP
        DesiredZmpMissing, // a frame of the output had no desired ZMP; motion untouched
        SeekFailed,        // a seek of the output failed; the motion holds those frames as near as the limbs came
    };
    RunStatus lastStatus() const { return lastStatus_; }
    // One line saying why the last run failed, with the figures that made it fail; empty
    // after a run that returned true.
    const std::string& lastError() const { return lastError_; }
    // After a run that ended in SeekFailed: the first frame of the result the provider could not
    // pose, explained by the provider (PoseProvider::seekFailure), and how many it could not.
    // lastError() words it with formatPoseFailures, saying nothing of what became of the motion
    // (the caller does: the motion holds those frames as near as the limbs came).
    const PoseFailures& lastPoseFailures() const { return lastPoseFailures_; }

    // The memory a run may take, estimated before anything is allocated (estimateRun); a
    // run that would need more is refused with RunStatus::RunTooLarge. The default is the
    // host's (host/GenerationSettings.h); a longer or denser run can be allowed with
    // setMaxRunBytes.
    static constexpr double kDefaultMaxRunBytes = ::vlm::kDefaultRunMemoryBytes; // [bytes]
    void setMaxRunBytes(double bytes) { maxRunBytes_ = bytes; }
    double maxRunBytes() const { return maxRunBytes_; }

    // What a run of `provider` at `frameRate` [frames/s] with the current parameters and
    // body would cover and allocate, worked out as apply() does before it allocates.
    struct RunEstimate {
        RunStatus status = RunStatus::Ok; // Ok, or why the run would be refused
        std::string error;                // the message of that refusal
        int beginFrame = 0, endFrame = 0; // frames written to the motion
        long long motionFrames = 0;       // frames of the motion afterwards: 0 … endFrame
        long long coveredFrames = 0;      // frames the run evaluates: beginFrame … endFrame
        double bytes = 0.0;               // memory the run allocates at most [bytes]
    };
    RunEstimate estimateRun(const PoseProvider& provider, double frameRate,
                            bool putAllLinkPositions = true) const;
    // What a run's size depends on beside the body and the provider: the time range, the
    // margins [s] and the dynamics time ratio as set by setTimeRange, setMargins and
    // setDynamicsTimeRatio, and the limit of setMaxRunBytes.
    struct RunSpan {
        double timeRangeLower = 0.0;
        double timeRangeUpper = DBL_MAX; // no upper end
        double startingMargin = 0.0;
        double preInitialDuration = 0.0;
        double postFinalDuration = 0.0;
        double dynamicsTimeRatio = 1.0;
        double maxRunBytes = kDefaultMaxRunBytes;
    };
    // The same estimate for `body` with those parameters, without a balancer to hold them
    // (what a front end checks before it asks for a run).
    static RunEstimate estimateRun(const Body& runBody, const PoseProvider& provider, double frameRate,
                                   bool putAllLinkPositions, const RunSpan& span);
    // The one wording of a run whose memory could not be had although the estimate fits the
    // limit (the machine has less): "out of memory: the run needs about 23.3 GiB for 1000000201
    // frames, more than could be had: a shorter time range or a lower frame rate needs less".
    static std::string outOfMemoryError(const RunEstimate& estimate);

    // One run of the filter into `motion`, whose frame rate gives the run's time step.
    // Writes all link poses when putAllLinkPositions, link 0 alone otherwise. False when the
    // run was refused or failed; the body's pose is restored in every case past the body check.
    bool apply(PoseProvider* provider, BodyMotion& motion, bool putAllLinkPositions = true);

private:
    friend struct WaistBalancerTestAccess;

    // Run driver and result output.
    static bool roundToFrames(double x, int& frames);
    bool runFilter(bool putAllLinkPositions);
    bool fail(RunStatus status, const std::string& error);
    bool storeResult(BodyMotion& motion, bool putAllLinkPositions);

    // Frame kinematics and ZMP evaluation.
    double frameTime(int frame) const; // [s], limited to beginTime … endTime
    void initBodyKinematics(int frame, const Vector3& waistOffset);
    bool updateBodyKinematics(int frame);
    void setBodyPoseFromProvider();
    void calcZmp(int frame);
    // The momentum P, L (world, about the origin) of the step from the current pose to the
    // next, at the step's midpoint; leaves the body posed as it was (link velocities those of
    // the step).
    void calcMidStepMomentum(Vector3& P, Vector3& L);
    void fetchDesiredZmp();
    Link* providerBaseLink() const;
    // The provider's value for joint j, or null where it leaves the joint free (the provider
    // may also give fewer entries than the body has joints).
    const double* providedJointValue(int j) const
    {
        return (j < static_cast<int>(jointValues.size()) && jointValues[j]) ? &*jointValues[j]
                                                                            : nullptr;
    }

    // Filter iteration; the rows of a run of numFilteredFrames frames, its waist response not
    // measured yet. An iteration whose solve gives no finite correction leaves the frame it
    // fails at in unsolvedFrame_ (−1 when another cause failed it), and whether that frame's own
    // CM height or ZMP error was not finite (unsolvedInputs_) or the system has no solution there.
    bool iterate();
    int unsolvedFrame_ = -1;
    bool unsolvedInputs_ = false;
    void prepareRows();
    // The y axis's coefficients of a row (where the waist's answer differs from x's); the
    // right-hand sides are the rows'.
    struct AxisRow {
        double offDiagonal;
        double diagonal;
    };
    // y of the rows' system with the y axis's coefficients, by the elimination of
    // solveTridiagonal (F and y of n entries); false when it has no finite solution.
    static bool solveAxisY(const std::vector<TridiagonalRow>& rows, const std::vector<AxisRow>& rowsY, int n,
                           std::vector<double>& F, std::vector<double>& y);

    // How the ZMP answers a waist shift (WaistResponse.cpp): measured at every stride-th
    // filtered frame before the first iteration that is not a plain pass, read by the
    // iterations' rows.
    struct ResponseSample {
        double share[2] = {1.0, 1.0};  // per axis x, y: the share of a waist shift by which the CM moves
        double height[2] = {0.0, 0.0}; // [m] the height the ZMP's answer to a waist acceleration acts at
        bool valid = false;            // false: the rows keep the point mass there
    };
    static constexpr double kResponseSampleTime = 0.1; // [s] between two measured frames
    int responseStride() const;                        // [frames]
    static int numResponseSamples(long long numFrames, int stride);
    bool measureWaistResponse(int frame, ResponseSample& sample);
    void calcWaistResponse();
    // The share and height at a filtered frame, between the samples around it; false where
    // one of them is not usable.
    bool waistResponseAt(int frame, double share[2], double height[2]) const;

    // Sweeps shared out among threads. fn(self, share, first, last) sweeps frames first …
    // last on `self`, this balancer or one of its workers, after self.startSweepAt(first,
    // sweepBegin).
    // The shares go to the threads in no fixed order: whatever a sweep leaves in `self` at
    // its end is no sweep's end but a share's.
    using SweepFn = std::function<void(WaistBalancer& self, int share, int first, int last)>;
    void sweep(int sweepBegin, int last, const SweepFn& fn);
    // Takes a sweep up at `frame`: initBodyKinematics(frame) at the sweep's own begin, else
    // from the frame before, so that what a sweep carries from frame to frame (the base link
    // and its pose, the joint values, the last momentum, the desired ZMP) is what the sweep
    // from its begin brings to `frame`.
    void startSweepAt(int frame, int sweepBegin);
    // After initBodyKinematics(frame) at a sweep's begin: the momentum of the step before the
    // frame, extrapolated from the steps after it (seeks frames up to frame + 3, then the
    // frame again).
    void primeSweepMomentum(int frame);
    // Whether a sweep can be taken up at `frame` that way: the provider fixes one link at
    // frame − 1 and frame and gives every joint at frame − 1 (a sweep keeps a free joint's
    // last value). Seeks the provider.
    bool canStartSweepAt(int frame);
    // Workers 0 … n − 1 ready to sweep with this run's state; false when the provider
    // cannot be copied.
    bool prepareWorkers(int n);
    // The waist offset a sweep seeks frame `frame` with, and where a plain pass puts one.
    const Vector3& seekOffset(int frame) const;
    void storePlainOffset(int frame, const Vector3& offset);

    // Boundary smoothers, bound into boundarySmoother.
    void applyCubicBoundarySmoother(int startFrame, int direction);
    void applyQuinticBoundarySmoother(int startFrame, int direction);

    // Boundary CM adjustment.
    void calcBoundaryCmAdjustment();
    bool calcBoundaryCmAdjustmentSide(int startFrame, int direction);
    bool matchCmToTarget(int frame, const Vector3& target, Vector3& waistOffset);

    // The filter's state: its parameters (defaults in the constructor), the quantities a run
    // derives from them, and the work sequences the steps of a run share.
    std::vector<double> orgJointValues;
    Vector3 orgRootPosition;
    Matrix3 orgRootAttitude;
    int initialWaistTrajectoryMode;
    double timeRangeLower;        // [s]
    double timeRangeUpper;        // [s]
    double beginTime;             // [s]
    double endTime;               // [s]
    double startingMargin;        // [s]
    double preInitialDuration;    // [s]
    double postFinalDuration;     // [s]
    double dynamicsTimeRatio;
    BodyPtr body;
    Link* baseLink;
    LinkTraverse fkTraverse;
    PoseProvider* provider;
    bool plainPassPending;
    std::vector<boost::optional<double>> jointValues;
    int numIterations_;
    int beginFrame;
    int endFrame;
    int numFilteredFrames;
    int filterBeginFrame;
    double frameRate;             // [frames/s]
    double timeStep;              // [s]
    double dynamicsTimeStep;      // [s]
    double dynamicsTimeStep2;     // [s²]
    double gravity;               // [m/s²]
    double mg;                    // [N]
    Vector3 cm;                   // world [m]
    Vector3 prevP;
    Vector3 prevL;
    Vector3 dP;
    Vector3 dL;
    // The momentum rates of the evaluation before the last, how many evaluations since the
    // sweep began gave rates, and whether the next evaluation has no next pose (the last
    // frame), which carries the rates of the frames before on.
    Vector3 olderDP_ = Vector3::Zero();
    Vector3 olderDL_ = Vector3::Zero();
    int numRates_ = 0;
    bool ratesCarried_ = false;
    std::vector<double> poseJointValues_; // scratch of calcMidStepMomentum
    Vector3 zmp;                  // world [m]
    Vector3 desiredZmp;           // world [m]
    Vector3 zmpError;             // [m]
    std::vector<TridiagonalRow> rows;
    std::vector<AxisRow> rowsY_;
    std::vector<ResponseSample> responseSamples_;
    bool responseKnown_ = false; // measured in this run
    std::vector<Vector3> waistOffsetSeq;  // per frame 0 … endFrame, world [m]
    Link* waistLink;
    int waistLinkIndex;
    int boundaryConditionType;
    int boundarySmootherType;
    bool isBoundarySmootherEnabled;
    double boundarySmootherTime;  // [s]
    boost::function<void(int startFrame, int direction)> boundarySmoother;
    int numBoundarySmootherFrames;
    bool smoothEndingBoundary;
    bool isBoundaryCmAdjustmentEnabled;
    double boundaryCmAdjustmentTransitionTime; // [s]
    double numBoundaryCmAdjustmentFrames;      // whole number of frames
    std::vector<Vector3> boundaryCmAdjustmentSeq; // per frame, world [m]

    // Set when an evaluation found no desired ZMP at the provider's time; the run then fails
    // instead of reading an empty value.
    bool isDesiredZmpMissing;
    // Whether the seek of the last initBodyKinematics succeeded.
    bool initSeekSucceeded_ = true;

    // Shared sweeps: the threads allowed, the workers of this run (each with a copy of the
    // body and of the provider), and for a worker the balancer it sweeps for. In a plain pass
    // every share seeks with the offsets from before the pass (plainSnapshot_, frames from
    // filterBeginFrame on) and writes those of its own frames (from ownFirstFrame_ on).
    int numThreads_ = 0;
    int minSweepShareFrames_ = kMinSweepShareFrames;
    bool providerCopyRefused_ = false;
    int widestSweep_ = 1; // the most shares a sweep of the last run had
    std::vector<std::unique_ptr<WaistBalancer>> workers_;
    std::unique_ptr<PoseProvider> ownProvider_;
    WaistBalancer* owner_ = nullptr;
    const std::vector<Vector3>* plainSnapshot_ = nullptr;
    int ownFirstFrame_ = 0;

    // The run size limit and the outcome of the last run.
    double maxRunBytes_;
    RunStatus lastStatus_;
    std::string lastError_;
    PoseFailures lastPoseFailures_;
};

}  // namespace vlm
