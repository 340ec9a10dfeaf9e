#pragma once
// A second, independent check of a written motion, in MuJoCo (2.2.2).
//
// The robot as the host holds it (a Body: links, joints with axes and limits, masses, CMs,
// inertias) is written as a MuJoCo model (MJCF text made here, whatever file the robot came
// from) and compiled by MuJoCo: one body per link, a free joint on the root, a hinge or slide
// per movable joint, the soles of the feet as contact geometry, a floor plane (its top at
// z = 0) and a position servo on every movable joint. Two checks of a BodyMotion (joint values
// and root link poses per frame at its frame rate):
// - inverseDynamics(): the floor wrench the motion needs, from MuJoCo's inverse dynamics of the
//   free-floating robot without constraints, its centre of pressure, and how that point sits in
//   the support polygon of the soles in contact;
// - simulate(): the robot on the floor, its servos following the motion; whether it stays
//   upright, and its trajectory; simulateVariants(): the same under each controller of a set
//   (host/ControllerVariants.h) and the verdict over them.
// Usage:
//   MujocoModel model;
//   if (!model.load(body, soles, &error)) ...;              // soles: every link that may touch the floor
//   ContactSchedule contacts{soles, isContact, beginTime, endTime};
//   const InverseDynamicsReport id = inverseDynamics(model, motion, contacts);
//   const SimulationReport sim = simulate(model, motion, contacts);
//   const VariantsReport variants = simulateVariants(model, motion, contacts);
//   std::cout << formatMujocoSummary("balanced", id, sim, &variants.verdict);
// World frame and units as in host/Link.h (z up, SI). The host body handed to load() is posed
// by every check (it computes the motion's velocities and accelerations, host/ZmpAnalysis.h).
//
// MuJoCo's own warnings and errors never reach standard output or a log file: while a check
// runs they are counted into its report (engineWarnings) and an error ends the check with the
// reason in its report's error. The handlers are MuJoCo's process-wide ones, installed on first
// use; a program that uses MuJoCo elsewhere as well gets its messages counted and dropped.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/EigenTypes.h"
#include "host/io/LinkGeometry.h"
#include "host/ControllerVariants.h"
#include "host/PhysicsReport.h"
#include "mujoco/Export.h"

struct mjModel_;

namespace vlm::mujoco {

// The radius [m] of the spheres that make a sole's contact geometry: one at each corner of the
// sole, resting on the sole's plane (centre this far above it along the link's z axis), so a
// flat foot touches the floor at its sole's corners, the points its support polygon is made of.
constexpr double kSoleSphereRadius = 0.005;

// Which links touch the floor, and when: host-level data from whatever planned the motion
// (the held links of key poses, the feet of a dense motion).
struct ContactSchedule {
    // Per slot: a link that may touch the floor (Sole::linkIndex) and its sole; a sole without
    // length or width is not known (no support polygon, no contact geometry).
    std::vector<Sole> soles;
    std::function<bool(int slot, double t)> isContact; // t [s]
    // [s] Frame f is looked up at the time f / frame rate held to beginTime … endTime.
    double beginTime = 0.0;
    double endTime = 1e300;
};

// The robot in MuJoCo, written and compiled once from the host body. Not copyable; one check at
// a time, except simulateVariants(), which runs its variants on threads of its own.
class VLM_MUJOCO_EXPORT MujocoModel {
public:
    MujocoModel();
    ~MujocoModel();
    MujocoModel(const MujocoModel&) = delete;
    MujocoModel& operator=(const MujocoModel&) = delete;

