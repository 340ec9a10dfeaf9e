#pragma once
// The generated motion as a CSV file (docs/motion-csv.md): a header row, then one row per
// written frame:
//   time, <one column per joint, by joint name>, root_x, root_y, root_z,
//   root_roll, root_pitch, root_yaw, zmp_x, zmp_y, zmp_z
// time [s]; joint values [rad or m]; root link position, world [m]; root attitude as roll,
// pitch, yaw about the fixed world axes [rad] (R = Rz(yaw)·Ry(pitch)·Rx(roll)); the relative
// ZMP, in root link coordinates [m], as the motion holds it.
#include <string>
#include "host/Body.h"
#include "host/BodyMotion.h"

class QIODevice;

namespace vlm::apps {

// Writes frames fromFrame … toFrame of `motion` to `device`; false when writing fails.
bool writeMotionCsv(QIODevice& device, const Body& body, const BodyMotion& motion, int fromFrame,
                    int toFrame);

}  // namespace vlm::apps
