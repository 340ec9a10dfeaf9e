#include "host/EigenUtil.h"
#include <cmath>

namespace vlm {

Vector3 omegaFromRot(const Matrix3& R)
{
    // Through the unit quaternion (Shepperd's robust extraction inside Eigen):
    // angle = 2·atan2(|v|, w) keeps full precision near 0 (small |v|) and near π (small w),
    // where acos of the trace or asin of the skew part would lose half the digits.
    Eigen::Quaterniond q(R);
    q.normalize();
    if (q.w() < 0.0) q.coeffs() = -q.coeffs();
    const double n = q.vec().norm();
    if (n == 0.0) return Vector3::Zero();
    const double angle = 2.0 * std::atan2(n, q.w());
    return q.vec() * (angle / n);
}

Matrix3 rotFromRpy(double roll, double pitch, double yaw)
{
    return (Eigen::AngleAxisd(yaw, Vector3::UnitZ()) * Eigen::AngleAxisd(pitch, Vector3::UnitY()) *
            Eigen::AngleAxisd(roll, Vector3::UnitX()))
        .toRotationMatrix();
}

Vector3 rpyFromRot(const Matrix3& R)
{
    const double pitch = std::atan2(-R(2, 0), std::hypot(R(0, 0), R(1, 0)));
    const double roll = std::atan2(R(2, 1), R(2, 2));
    const double yaw = std::atan2(R(1, 0), R(0, 0));
    return Vector3(roll, pitch, yaw);
}

}  // namespace vlm