    // Writes the model of `body` with the contact geometry of `soles` (those with a size; one
    // per link at most) and compiles it. One MuJoCo body per link; a link's body carries the mass
    // of the link and of the links welded to it through fixed joints (the host's mass carriers,
    // Body::massCarriers), which move as one rigid body, and a welded link's body none. False
    // with one line in *error when MuJoCo cannot take the robot, said before it is handed over:
    // a value that is not finite or beyond what describes a robot (host/io/UrdfLoader.h), an
    // offset rotation that is not a rotation, a chain of links deeper than MuJoCo reads (96), an
    // inertia whose principal moments are negative or break the triangle inequality
    // (a + b ≥ c), a moving link that carries no mass or no inertia; or when MuJoCo refuses the
    // model all the same ("MuJoCo cannot compile the robot's model: ...").
    bool load(BodyPtr body, const std::vector<Sole>& soles, std::string* error = nullptr);
    bool isLoaded() const;
    const BodyPtr& body() const;
    double totalMass() const;     // [kg] MuJoCo's model
    const std::string& mjcf() const; // the model's text as handed to MuJoCo
    // The compiled model, for a caller that asks MuJoCo directly (body i + 1 is host link i and
    // has its name, joint i + 1 is host joint i; body 1 carries the free joint). Null when not
    // loaded.
    const mjModel_* engineModel() const;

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

// MuJoCo's inverse dynamics (mj_inverse, constraints disabled) of `motion`: per frame the
// wrench the free root needs from the world, which is what the floor must supply. Each frame's
// joint and root velocities and accelerations come from frames f−1, f, f+1 exactly as the
// host's ZMP evaluator takes them (setMotionFrameState, host/ZmpAnalysis.h), so the two differ
// only by their dynamics. The support polygon of a frame is the convex hull of the corners of
// the soles `contacts` has on the floor. Allocates only the report.
VLM_MUJOCO_EXPORT InverseDynamicsReport inverseDynamics(
    const MujocoModel& model, const BodyMotion& motion, const ContactSchedule& contacts,
    const InverseDynamicsOptions& options = InverseDynamicsOptions());

struct SimulationOptions {
    double timeStep = 0.001;         // [s]
    double gravity = 9.8;            // [m/s²]
    ControllerVariant controller;    // reference between frames, servo rate, stiffness, friction
    // [1/s] How hard a servo holds its velocity command: its damping is this rate × the whole
    // robot's moment of inertia about the joint's axis at the first frame (its mass for a slide
    // joint), so a servo holds the robot whichever side of the joint stands on the floor.
    double servoBandwidth = 200.0;
    // Each joint's rotor inertia (MuJoCo's armature), as this share of the same moment of
    // inertia: what geared servos add, and what keeps MuJoCo's soft contacts, which give in
    // inverse proportion to the inertia they push against, from yielding under a foot that the
    // servos make part of the whole robot but that alone is light.
    double armatureShare = 0.02;
    double fallTilt = 0.5;           // [rad] tilt of the root from its planned attitude that counts as a fall
    double liftThreshold = 0.005;    // [m] a planned contact whose sole rises this far off its plan has lifted
    double afterFall = 0.5;          // [s] simulated after a fall; later frames hold the last pose
    // First frame written: the simulation starts there; earlier frames of the trajectory hold
    // the motion's pose at that frame.
    int firstFrame = 0;
    // Last frame simulated (−1: the motion's last); later frames of the trajectory hold its pose.
    int lastFrame = -1;
    bool recordTrajectory = true;    // keep the simulated motion and the tilt of every frame
};

// Simulates the robot from the motion's first frame written (pose and velocities of the plan),
// its servos following the motion, for the motion's duration (to lastFrame). Stops afterFall
// seconds after a fall. Refused (valid false, the reason in error) when a link `contacts` has
// on the floor has no sole in the model, and ended so when MuJoCo finds the simulation
// unstable.
VLM_MUJOCO_EXPORT SimulationReport simulate(const MujocoModel& model, const BodyMotion& motion,
                                            const ContactSchedule& contacts,
                                            const SimulationOptions& options = SimulationOptions());

// The simulation under each variant (the controller of `options` replaced by the variant's),
// the variants shared among up to numThreads threads (0: every core), and the verdict over
// them. Contacts are looked up on the calling thread.
VLM_MUJOCO_EXPORT VariantsReport simulateVariants(
    const MujocoModel& model, const BodyMotion& motion, const ContactSchedule& contacts,
    const SimulationOptions& options = SimulationOptions(),
    const std::vector<ControllerVariant>& variants = controllerVariants(), int numThreads = 0);

// The summary lines of both checks of one motion, each ending in '\n' and starting with
// "Physics (<label>, MuJoCo): ", e.g. label "balanced" or "unbalanced"; with `variants`, a line
// with the verdict over them.
VLM_MUJOCO_EXPORT std::string formatMujocoSummary(const std::string& label, const InverseDynamicsReport& id,
                                                  const SimulationReport& sim,
                                                  const VariantVerdict* variants = nullptr);

}  // namespace vlm::mujoco
