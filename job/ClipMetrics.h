#pragma once
// What a clip shows of whether a robot can perform it, measured on its frames, and the verdict
// drawn from that: the figures a dataset is sorted by (docs/velmora-balance.md, "Feasibility
// metrics and verdicts").
//
// Every figure is measured twice by a run: *before*, on the clip as given (a dense motion's
// frames as read, before the provider filters or pins anything; a key-pose motion as its key
// poses are interpolated, the unbalanced generation), and *after*, on the written result. Per
// frame, in world coordinates (z up):
// - the ZMP recomputed from the motion (host/ZmpAnalysis.h) against the support polygon, the
//   convex hull of the soles of the links on the floor: its smallest signed distance to the
//   polygon's edge and the share of the frames on the floor where it lies outside;
// - its largest horizontal error against the desired ZMP, over the run's comparison window;
// - penetration: how far the lowest point of any collision geometry lies below the floor
//   (world z = the dense options' floor height, else 0), largest, and the share of the frames
//   where it exceeds kPenetrationTolerance;
// - foot slide: how far a foot on the floor moves horizontally from where its sole touched
//   down (its sole centre), largest;
// - flight: the share of the frames with no foot on the floor.
// And how far the repair moved the motion: the root link's horizontal shift and the largest
// change of a revolute joint, result against the clip as given at the result's frames.
//
// A frame's contacts: after, and before for key poses, those the run holds (MotionJob's
// contact links); before for a dense motion, the file's contact columns, else inferred from
// the frames as read by the contact rule of host/trajectory/ContactPhases.h with the run's
// options.
//
// The metrics are computed here once; the summary (job/RunSummary.h) carries them to the text,
// the JSON, Python, the batches' tables and the dataset page.
#include <string>
#include <vector>
#include "balancer/FrameWindows.h"
#include "host/BodyMotion.h"
#include "host/SettingSpec.h"
#include "host/io/LinkGeometry.h"
#include "job/MotionJob.h"
#include "job/ZmpReport.h"

