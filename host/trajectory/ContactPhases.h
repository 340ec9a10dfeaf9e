#pragma once
// Contacts of a recorded motion's feet and the support they give: when each foot is on the
// floor, which foot the balancer stands on (its base link), and the desired ZMP.
//
// Inferred contacts (inferContacts), frame by frame for one foot from its sole centre (world):
// 1. a frame is in contact when the sole centre is less than heightThreshold above the floor
//    and moves slower than speedThreshold (speed over a window of speedWindow seconds
//    centred on the frame, so that the noise of recorded positions does not count);
// 2. gaps (out of contact) shorter than minPhaseDuration between two contacts are filled,
//    then contacts shorter than minPhaseDuration are dropped;
// 3. each contact phase's ends are refined to where the sole is within edgeTolerance of the
//    phase's floor level (its median height): a thresholded contact begins late and ends late
//    by the time the foot takes to rise or fall through the thresholds.
//
// Support (SupportSchedule), from every foot's contact phases and the pose each foot is
// pinned at in a phase (the pose at touch-down):
// - single support (one foot in contact): the base link is that foot and the desired ZMP its
//   sole centre;
// - double support between the single supports of feet A and B: the desired ZMP moves from
//   A's sole centre to B's along a quintic (minimum-jerk) blend over the time from A's last
//   single-support frame to B's first, so it is twice continuously differentiable; the base
//   link is A for the first half of that time and B for the second;
// - double support at the start or end of the motion (or throughout it): the desired ZMP
//   starts (ends) at the midpoint of the contact soles' centres, and the base link is the
//   first foot in contact in foot order where no single support gives one;
// - flight (no foot in contact): refused, since there is no support to balance on.
#include <string>
#include <vector>
#include <boost/optional.hpp>
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

struct ContactOptions {
    double heightThreshold = 0.03;  // [m] sole centre above the floor
    double speedThreshold = 0.12;   // [m/s] sole centre speed
    double minPhaseDuration = 0.1;  // [s] shorter contacts and gaps are filtered out
    double speedWindow = 0.1;       // [s] span of the speed's difference quotient
    double edgeTolerance = 0.0015;  // [m] refinement of a phase's ends
    boost::optional<double> floorHeight; // world z [m]; default: the lowest sole centre
};

// Frames first … last (inclusive) of one foot's contact.
struct ContactPhase {
    int first = 0;
    int last = 0;
};

// The contact flags (1 in contact) of one foot over frames at `times` [s], from its sole
// centre per frame (world [m]) and the floor height [m].
VLM_HOST_EXPORT std::vector<char> inferContacts(const std::vector<double>& times,
                                                const std::vector<Vector3>& soleCentres,
                                                double floorHeight, const ContactOptions& options);

// The phases of a frame-by-frame contact flag sequence.
VLM_HOST_EXPORT std::vector<ContactPhase> contactPhases(const std::vector<char>& flags);

class VLM_HOST_EXPORT SupportSchedule {
public:
    // feet: link index per foot; flags[foot][frame]; soleCentres[foot][frame]: the pinned
    // sole centre (world [m]) of the foot at every frame where it is in contact. False with
    // "frames a … b (t1 s to t2 s)" in *flight when some frames have no foot in contact.
    bool init(const std::vector<double>& times, const std::vector<int>& feet,
              const std::vector<std::vector<char>>& flags,
              const std::vector<std::vector<Vector3>>& soleCentres, int* flightFirst = nullptr,
              int* flightLast = nullptr);

    // The desired ZMP (world, z of the soles) and the base link at time t [s] (clamped to the
    // motion's span). Allocate nothing.
    Vector3 zmpAt(double t) const;
    int baseLinkAt(double t) const;

private:
    struct Knot {
        double time;  // [s]
        Vector3 zmp;  // world [m]
        int baseLink; // the link the knot stands on
    };
    int segmentAt(double t) const;
    std::vector<Knot> knots_;
};

}  // namespace vlm
