#pragma once
// An independent check of a written motion in a second dynamics engine (DART).
//
// Two checks of a BodyMotion (joint values and root link poses per frame at its frame rate):
// - inverseDynamics(): the ground wrench the motion needs, from the engine's inverse dynamics of
//   a free-floating robot without contacts, its centre of pressure, and how that point sits in
//   the support polygon of the links planned in contact;
// - simulate(): the robot simulated on a flat floor (top at z = 0), its soles and collision
//   shapes as contact geometry, joints driven by servo actuators that track the motion under a
//   controller (host/ControllerVariants.h); whether it stays upright, and its trajectory;
//   simulateVariants(): the same under each controller of a set and the verdict over them.
// The engine's model is built from the robot as the host holds it (the Body, its collision
// shapes and soles), whatever file it came from; the engine parses no robot file.
// Usage:
//   PhysicsModel model;
//   if (!model.load({body, collisions, soles, "robot.urdf"}, &error)) ...;
//   const ContactPlan plan = contactPlanFromKeyPoses(*body, seq, provider, motion);
//   const InverseDynamicsReport id = inverseDynamics(model, motion, plan);
//   const VariantsReport sims = simulateVariants(model, motion, plan);
//   std::cout << formatPhysicsSummary("balanced", id, sims.runs.front(), &sims.verdict);
// What DART prints (its console) is kept from the user and counted into the reports.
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
#include "host/ControllerVariants.h"
#include "host/PhysicsReport.h"
#include "host/EigenTypes.h"
#include "host/io/LinkGeometry.h"
#include "host/io/VisualGeometry.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/poseseq/KeyPoseSeq.h"
#include "physics/Export.h"

namespace vlm::physics {

// A link whose sole is on the floor at one frame.
struct SoleContact {
    int linkIndex = -1;  // Body::link(j) index
    SoleCorners corners; // the sole's outline corners, world [m]
};

// The links planned in contact, frame by frame (entry f belongs to motion frame f). The support
// polygon of a frame is the convex hull of its contacts' corners; a frame without contacts is
// planned flight and has no support polygon.
struct ContactPlan {
    std::vector<std::vector<SoleContact>> frames;
    // Links planned in contact whose sole has no size (no collision shape to stand on and none
    // given by hand): with any, no frame's support polygon is known.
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

// What the engine's model is built from: the robot as the host holds it, whatever file it came
// from. Link coordinates throughout (host/Link.h: a link's frame is its joint's frame).
struct PhysicsRobot {
    BodyPtr body;                       // the host model; posed by every check
    // The loaded model's collision shapes (host/io/VisualGeometry.h: boxes, spheres,
    // cylinders, meshes with their files found by the host's rule). What the engine's own
    // collision detection cannot collide is converted (see PhysicsModel::load).
    std::vector<VisualShape> collisions;
    // The soles of the links that touch the floor (the feet, the held links): each is that
    // link's contact geometry in place of its collision shapes; a sole without length or
    // width is none.
    std::vector<Sole> soles;
    std::string sourceName;             // the robot's file, for messages
};

// The radius [m] of the spheres that make a sole's contact geometry: one at each corner of the
// sole, resting on its plane (centre this far above it along the link's z axis), so a flat
// foot touches the floor at the corners its support polygon is made of, whatever its outline.
constexpr double kSoleSphereRadius = 0.005;

// The largest ratio of the heaviest moving part of a robot (a link with the links welded to
// it) to the lightest one with mass that the engine is handed: beyond it the masses are a
// unit mistaken, and the contact solver's matrix, whose entries go with the inverse masses,
// loses its digits. (Measured on the sample humanoid: one link at 1e-8 … 1e6 kg, ratios up to
// 1e14, simulate without a fault of the engine; a robot's dummy links of 1e-5 kg on 100 kg
// are ratios of 1e7.)
constexpr double kMaxMassRatio = 1e10;

// The robot in the engine, built once from the host body: one engine body per link (with the
// link's name, its joint's name, axis and offset, its mass, CM and inertia), a free joint on
// the root. Not copyable; one check at a time, except simulateVariants(), which runs its
// variants on threads of its own.
class VLM_PHYSICS_EXPORT PhysicsModel {
public:
    PhysicsModel();
    ~PhysicsModel();
    PhysicsModel(const PhysicsModel&) = delete;
    PhysicsModel& operator=(const PhysicsModel&) = delete;