namespace vlm::apps {

// Depth below the floor [m] beyond which a frame counts as penetrating (penetration_share).
constexpr double kPenetrationTolerance = 0.010;

// The figures of one motion; lengths [m], shares of frames 0 … 1.
struct MotionMetrics {
    bool measured = false;          // false: not measured (after, under --check)
    int frames = 0;                 // frames measured
    bool supportKnown = false;      // a foot on the floor in some frame, and every such foot with a sole
    double zmpOutsideShare = 0.0;   // of the frames with a foot on the floor
    double supportMarginMin = 0.0;  // [m] negative outside
    double supportMarginTime = 0.0; // [s]
    bool errorKnown = false;        // a desired ZMP to compare with
    double zmpErrorMax = 0.0;       // [m] horizontal, over the comparison window
    double penetrationShare = 0.0;
    double penetrationMax = 0.0;    // [m]
    double footSlideMax = 0.0;      // [m]
    std::string footSlideLink;      // the foot that slid most
    double flightShare = 0.0;
};

// How far the repair moved the motion: the result against the clip as given, frame by frame
// over the written frames.
struct RepairMetrics {
    bool measured = false;
    double waistShiftMax = 0.0;   // [m] horizontal distance of the root link
    double waistShiftRms = 0.0;   // [m]
    double jointChangeMax = 0.0;  // [rad] of the revolute joints
    std::string jointChangeJoint; // the joint that changed most
};

struct ClipMetrics {
    MotionMetrics before, after;
    RepairMetrics repair;
};

// The thresholds of the verdicts (options of both programs and both batches; table below).
struct VerdictThresholds {
    double minMargin = 0.0;        // [m] the smallest support margin a feasible motion keeps
    double maxPenetration = 0.010; // [m]
    double maxFootSlide = 0.010;   // [m]
    double maxFlightShare = 0.0;
};

// One threshold: its rule (key = option name, in mm or a share, as the user gives it) and its
// value in a VerdictThresholds in those units.
struct VerdictThreshold {
    const SettingSpec& rule;
    double (*get)(const VerdictThresholds& t);
    void (*set)(VerdictThresholds& t, double value);
};
// min-margin, max-penetration, max-foot-slide, max-flight-share: what every front end offers.
const std::vector<VerdictThreshold>& verdictThresholds();

enum class Verdict {
    None,       // not judged
    Feasible,   // needed nothing
    Repaired,   // had faults balancing removed
    Repairable, // --check: has faults only balancing may remove (the ZMP outside, a foot sliding)
    Infeasible, // has faults after balancing (or, under --check, faults balancing cannot remove)
    Failed,     // could not be read or run
};
// "feasible", "repaired", "repairable", "infeasible", "failed" ("" for None).
const char* verdictName(Verdict v);
// The verdict of a name; None for any other text.
Verdict verdictOf(const std::string& name);

struct ClipVerdict {
    Verdict verdict = Verdict::None;
    std::string reason; // what was wrong (Repaired, Repairable, Infeasible) or why it failed
};

// The verdict of measured metrics. Without `after` (checkOnly) the faults of `before` decide:
// none Feasible; penetration or flight Infeasible; else Repairable. With it: faults left after
// Infeasible, else faults before Repaired, else Feasible. `strictWarnings`: lines of the
// summary a robot cannot perform the result with (a joint beyond its limits); they make it
// Infeasible too.
ClipVerdict judgeClip(const ClipMetrics& metrics, const VerdictThresholds& thresholds,
                      const std::vector<std::string>& infeasibleWarnings = {});

// ---- Measuring ---------------------------------------------------------------------------

// What the per-frame pass needs of a motion: frames first … last of `motion`, the time of
// frame f being timeOrigin + f / motion.frameRate() [s]; per frame and foot whether the foot
// is on the floor (entry (f − first)·feet.size() + slot); its recomputed ZMP (entry f − first,
// world [m]); the floor's height and the collision shapes.
struct FramePassInput {
    const BodyMotion* motion = nullptr;
    int first = 0, last = -1;
    double timeOrigin = 0.0;
    const std::vector<char>* contact = nullptr;
    const std::vector<int>* feet = nullptr;          // link index per slot
    const std::vector<const Sole*>* soles = nullptr; // per slot; null where the link has none
    const std::vector<Vector3>* zmp = nullptr;       // null: no margin
    double floorHeight = 0.0;                        // world z [m]
    const std::vector<LinkShape>* shapes = nullptr;
};

// The metrics of one pass over the frames (all but the ZMP error), on up to numThreads
// threads (the same figures as on one thread); only the feet and the links with collision shapes
// are posed (MotionLinkPoses).
MotionMetrics measureFrames(Body& body, const FramePassInput& in, int numThreads);

// The contact flags of the job's contact links at the run's written frames (the entry layout
// of FramePassInput::contact), asked on the calling thread.
std::vector<char> jobContactFlags(const MotionJob& job, const FrameWindows& windows);

// The metrics of a generated motion of the job (frames windows.beginFrame … endFrame, as
// written) with its ZMP track (analyseZmp, its sequence kept). `floorHeight` [m].
MotionMetrics measureGenerated(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                               const ZmpTrack& track, double floorHeight, int numThreads);

// The metrics of a dense motion's frames as read (job.dense; no provider needed), within the
// windows' span; the desired ZMP the run's of its written frames (`desired`, desiredZmpSeq of
// the windows) interpolated at the frames' times, or without it the job's provider's where it
// has one; `options` as the motion was read with. Poses job.body().
MotionMetrics measureRecording(MotionJob& job, const FrameWindows& windows,
                               const DenseMotionProviderOptions& options, double gravity, int numThreads,
                               const std::vector<Vector3>* desired = nullptr);

// The repair of a generated result against the clip as given: a dense motion's frames as
// read, interpolated at each written frame's time (job.dense), or a key-pose motion's
// unbalanced root positions (rootPositions) and its provider's joint values unshifted.
RepairMetrics measureRepair(MotionJob& job, const BodyMotion& result, const FrameWindows& windows,
                            const std::vector<Vector3>& unbalancedRoot, int numThreads);

// The floor the metrics measure penetration against: the dense options' floor height, else 0.
double metricsFloorHeight(const DenseMotionProviderOptions& options);

}  // namespace vlm::apps
