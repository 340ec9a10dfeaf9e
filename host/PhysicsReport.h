#pragma once
// What a physics check of a written motion reports, whichever engine ran it: the floor wrench
// the motion needs (inverse dynamics), a simulation under servos and the verdict over
// controller variants; and the summary lines that say it. Engine-neutral: an engine fills the
// reports (the DART check in physics/, the MuJoCo check in mujoco/), everything else reads them.
// World frame and units as in host/Link.h (z up, SI).
#include <string>
#include <vector>
#include "host/BodyMotion.h"
#include "host/ControllerVariants.h"
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

struct InverseDynamicsOptions {
    double gravity = 9.8;           // [m/s²]
    double copHeight = 0.0;         // [m] height of the floor the centre of pressure lies on
    double nearLiftOffRatio = 0.1;  // a vertical force below this share of the weight is flagged
    // First frame written (a generation over part of the time range writes from there): earlier
    // frames are not read and get no wrench (zero, without support).
    int firstFrame = 0;
};

// The floor wrench of one frame, world: force [N] and moment about the world origin [N·m].
struct FrameWrench {
    Vector3 force = Vector3::Zero();
    Vector3 moment = Vector3::Zero();
    Vector3 cop = Vector3::Zero(); // centre of pressure at copHeight [m]; the CM's projection without upward force
    double margin = 0.0;           // [m] signed distance of cop to the support polygon's edge, positive inside
    bool hasSupport = false;       // a sole is on the floor at this frame (margin is defined)
};

struct InverseDynamicsReport {
    bool valid = false;
    std::string error;             // why not valid
    std::vector<FrameWrench> frames; // one per motion frame
    bool supportKnown = true;      // false when a link in contact has no sole size: no margins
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
    int engineWarnings = 0;        // warnings the engine gave during the check (kept from the user)
    std::string firstEngineWarning;

    // The floor can produce the wrench (friction aside): the centre of pressure stays inside the
    // support polygon and the vertical force stays positive.
    bool feasible() const { return valid && supportKnown && framesOutside == 0 && !flight; }
};

// An engine's inverse dynamics fills its report in three steps, so that what a frame's wrench
// means (its centre of pressure, its margin in the support polygon, the figures over frames) is
// the same for every engine:
//   beginWrenchFrames(r, numFrames, weight);
//   per frame f ≥ firstFrame: fw = r.frames[f], its force and moment set by the engine, then
//   addFrameWrench(r, fw, t, copHeight, corners, numCorners, cm);
//   finishWrenchFrames(r, options);
// `corners` are the corners of the soles on the floor, world (numCorners 0: no support at the
// frame); `cm()` gives the robot's centre of mass, world, read only when the floor cannot push
// (the centre of pressure is then its projection). Allocates only in beginWrenchFrames.
VLM_HOST_EXPORT void beginWrenchFrames(InverseDynamicsReport& r, int numFrames, double weight);
VLM_HOST_EXPORT void addWrenchSupport(InverseDynamicsReport& r, FrameWrench& fw, double t,
                                      const Vector3* corners, int numCorners);
template <class CentreOfMass>
void addFrameWrench(InverseDynamicsReport& r, FrameWrench& fw, double t, double copHeight,
                    const Vector3* corners, int numCorners, CentreOfMass&& cm)
{
    const double h = copHeight;
    const double fz = fw.force.z();
    if (fz > 0.0) {
        fw.cop = Vector3((h * fw.force.x() - fw.moment.y()) / fz, (h * fw.force.y() + fw.moment.x()) / fz, h);
        const double ratio = fw.force.template head<2>().norm() / fz;
        if (ratio > r.maxFrictionRatio) {
            r.maxFrictionRatio = ratio;
            r.maxFrictionRatioTime = t;
        }
    } else {
        const Vector3 c = cm();
        fw.cop = Vector3(c.x(), c.y(), h);
        r.flight = true;
    }
    if (fz < r.minVerticalForce) {
        r.minVerticalForce = fz;
        r.minVerticalForceTime = t;
    }
    addWrenchSupport(r, fw, t, corners, numCorners);
}
// Ends the report: without a known support polygon no frame has a margin; valid.
VLM_HOST_EXPORT void finishWrenchFrames(InverseDynamicsReport& r, const InverseDynamicsOptions& options);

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
    int engineWarnings = 0;        // warnings the engine gave during the simulation (kept from the user)
    std::string firstEngineWarning;
    BodyMotion trajectory;         // the simulated motion: joints and root pose (link 0) per frame, same frame rate

    bool stoodUp() const { return valid && upright; }
};

struct VariantsReport {
    std::vector<ControllerVariant> variants;
    // One per variant; an engine may keep the first's trajectory and tilts (the default
    // controller's, to play and plot), the others have none.
    std::vector<SimulationReport> runs;
    VariantVerdict verdict;
};

// The summary lines of both checks of one motion, each starting with `head` (e.g.
// "Physics (balanced): ") and ending in '\n': two of the inverse dynamics (or one saying why it
// did not run) and one of the simulation. An engine adds its own lines (its warnings, the
// verdict over the variants).
VLM_HOST_EXPORT std::string physicsCheckLines(const std::string& head, const InverseDynamicsReport& id,
                                              const SimulationReport& sim);

}  // namespace vlm
