#pragma once
// An independent check of a written motion in a second dynamics engine (DART).
//
// Two checks of a BodyMotion (joint values and root link poses per frame at its frame rate):
// - inverseDynamics(): the ground wrench the motion needs, from the engine's inverse dynamics of
//   a free-floating robot without contacts, its centre of pressure, and how that point sits in
//   the support polygon of the links planned in contact;
// - simulate(): the robot simulated with its collision shapes on a flat floor (top at z = 0),
//   joints driven by servo actuators that track the motion within the URDF's effort limits;
//   whether it stays upright, and its trajectory.
// Usage:
//   PhysicsModel model;
//   if (!model.load(urdfPath, body, {}, &error)) ...;           // body: the host model of urdfPath
//   const ContactPlan plan = contactPlanFromKeyPoses(*body, seq, provider, motion);
//   const InverseDynamicsReport id = inverseDynamics(model, motion, plan);
//   const SimulationReport sim = simulate(model, motion, plan);
//   std::cout << formatPhysicsSummary("balanced", id, sim);
// World frame and units as in host/Link.h (z up, SI). The host body passed to load() is posed
// by every check (it computes the motion's velocities and accelerations, host/ZmpAnalysis.h).
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/EigenTypes.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "physics/Export.h"

namespace vlm::physics {

// A link whose sole is on the floor at one frame.
struct SoleContact {
    int linkIndex = -1;               // Body::link(j) index
    std::array<Vector3, 4> corners{}; // the sole's corners, world [m]
};

// The links planned in contact, frame by frame (entry f belongs to motion frame f). The support
// polygon of a frame is the convex hull of its contacts' corners; a frame without contacts is
// planned flight and has no support polygon.
struct ContactPlan {
    std::vector<std::vector<SoleContact>> frames;
    // Links planned in contact whose sole has no size (no box collision shape and none given in
    // the motion file): with any, no frame's support polygon is known.
    std::vector<int> linksWithoutSole;
};

// The contact plan of any motion: `links` (the held links or feet) are on the floor where
// isContact(slot, t) says so, each with its sole (soleOf(slot); null when it has none) placed
// where `motion` puts the link. Frame f is the time f / frame rate held to beginTime … endTime
// [s], as the balancer seeks it. Poses body.
VLM_PHYSICS_EXPORT ContactPlan contactPlanFrom(Body& body, const BodyMotion& motion,
                                               const std::vector<int>& links,
                                               const std::function<bool(int slot, double t)>& isContact,
                                               const std::function<const Sole*(int slot)>& soleOf,
                                               double beginTime, double endTime);

// The contact plan of a key-pose motion: its held links, in contact as KeyPoseContacts
// (host/trajectory/Sampling.h) has them, with the provider's soles (KeyPoseProvider::sole).
VLM_PHYSICS_EXPORT ContactPlan contactPlanFromKeyPoses(Body& body, const KeyPoseSeq& seq,
                                                       const KeyPoseProvider& provider,
                                                       const BodyMotion& motion);

// The robot in the engine, loaded once from its URDF and matched to the host body by joint and
// link names. Not copyable; one check at a time (the checks pose the host body and the engine's robot).
class VLM_PHYSICS_EXPORT PhysicsModel {
public:
    PhysicsModel();
    ~PhysicsModel();
    PhysicsModel(const PhysicsModel&) = delete;
    PhysicsModel& operator=(const PhysicsModel&) = delete;

    // Loads `urdfPath` for `body` (the host model loaded from the same file); its <visual>
    // elements are left out (the engine needs none). Collision meshes are found and read by the
    // host's one rule (host/io/MeshFile.h: the model's folder, its package and `meshDirs`, the
    // user's mesh paths; only files that parse as the mesh format they claim) and handed to the
    // engine from memory; one that cannot be taken is left out of the engine's model with one
    // line in leftOutMeshes(). False with one line in *error ("robot.urdf: ..." or
    // "robot.urdf:12: ...") when the file does not load, has a mirrored collision mesh (a scale
    // component ≤ 0, which the engine cannot represent), or does not match the body (a host
    // joint or link missing in the engine's model, another root, another total mass).
    bool load(const std::string& urdfPath, BodyPtr body, const std::vector<std::string>& meshDirs = {},
              std::string* error = nullptr);
    // The same from the text of the URDF document at `urdfPath` (read by the caller, e.g. once
    // for every part of a run); its meshes are found from `urdfPath`'s folder.
    bool loadFromString(const std::string& urdfText, const std::string& urdfPath, BodyPtr body,
                        const std::vector<std::string>& meshDirs = {}, std::string* error = nullptr);
    // The collision meshes the last load left out, one line each naming the file, the mesh and
    // why ("robot.urdf:12: the collision mesh \"x.stl\" of link \"foot\" is left out of the
    // physics check: not found (...)").
    const std::vector<std::string>& leftOutMeshes() const;
    bool isLoaded() const;
    const BodyPtr& body() const;
    double totalMass() const; // [kg] the engine's model

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct InverseDynamicsOptions {
    double gravity = 9.8;           // [m/s²]
    double copHeight = 0.0;         // [m] height of the floor the centre of pressure lies on
    double nearLiftOffRatio = 0.1;  // a vertical force below this share of the weight is flagged
    // First frame written (a generation over part of the time range writes from there): earlier
    // frames are not read and get no wrench (zero, without support).
    int firstFrame = 0;
};

// The ground wrench of one frame, world: force [N] and moment about the world origin [N·m].
struct FrameWrench {
    Vector3 force = Vector3::Zero();
    Vector3 moment = Vector3::Zero();
    Vector3 cop = Vector3::Zero(); // centre of pressure at copHeight [m]; the CM's projection without upward force
    double margin = 0.0;           // [m] signed distance of cop to the support polygon's edge, positive inside
    bool hasSupport = false;       // the plan has a link in contact at this frame (margin is defined)
};

struct InverseDynamicsReport {
    bool valid = false;
    std::string error;             // why not valid
    std::vector<FrameWrench> frames; // one per motion frame
    bool supportKnown = true;      // false when the plan has links without a sole size: no margins
    double weight = 0.0;           // M·g [N]
    int framesWithSupport = 0;
    int framesOutside = 0;         // frames whose centre of pressure is outside the support polygon
    double minMargin = 0.0;        // [m] smallest margin over the frames with support
    double minMarginTime = 0.0;    // [s]
    double maxFrictionRatio = 0.0; // largest |f_xy| / f_z over frames with upward force
    double maxFrictionRatioTime = 0.0;
    double minVerticalForce = 0.0; // [N]
    double minVerticalForceTime = 0.0;
    bool flight = false;           // some frame needs a vertical force ≤ 0 (the floor cannot pull)
    bool nearLiftOff = false;      // some frame's vertical force is below nearLiftOffRatio·weight

