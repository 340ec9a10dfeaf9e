#pragma once
#include <cmath>
#include "host/EigenTypes.h"
#include "host/Export.h"

namespace vlm {

// Rotation vector (unit axis × angle [rad], angle in [0, π]) of the rotation matrix R.
// Accurate to machine precision for angles near 0 and near π.
VLM_HOST_EXPORT Vector3 omegaFromRot(const Matrix3& R);

// Rotation by an angle q about the unit axis a from s = sin q and c = cos q (Rodrigues'
// formula): R = I + s·[a]× + (1 − c)·[a]×².
inline Matrix3 rotFromAxisSinCos(const Vector3& a, double s, double c)
{
    const double c1 = 1.0 - c;
    const double xx = a.x() * a.x(), yy = a.y() * a.y(), zz = a.z() * a.z();
    const double xy = a.x() * a.y(), yz = a.y() * a.z(), zx = a.z() * a.x();
    Matrix3 R;
    R << 1.0 - c1 * (yy + zz), c1 * xy - s * a.z(), c1 * zx + s * a.y(),
         c1 * xy + s * a.z(), 1.0 - c1 * (zz + xx), c1 * yz - s * a.x(),
         c1 * zx - s * a.y(), c1 * yz + s * a.x(), 1.0 - c1 * (xx + yy);
    return R;
}

// Rotation by angle q [rad] about the unit axis a (Rodrigues' formula):
// R = I + sin q·[a]× + (1 − cos q)·[a]×².
inline Matrix3 rotFromAxisAngle(const Vector3& a, double q)
{
    return rotFromAxisSinCos(a, std::sin(q), std::cos(q));
}

// Rotation from roll, pitch, yaw [rad] about the fixed x, y, z axes: Rz(yaw)·Ry(pitch)·Rx(roll).
VLM_HOST_EXPORT Matrix3 rotFromRpy(double roll, double pitch, double yaw);
// Inverse of rotFromRpy, with pitch in [−π/2, π/2].
VLM_HOST_EXPORT Vector3 rpyFromRot(const Matrix3& R);

}  // namespace vlm