    // Builds the engine's model of `robot`. Contact geometry: each sole is a sphere of
    // kSoleSphereRadius at each of its corners, in place of its link's collision shapes; the
    // other links' collision shapes as the engine's own collision detection can collide them
    // (boxes and spheres as they are; a cylinder, and a mesh read by the host's rule, as its
    // bounding box in its own frame, a mirrored mesh too; conversions said in one line of
    // notes()); a mesh that cannot be read is left out with one line of notes(). False with one
    // line in *error ("robot.urdf: ...") when the engine cannot take the robot: a value that is
    // not finite, a part of the robot more than kMaxMassRatio times as heavy as another (both
    // named), a sole of a link the body does not have.
    bool load(const PhysicsRobot& robot, std::string* error = nullptr);
    // The robot of the file at `robotPath` (URDF or MJCF), read by the host (`body`: the host
    // model of the same file; its collision shapes by loadRobotVisualGeometry, meshes found
    // beside the model and in `meshDirs`), with `soles` as its contact soles.
    bool load(const std::string& robotPath, BodyPtr body, const std::vector<std::string>& meshDirs = {},
              std::string* error = nullptr, const std::vector<Sole>& soles = {});
    // The same from the text of the robot file at `robotPath` (read by the caller).
    bool loadFromString(const std::string& robotText, const std::string& robotPath, BodyPtr body,
                        const std::vector<std::string>& meshDirs = {}, std::string* error = nullptr,
                        const std::vector<Sole>& soles = {});
    // What the last load said of the robot, one line each: collision meshes left out ("robot.urdf:
    // the collision mesh \"x.stl\" of link \"foot\" is left out of the physics check: not found
    // (...)"), shapes converted.
    const std::vector<std::string>& notes() const;
    // The collision meshes the last load left out, one line each (a part of notes()).
    const std::vector<std::string>& leftOutMeshes() const;
    bool isLoaded() const;
    const BodyPtr& body() const;
    double totalMass() const; // [kg] the engine's model

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The reports are the engine-neutral ones (host/PhysicsReport.h).
using vlm::FrameWrench;
using vlm::InverseDynamicsOptions;
using vlm::InverseDynamicsReport;
using vlm::SimulationReport;
using vlm::VariantsReport;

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
    // Reference between frames, servo rate, stiffness (each servo's command: the reference
    // velocity + positionGain·(reference − actual) [1/s]) and the friction of the floor and of
    // the robot's contact geometry (Coulomb).
    ControllerVariant controller;
    CollisionDetector detector = CollisionDetector::Dart;
    double fallTilt = 0.5;           // [rad] tilt of the root from its planned attitude that counts as a fall
    double liftThreshold = 0.005;    // [m] a planned contact whose sole rises this far off its plan has lifted
    double afterFall = 0.5;          // [s] simulated after a fall; later frames hold the last pose
    // First frame written: the simulation starts there; earlier frames of the trajectory hold
    // the motion's pose at that frame.
    int firstFrame = 0;
    bool recordTrajectory = true;    // keep the simulated motion and the tilt of every frame
};

// Simulates the robot from the motion's first frame written (pose and velocities of the plan), its
// servos tracking the motion, for the motion's duration. Stops afterFall seconds after a fall.
// Refused (valid false, the reason in error) when a link of the plan has no contact geometry.
VLM_PHYSICS_EXPORT SimulationReport simulate(const PhysicsModel& model, const BodyMotion& motion,
                                             const ContactPlan& plan,
                                             const SimulationOptions& options = SimulationOptions());

// The simulation under each variant (the controller of `options` replaced by the variant's),
// the variants shared among up to numThreads threads (0: every core; each variant's figures are
// the same whatever the count), and the verdict over them. Poses the host body on the calling
// thread only (each thread poses a copy).
VLM_PHYSICS_EXPORT VariantsReport simulateVariants(
    const PhysicsModel& model, const BodyMotion& motion, const ContactPlan& plan,
    const SimulationOptions& options = SimulationOptions(),
    const std::vector<ControllerVariant>& variants = controllerVariants(), int numThreads = 0);

// The summary lines of both checks of one motion, as every application prints them, each line
// ending in '\n' and starting with "Physics (<label>): ", e.g. label "balanced" or "unbalanced";
// with `variants`, a line with the verdict over them.
VLM_PHYSICS_EXPORT std::string formatPhysicsSummary(const std::string& label,
                                                    const InverseDynamicsReport& id,
                                                    const SimulationReport& sim,
                                                    const VariantVerdict* variants = nullptr);

}  // namespace vlm::physics
