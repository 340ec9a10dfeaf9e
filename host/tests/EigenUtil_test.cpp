// Rotation helpers: rotation vectors near 0 and π, axis-angle and roll-pitch-yaw rotations.
#include <cmath>
#include <gtest/gtest.h>
#include "host/EigenUtil.h"
#include "tests/support/EigenAssert.h"

namespace vlm {
namespace {

using test::isApprox;

// Rotation matrices built here are exact to a few ulps (≈1e-16 per entry); the conversions
// amplify that by a small constant only, so 1e-14 (absolute) is a safe bound everywhere.
constexpr double kRotTol = 1e-14;

TEST(EigenUtilTest, OmegaFromRotInvertsAxisAngle)
{
    const Vector3 axes[] = {Vector3::UnitX(), Vector3::UnitY(), -Vector3::UnitZ(),
                            Vector3(1.0, 1.0, 1.0).normalized(), Vector3(-0.3, 0.5, 0.8).normalized()};
    const double angles[] = {0.0,  1e-12, 1e-9, 1e-6, 0.5, 1.0, M_PI / 2, 3.0, M_PI - 1e-6,
                             M_PI - 1e-9, M_PI, M_PI + 1e-9, 4.0, -0.5, -(M_PI - 1e-9)};
    for (const Vector3& a : axes) {
        for (double q : angles) {
            SCOPED_TRACE(testing::Message() << "axis " << a.transpose() << ", angle " << q);
            const Matrix3 R = rotFromAxisAngle(a, q);
            const Vector3 w = omegaFromRot(R);
            // The same rotation with the angle wrapped into [−π, π].
            const double wrapped = std::remainder(q, 2.0 * M_PI);
            EXPECT_LE(w.norm(), M_PI + 1e-15);
            EXPECT_NEAR(w.norm(), std::abs(wrapped), kRotTol);
            if (std::abs(std::abs(wrapped) - M_PI) < 1e-12) {
                // At π the axis sign is not defined: compare what the result stands for.
                const Vector3 n = w.normalized();
                EXPECT_TRUE(isApprox(rotFromAxisAngle(n, w.norm()), R, kRotTol));
                EXPECT_TRUE(isApprox(n, a, 1e-6) || isApprox(n, Vector3(-a), 1e-6));
            } else {
                EXPECT_TRUE(isApprox(w, Vector3(a * wrapped), kRotTol));
                if (std::abs(q) < 1e-5) {
                    // Small angles keep their relative precision, not only the absolute one.
                    EXPECT_TRUE(isApprox(w, Vector3(a * q), 1e-10 * std::abs(q)));
                }
            }
        }
    }
}

TEST(EigenUtilTest, RotFromAxisAngleMatchesEigen)
{
    const Vector3 a = Vector3(0.2, -0.7, 0.4).normalized();
    for (double q : {0.0, 0.3, -1.2, 2.9, M_PI}) {
        const Matrix3 R = rotFromAxisAngle(a, q);
        EXPECT_TRUE(isApprox(R, Eigen::AngleAxisd(q, a).toRotationMatrix(), kRotTol));
        EXPECT_TRUE(isApprox(R * R.transpose(), Matrix3::Identity(), kRotTol));
        EXPECT_NEAR(R.determinant(), 1.0, kRotTol);
    }
}

TEST(EigenUtilTest, RotFromRpyTurnsAboutFixedAxesRollFirst)
{
    // Quarter turns move the frame axes where they can be read off by hand.
    EXPECT_TRUE(isApprox(rotFromRpy(M_PI / 2, 0.0, 0.0) * Vector3::UnitY(), Vector3::UnitZ(), kRotTol));
    EXPECT_TRUE(isApprox(rotFromRpy(0.0, M_PI / 2, 0.0) * Vector3::UnitZ(), Vector3::UnitX(), kRotTol));
    EXPECT_TRUE(isApprox(rotFromRpy(0.0, 0.0, M_PI / 2) * Vector3::UnitX(), Vector3::UnitY(), kRotTol));
    // Roll then pitch then yaw about the fixed axes: x first goes to −z by pitch, yaw keeps it.
    EXPECT_TRUE(isApprox(rotFromRpy(M_PI / 2, M_PI / 2, M_PI / 2) * Vector3::UnitX(), -Vector3::UnitZ(),
                         kRotTol));

    const double r = 0.3, p = -0.4, y = 2.5;
    const Matrix3 expected = rotFromAxisAngle(Vector3::UnitZ(), y) *
                             rotFromAxisAngle(Vector3::UnitY(), p) *
                             rotFromAxisAngle(Vector3::UnitX(), r);
    EXPECT_TRUE(isApprox(rotFromRpy(r, p, y), expected, kRotTol));
    EXPECT_TRUE(isApprox(rpyFromRot(expected), Vector3(r, p, y), kRotTol));
}

}  // namespace
}  // namespace vlm