    // The floor can produce the wrench (friction aside): the centre of pressure stays inside the
    // support polygon and the vertical force stays positive.
    bool feasible() const { return valid && supportKnown && framesOutside == 0 && !flight; }
};

// Inverse dynamics of `motion` with a free-floating root and no contacts: per frame the wrench
// the root needs from the world, which is what the floor must supply. Each frame's joint and root
// velocities and accelerations come from frames f−1, f, f+1 exactly as the host's ZMP evaluator
// takes them (setMotionFrameState, host/ZmpAnalysis.h), so the two differ only by their dynamics.
// `plan` gives the support polygons; frames beyond it have none. Allocates only the report.
VLM_PHYSICS_EXPORT InverseDynamicsReport inverseDynamics(
    const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
    const InverseDynamicsOptions& options = InverseDynamicsOptions());

enum class CollisionDetector { Dart, Bullet };

struct SimulationOptions {
    double timeStep = 0.001;         // [s]
    double gravity = 9.8;            // [m/s²]
    double friction = 1.0;           // Coulomb coefficient of the floor and of the robot's shapes
    CollisionDetector detector = CollisionDetector::Dart;
    // Servo command of each joint: velocity of the motion + positionGain·(planned − actual) [1/s].
    double positionGain = 50.0;
    double fallTilt = 0.5;           // [rad] tilt of the root from its planned attitude that counts as a fall
    double liftThreshold = 0.005;    // [m] a planned contact whose sole rises this far off its plan has lifted
    double afterFall = 0.5;          // [s] simulated after a fall; later frames hold the last pose
    // First frame written: the simulation starts there; earlier frames of the trajectory hold
    // the motion's pose at that frame.
    int firstFrame = 0;
};

struct SimulationReport {
    bool valid = false;
    std::string error;
    bool upright = false;          // the tilt never reached fallTilt
    double fallTime = -1.0;        // [s] first time the tilt reached fallTilt, −1 when upright
    std::vector<double> tilt;      // [rad] per frame: angle between the simulated and the planned root z axis
    double maxTilt = 0.0;          // [rad]
    double maxTiltTime = 0.0;      // [s]
    double maxFootLift = 0.0;      // [m] largest rise of a planned contact's sole (its lowest corner) off its plan
    double firstLiftTime = -1.0;   // [s] first time a planned contact lifted by liftThreshold, −1 when never
    double maxRootDrift = 0.0;     // [m] largest horizontal distance of the root from its plan
    double finalRootDrift = 0.0;   // [m] at the last frame
    double simulatedTime = 0.0;    // [s] of motion simulated
    double wallTime = 0.0;         // [s] the simulation took
    BodyMotion trajectory;         // the simulated motion: joints and root pose (link 0) per frame, same frame rate

    bool stoodUp() const { return valid && upright; }
};

// Simulates the robot from the motion's first frame written (pose and velocities of the plan), its
// servos tracking the motion, for the motion's duration. Stops afterFall seconds after a fall.
// Refused (valid false, the reason in error) when a link of the plan has no collision shape.
VLM_PHYSICS_EXPORT SimulationReport simulate(const PhysicsModel& model, const BodyMotion& motion,
                                             const ContactPlan& plan,
                                             const SimulationOptions& options = SimulationOptions());

// The summary lines of both checks of one motion, as every application prints them, each line
// ending in '\n' and starting with "Physics (<label>): ", e.g. label "balanced" or "unbalanced".
VLM_PHYSICS_EXPORT std::string formatPhysicsSummary(const std::string& label,
                                                    const InverseDynamicsReport& id,
                                                    const SimulationReport& sim);

}  // namespace vlm::physics
