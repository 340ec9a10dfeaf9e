#pragma once
// The one rule a dense motion's values are read by, whatever the format (CSV A, CSV B, NumPy
// files, arrays given in memory), and the common mistakes that it tells by their cause.
//
// Every value (the bounds are the key poses', host/poseseq/KeyPoseSeq.h):
//   - is finite;
//   - times [s] lie within 0 … kMaxMotionTime and increase by at least kMinFrameStep;
//   - root positions and desired ZMPs [m, world] lie within ±kMaxMotionLength;
//   - quaternion components lie within ±kMaxMotionLength, not all zero;
//   - joint values [rad or m] lie within ±kMaxMotionLength, and not far outside the joint's
//     limits: beyond a limit by more than the limits' span, and by more than 1 rad (0.1 m for
//     a prismatic joint). A little beyond is what recordings and retargeting leave; the
//     balanced motion's summary warns of it.
//
// The mistakes (checkDenseMotion), each refused with one line that names it and the fix:
//   - the root quaternion's order swapped: in the first frames the root is tipped over
//     (more than 60° from upright) as read and upright (within 20°) in the other order;
//   - joint angles in degrees: a joint far outside its limits, angles beyond a full turn and
//     three joints or more beyond their limits as read, while every angle × π/180 lies within
//     its joint's limits (0.1 rad of slack);
//   - joint columns in another order or shifted (formats that take the joints in the robot's
//     order: CSV A, NumPy files without joint names): the joints far outside their limits,
//     with the robot's order; the shift by one or two columns that fits every joint;
//   - a wrong frame rate, and the mistakes above that leave every value within its limits
//     (contactFailureHint): told where the contacts fail.
#include <string>
#include "host/Body.h"
#include "host/Export.h"
#include <vector>
#include "host/trajectory/ContactPhases.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm {

// [s] the smallest step between two frames' times: that of the highest frame rate.
constexpr double kMinFrameStep = 1.0 / kMaxDenseFrameRate;

// Times [s], positions and ZMPs [m], joint values [rad or m], quaternion components, and
// numbers of any size (contact flags, extra columns).
enum class DenseValue { Time, Length, Joint, Quaternion, Number };

// Empty when `v` may stand in a dense motion as a `kind`; else why not, worded to follow
// the value and its unit, e.g. "is negative", "m is beyond 10000 m, outside any robot's range".
VLM_HOST_EXPORT std::string denseValueFault(DenseValue kind, double v);

// Whether `v` is far outside the limits of `joint` (see above).
VLM_HOST_EXPORT bool farOutsideLimits(const Link& joint, double v);

// The mistakes above, for a motion read for `body` (every value already within the rule):
// false with one line in *error, pointing at a value by motion.origin (the CSV file's `text`,
// when given, for the character column).
VLM_HOST_EXPORT bool checkDenseMotion(const DenseMotion& motion, const Body& body, std::string* error,
                                      const std::string* text = nullptr);

// A dense motion made in memory (arrays): its dimensions, every value by the rule above
// (times increasing, a non-zero root quaternion), then checkDenseMotion. False with one line
// in *error that names the array, the frame and the column (motion.origin), e.g.
// "arrays: array "root_pos", frame 12, column 2: root z is not finite (nan)".
VLM_HOST_EXPORT bool validateDenseMotion(const DenseMotion& motion, const Body& body, std::string* error);

// What may have made a motion's contacts fail (no contact anywhere, a flight phase), as a
// clause to add to that message ("; ..."), or empty when nothing stands out:
//   - a root that jumps more than 0.25 m from one frame to the next (a seam or a cut);
//   - a frame rate that is not the file's (--fps or its default) while the feet never rest:
//     near the floor (within the height threshold) the slowest foot moves faster than the
//     contact speed in most frames without contact;
//   - joints beyond their limits (by more than 0.01 rad or m) as the columns are read, in a
//     format that takes the joints in the robot's order: the robot's order, or the shift by
//     one or two columns that fits every joint;
//   - a root that moves backwards (against its x axis) as its quaternion is read and forwards
//     in the other order, where the order was not given by the user (a quaternion whose order
//     is swapped may leave the robot upright: w, x, y, z of a root facing x read as x, y, z, w
//     turns it to face −x).
// `soles` holds each foot's sole centre per frame (world [m]), `floor` the floor's height;
// frames firstFrame … lastFrame are those without contact.
VLM_HOST_EXPORT std::string contactFailureHint(const DenseMotion& motion, const Body& body,
                                               const std::vector<std::vector<Vector3>>& soles,
                                               double floor, const ContactOptions& contacts,
                                               int firstFrame, int lastFrame);

}  // namespace vlm
