#pragma once
// The motion as one CSV file in the dense format B (docs/motion-dense.md), so that it can be
// read back as a motion: a header row, then one row per frame:
//   time, root_x, root_y, root_z, root_qx, root_qy, root_qz, root_qw,
//   <one column per joint, by joint name, in the body's joint order>,
//   [contact_<link> per foot], [zmp_desired_x, zmp_desired_y],
//   root_roll, root_pitch, root_yaw, zmp_x, zmp_y, zmp_rel_x, zmp_rel_y, zmp_rel_z,
//   com_x, com_y, com_z, [link_<name>_x, _y, _z, _qx, _qy, _qz, _qw per link], [carried columns]
// time [s] = frame / frame rate; root link position, world [m]; its attitude as a unit
// quaternion (qw ≥ 0) and as roll, pitch, yaw about the fixed world axes [rad]
// (R = Rz(yaw)·Ry(pitch)·Rx(roll)); zmp_x, zmp_y: the motion's ZMP in world coordinates [m];
// zmp_rel_*: the same in root link coordinates, as the motion holds it; com_*: the whole-body
// centre of mass, world [m]. Every number is written in its shortest exact form, so reading
// the file gives back exactly the values written.
//
// The rows are formatted into one buffer allocated before the first row and handed to the
// sink in large blocks; a long motion's rows are formatted by up to four threads at once
// (the numbers are gathered frame by frame first, so the sink and the callbacks run on the
// calling thread only, in frame order). The body's links are posed frame by frame for the
// CM and the links' poses, and restored afterwards.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/Export.h"
#include "host/PoseProvider.h"
#include "host/trajectory/DenseMotion.h"

namespace vlm {

// Receives the file's bytes in order; false stops the writing.
using CsvSink = std::function<bool(const char* data, std::size_t size)>;

struct MotionCsvOptions {
    bool se3 = false; // also every link's world pose (position, quaternion x, y, z, w)
    // Where zmp_desired_x, zmp_desired_y come from: the provider's zmp() after seek(time) at
    // each row's time; no such columns when null. A row without a desired ZMP fails the write.
    PoseProvider* desiredZmpProvider = nullptr;
    // The same values already sought (world [m], row f at entry f − fromFrame): when it holds
    // one entry per row, the provider is not sought again (its header still decides that the
    // columns are written). The caller vouches that they are the provider's at the rows' times.
    const std::vector<Vector3>* desiredZmp = nullptr;
    // contact_<link> columns: one per link, isContact(slot, time) gives the row's 0 or 1.
    std::vector<int> contactLinks;
    std::function<bool(int slot, double time)> isContact;
    // Extra columns carried over from the motion that was balanced: sampled at each row's
    // time (linear between its frames, held beyond its ends). Columns the writer writes
    // itself are not carried.
    const DenseMotion* carry = nullptr;
};

// Writes frames fromFrame … toFrame of `motion` (of `body`, which is posed for the CM and the
// link poses and put back as it was) to `sink`; false when the frames
// or the motion's dimensions do not fit, or when the sink fails.
VLM_HOST_EXPORT bool writeMotionCsv(const CsvSink& sink, Body& body, const BodyMotion& motion,
                                    int fromFrame, int toFrame,
                                    const MotionCsvOptions& options = MotionCsvOptions());
VLM_HOST_EXPORT bool writeMotionCsv(std::ostream& out, Body& body, const BodyMotion& motion,
                                    int fromFrame, int toFrame,
                                    const MotionCsvOptions& options = MotionCsvOptions());
// To a file descriptor (left open).
VLM_HOST_EXPORT bool writeMotionCsv(int fd, Body& body, const BodyMotion& motion, int fromFrame,
                                    int toFrame, const MotionCsvOptions& options = MotionCsvOptions());

// Writes a dense motion of `body` in format B as it holds it: the columns time, root pose,
// joints (body order), contacts and desired ZMP where it has them, then its extra columns in
// their order. Reading the written text back gives the same motion, and writing that again
// the same bytes.
VLM_HOST_EXPORT bool writeDenseMotion(const CsvSink& sink, const Body& body, const DenseMotion& motion);
VLM_HOST_EXPORT bool writeDenseMotion(std::ostream& out, const Body& body, const DenseMotion& motion);

// A sink that appends to a string (tests, small files).
VLM_HOST_EXPORT CsvSink stringSink(std::string& out);

}  // namespace vlm
