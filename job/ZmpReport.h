#pragma once
// How well a generated motion follows its desired ZMP.
//
// The ZMP is recomputed from the motion as written (joint values and root link poses) with
// the host model, by central differences of the momentum (host/ZmpAnalysis.h), and compared
// with the pose provider's desired ZMP frame by frame. Nothing is taken from the balancer's
// own fields. Errors are horizontal (x, y), world coordinates, in metres.
#include <string>
#include <vector>
#include "job/MotionJob.h"
#include "balancer/FrameWindows.h"
#include "host/BodyMotion.h"
#include "host/EigenTypes.h"
#include "host/SettingSpec.h"
#include "host/ZmpAnalysis.h"

namespace vlm::apps {

// The desired ZMP (world [m]) of every frame beginFrame … endFrame, the provider sought at
// the frame's time held to beginTime … endTime, as the balancer seeks it. A frame without a
// desired ZMP keeps the previous one (zero at first); the first such frame goes to
// *firstMissingFrame, −1 when every frame has one. Seeks the provider.
std::vector<Vector3> desiredZmpSeq(PoseProvider& provider, const FrameWindows& windows,
                                   int* firstMissingFrame = nullptr);
// The same of the job's provider, a long motion on up to numThreads threads, each seeking its
// own provider of the motion (MotionJob::newProvider); the same values as on one thread.
std::vector<Vector3> desiredZmpSeq(MotionJob& job, const FrameWindows& windows,
                                   int* firstMissingFrame, int numThreads);

struct AxisError {
    double max = 0.0; // largest |desired − recomputed| [m]
    double rms = 0.0; // root mean square [m]
};

// The recomputed ZMP of a motion and its error against the desired one.
struct ZmpTrack {
    int firstFrame = 0;               // frame of entry 0 of `zmp` (the windows' beginFrame)
    std::vector<Vector3> zmp;         // recomputed ZMP, world [m], frames beginFrame … endFrame
    std::vector<Vector3> cm;          // the centre of mass, world [m], the same frames
    AxisError x, y;                   // over the frames statsBegin … statsEnd
    double maxHorizontal = 0.0;       // largest horizontal distance |(ex, ey)| [m], same frames
    bool valid = false;               // false when the motion does not cover the windows
};

// Recomputes the ZMP of `motion` (a generation of `job` over `windows`) at the height of the
// desired ZMP and compares it with `desired` (desiredZmpSeq). Poses job.body(); a long
// motion on up to numThreads threads (calcMotionZmp).
ZmpTrack analyseZmp(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                    const std::vector<Vector3>& desired, double gravity, int numThreads = 1);

// Signed distance [m] of the point p (x, y) to the edge of the convex hull of the n points
// (x, y; z is ignored): positive inside, negative outside. When the points lie on one line the
// hull has no inside and the result is minus the distance to it. At most kMaxHullPoints
// points (more are ignored); n = 0 gives −infinity. Allocates nothing.
constexpr int kMaxHullPoints = kMaxSupportPoints;
double signedDistanceToHull(const Vector3& p, const Vector3* points, int n);

// The smallest support polygon margin of a ZMP track over the written frames.
struct SupportMargin {
    bool known = false;   // false when a foot in contact has no sole size
    double min = 0.0;     // [m] signed distance to the polygon edge, negative outside
    double time = 0.0;    // [s] when the minimum occurs
};

// How far a held link moves while it is on the floor: the largest distance [m] from where it
// touched down, over the written frames. Poses job.body(); a long motion on up to numThreads
// threads, each posing its own copy (the same result as on one thread), as supportMargin.
struct FootDrift {
    double max = 0.0;  // [m]
    std::string link;  // the link that moved most; empty when none is ever on the floor
    double time = 0.0; // [s]
};
FootDrift footDrift(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                    int numThreads = 1);

// How far a held link's sole turns away from the floor while it is on it: the largest angle
// between the link's z axis (its sole's normal) and the world's z axis over the written frames
// where the link is in contact. A leg that holds the foot's full pose leaves none; one of fewer
// joints, or coupled to the other leg, leaves what it cannot hold. Poses job.body(); a long
// motion on up to numThreads threads, as footDrift.
struct SoleTilt {
    bool known = false; // false when no link is ever on the floor
    double max = 0.0;   // [rad]
    std::string link;   // the link whose sole tilts most
    double time = 0.0;  // [s]
};
SoleTilt soleTilt(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                  int numThreads = 1);
// The tilt [deg] a sole on the floor may keep before --strict fails the run: option
// "sole-tilt-tolerance", 0 to 90 deg, default 0.5 (the edge of a sole 12 cm wide then lifts
// about 1 mm).
const SettingSpec& soleTiltToleranceSetting();

// Link::index of each of the job's contact links, in slot order.
std::vector<int> contactLinks(const MotionJob& job);
// Poses `poses` for frame f of a pass over frames first … last that reads them frame by frame:
// the next MotionLinkPoses::kMaxFrames frames (up to last) each time f reaches them.
void poseLinksFor(MotionLinkPoses& poses, const BodyMotion& motion, int f, int first, int last);

// Joints whose written value lies outside their limits: the first such frame of the joint
// that is furthest out.
struct LimitViolation {
    std::string joint;   // empty when every written value is within its limits
    double value = 0.0;  // [rad] or [m]
    double limit = 0.0;  // the limit it passes
    double time = 0.0;   // [s]
};
LimitViolation jointLimitViolation(const Body& body, const BodyMotion& motion,
                                   const FrameWindows& windows);

// The support polygon of every written frame (beginFrame … endFrame): the convex hull of the
// soles on the floor, counter-clockwise, world x, y [m]; empty where nothing is on the floor.
// Poses job.body().
std::vector<std::vector<Eigen::Vector2d>> supportPolygons(MotionJob& job, const BodyMotion& motion,
                                                          const FrameWindows& windows);

// The support polygon of a frame is the convex hull of the soles of the held links that are on
// the floor (in contact at the key poses on both sides of the frame's time), their outlines
// placed where the motion puts those links (a tilted sole as it lies, seen from above). Poses
// job.body(). Unknown when a link on the floor has no sole size, or when the soles' corners
// together are more than kMaxHullPoints.
SupportMargin supportMargin(MotionJob& job, const BodyMotion& motion, const FrameWindows& windows,
                            const ZmpTrack& track, int numThreads = 1);

}  // namespace vlm::apps
