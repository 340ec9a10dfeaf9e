#pragma once
#include <memory>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/Export.h"

namespace vlm {

// The ZMP that a recorded motion really produces, recomputed from its joint values and root
// link poses (link 0 of the link-position sequence) with the body's model, frame by frame.
//
// Compact stencil: the state of frame f comes from frames f−1, f, f+1 only,
//   q̇ = (q[f+1] − q[f−1]) / 2h,  q̈ = (q[f+1] − 2·q[f] + q[f−1]) / h²     (h = 1 / frame rate)
// for every joint and the root position; the root's world angular velocity and acceleration
// from the two rotation steps ω± (rotation vectors of R[f+1]·R[f]ᵀ and R[f]·R[f−1]ᵀ over h):
//   ω = (ω₊ + ω₋) / 2,  ω̇ = (ω₊ − ω₋) / h.
// At the first and last frame the stencil of the neighbouring interior frame c is used, its
// velocity carried to the end frame with that acceleration (the one-sided difference of second
// order); in a motion of four frames or more the acceleration there is extrapolated from c and
// the next frame inward, 2·q̈[c] − q̈[c ± 1] (the one-sided second difference, of second order as
// the centred one: c's alone would be of first order at the ends). Forward kinematics then gives every
// link's velocity and acceleration, and Newton–Euler over the links gives the rate of change of
// momentum (world, about the world origin):
//   dP = ∑ mᵢ·a_cᵢ,  dL = ∑ cᵢ × mᵢ·a_cᵢ + Iᵢ·ω̇ᵢ + ωᵢ × Iᵢ·ωᵢ   (Iᵢ = Rᵢ·Īᵢ·Rᵢᵀ),
// which is what an inverse-dynamics computation of the same joint and root state gives as the
// ground wrench (tested against a second engine in physics/tests). Then, for each frame f of
// fromFrame … toFrame (clipped to the motion):
//   zmp.x = (M·g·cx + zd·dPx − dLy) / (M·g + dPz),  zmp.y = (M·g·cy + zd·dPy + dLx) / (M·g + dPz),
// at the height zd = zmpHeight [m], world coordinates. Where the vertical force M·g + dPz is
// not positive the ZMP is undefined and the CM's ground projection is given instead.
// A motion of two frames has no acceleration (a straight line between them).
// The body is left posed at the last frame, with its velocities and accelerations.
// The frames are evaluated several at once, one per lane of a vector (motionZmpLanes), with the
// fixed links' mass folded into their carriers (Body::massCarriers); with numThreads > 1 a long
// motion's frames are shared out among that many threads. A frame gives the same numbers in
// any lane and on any thread. The two end frames of a motion of four frames or more, whose
// stencil reaches a frame further in, are evaluated afterwards one at a time.
struct MotionZmp {
    int firstFrame = 0;
    std::vector<Vector3> zmp;   // entry i belongs to frame firstFrame + i
    std::vector<Vector3> cm;    // CM, world [m]
    std::vector<double> force;  // vertical ground force M·g + dPz [N]
};

VLM_HOST_EXPORT MotionZmp calcMotionZmp(Body& body, const BodyMotion& motion, int fromFrame,
                                        int toFrame, double gravity = 9.8,
                                        double zmpHeight = 0.0, int numThreads = 1);
// The same arithmetic on one frame at a time, on one thread: the scalar kernel the lanes are
// held to (tests, benchmarks).
VLM_HOST_EXPORT MotionZmp calcMotionZmpOneLane(Body& body, const BodyMotion& motion, int fromFrame,
                                               int toFrame, double gravity = 9.8, double zmpHeight = 0.0);
// How many frames calcMotionZmp evaluates at once in the running kernel variant
// (host/KernelVariant.h).
VLM_HOST_EXPORT int motionZmpLanes();
// The floating-point operations of one frame of calcMotionZmp, counted in one lane: every
// addition (subtraction, comparison), multiplication and division of the stencil, forward
// kinematics, momentum rates and ZMP, none of the per-frame scalar work (the root's rotation
// steps). For the benchmarks' vector floor.
struct OperationCount {
    long long additions = 0, multiplications = 0, divisions = 0;
};
VLM_HOST_EXPORT OperationCount motionZmpOperationsPerFrame(Body& body);

// The world poses of some of a body's links along a motion, frame by frame (the joint values and
// root pose a frame gives, forward kinematics), several frames at once, one per lane of a
// vector as calcMotionZmp: for the passes that read where the feet are. Only the walk to those
// links is computed. The body's model is read and its state left as it is; joints the motion
// does not give take the body's values, mimic joints follow their masters. A frame's poses are
// the same in whichever call and lane they are computed.
class VLM_HOST_EXPORT MotionLinkPoses {
public:
    static constexpr int kMaxFrames = 64; // frames per call of poseFrames

    // links: Link::index of each link wanted.
    MotionLinkPoses(Body& body, const std::vector<int>& links);
    ~MotionLinkPoses();
    MotionLinkPoses(const MotionLinkPoses&) = delete;
    MotionLinkPoses& operator=(const MotionLinkPoses&) = delete;

    // Poses at frames first … first + count − 1 of the motion (1 ≤ count ≤ kMaxFrames, all
    // within the motion, which has at least the root link's poses).
    void poseFrames(const BodyMotion& motion, int first, int count);
    // Of link i (its position in `links`) at frame f of the last poseFrames: world [m], link to
    // world.
    const Vector3& position(int f, int i) const;
    const Matrix3& attitude(int f, int i) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Poses the body at frame f of the motion with the compact stencil above: joint values,
// velocities and accelerations, the root link's pose, velocity and acceleration, then forward
// kinematics of all three. The stencil reads only frames firstFrame … lastFrame (−1: the last
// frame of the motion), as if the motion began and ended there: for a motion written over part
// of its frames. f must lie in that range, which needs at least two frames.
VLM_HOST_EXPORT void setMotionFrameState(Body& body, const BodyMotion& motion, int f,
                                         int firstFrame = 0, int lastFrame = -1);

// Rate of change of the body's linear momentum dP [N] and of its angular momentum about the
// world origin dL [N·m], world, from the current link poses, velocities and accelerations
// (Newton–Euler over the links, as above).
VLM_HOST_EXPORT void calcMomentumDerivative(const Body& body, Vector3& dP, Vector3& dL);

// Signed distance [m] of the point p (x, y) to the edge of the convex hull of the n points
// (x, y; z is ignored): positive inside, negative outside. When the points lie on one line the
// hull has no inside and the result is minus the distance to it. At most kMaxSupportPoints
// points (more are ignored); n = 0 gives −infinity. Allocates nothing.
constexpr int kMaxSupportPoints = 128; // eight soles of kMaxSoleCorners (host/io/LinkGeometry.h)
VLM_HOST_EXPORT double signedDistanceToSupportHull(const Vector3& p, const Vector3* points, int n);

// The convex hull of the points' (x, y), counter-clockwise, without collinear vertices,
// written to `hull` (room for n points; each point as given, z included); its number of
// vertices. At most kMaxSupportPoints points (more are ignored). Allocates nothing.
VLM_HOST_EXPORT int supportHull(const Vector3* points, int n, Vector3* hull);

}  // namespace vlm
