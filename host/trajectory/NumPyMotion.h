#pragma once
// Dense motions in NumPy files (docs/motion-dense.md): a .npy array or a .npz archive of them
// (a zip archive of .npy entries, stored or deflated, read through libzip; never by running
// Python, and no entry is ever unpickled).
//
// The layout is told from the names of the arrays the file holds:
//   - qpos: `qpos` (frames × (7 + joints): root x, y, z [m, world], the root quaternion
//     w, x, y, z, then the joints [rad or m]), optionally `joint_names` and `frequency`
//     [frames/s]; other arrays (qvel, body_names, xpos, xquat, ...) are left unread;
//   - split: `root_trans` (frames × 3), `root_ori` (frames × 4, quaternion x, y, z, w),
//     `dof_pos` (frames × joints), optionally `fps` and `joint_names`;
//   - plain: a .npy file, or a .npz holding a single array, of qpos rows.
// MotionKeys (--motion-keys) names the arrays of any other layout. With joint names, the
// joint columns are matched to the model's joints by name, in any order (a name the model
// lacks is an extra column, kept as format B keeps one; a joint of the model without a
// column is refused unless it is a mimic joint; a first name more than the joint columns that
// is the URDF's floating joint, or no joint of the model, stands for the root's free joint);
// without them the joints are in the
// model's order, as in format A. The rate is the file's, else DenseReadOptions::frameRate;
// a rate given by the user that differs from the file's is refused.
//
// Every value passes the rule of host/trajectory/DenseChecks.h; a fault names the array, the
// frame (row, from 0) and the column (from 0): "walk.npz: array "qpos", frame 12, column 9:
// joint "l_knee" ...". Memory is bounded before it is taken: the archive's declared sizes of
// the entries read, their elements as doubles and the motion against
// DenseReadOptions::maxBytes; an entry that inflates beyond its declared size (a zip bomb
// that lies) or short of it is refused.
//
// The balanced motion is written as a .npz of stored entries (writeMotionNpz): in the
// input's layout when it was read from a NumPy file, else the qpos layout with `joint_names`
// and `frequency`. Reading the file back gives every root position, quaternion and joint
// value bit for bit.
#include <string>
#include "host/Body.h"
#include "host/BodyMotion.h"
#include "host/Export.h"
#include "host/trajectory/DenseMotion.h"
#include "host/trajectory/MotionCsvWriter.h"

namespace vlm {

// Reads the text of --motion-keys: comma-separated KEY=NAME entries, keys qpos, position,
// quaternion, joints, rate and names; qpos and quaternion take the order as NAME:xyzw or
// NAME:wxyz (default xyzw), e.g. "position=trans,quaternion=rot:wxyz,joints=dofs,rate=fps".
// False with one line in *error.
VLM_HOST_EXPORT bool parseMotionKeys(const std::string& text, MotionKeys& out, std::string* error);

// Whether `bytes` start as a NumPy array file ("\x93NUMPY") or a zip archive ("PK\x03\x04",
// or "PK\x05\x06" for an empty one).
VLM_HOST_EXPORT bool looksLikeNumPy(const char* bytes, std::size_t size);

// Reads a motion from the whole bytes of a .npy or .npz file (`sourceName` for messages),
// or from the file at `path` (an archive read entry by entry, not whole).
VLM_HOST_EXPORT bool parseNumPyMotion(const std::string& bytes, const std::string& sourceName,
                                      const Body& body, const JointOrder& order, DenseMotion& out,
                                      std::string* error = nullptr,
                                      const DenseReadOptions& options = DenseReadOptions());
VLM_HOST_EXPORT bool loadNumPyMotion(const std::string& path, const Body& body,
                                     const JointOrder& order, DenseMotion& out,
                                     std::string* error = nullptr,
                                     const DenseReadOptions& options = DenseReadOptions());

// Whether an output of this name is written as a .npz archive (its extension, in any case).
VLM_HOST_EXPORT bool isNpzPath(const std::string& path);

// Writes frames fromFrame … toFrame of `motion` (of `body`) as a .npz archive to `sink`: in
// `layout` (that of a motion read from a NumPy file) or, when null, the qpos layout with the
// body's joints in its order. The joints the layout names come first, in its order, then
// every other joint of the body (mimic joints), all named in the joint names' array.
// Frame fromFrame is the file's frame 0; the rate is motion.frameRate(). False with one line
// in *error when the frames do not fit or the sink fails.
VLM_HOST_EXPORT bool writeMotionNpz(const CsvSink& sink, const Body& body, const BodyMotion& motion,
                                    int fromFrame, int toFrame, const NumPyLayout* layout = nullptr,
                                    std::string* error = nullptr);

}  // namespace vlm
