#include "host/io/LinkGeometry.h"
#include <cmath>
#include <gtest/gtest.h>
#include "tests/support/EigenAssert.h"

using vlm::test::isApprox;

namespace {

// A rotation by a quarter turn leaves cos(π/2) ~ 6e-17 in the matrix: far below this.
constexpr double kTol = 1e-15;

TEST(LinkGeometryTest, SoleOfAnUprightBox)
{
    vlm::LinkBox box;
    box.linkIndex = 3;
    box.size = vlm::Vector3(0.22, 0.12, 0.03);
    box.center = vlm::Vector3(0.02, 0.0, -0.055);
    const vlm::Sole s = vlm::soleFromBox(box);
    EXPECT_EQ(s.linkIndex, 3);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.02, 0.0, -0.07), kTol));
    EXPECT_DOUBLE_EQ(s.length, 0.22);
    EXPECT_DOUBLE_EQ(s.width, 0.12);
}

TEST(LinkGeometryTest, SoleOfATurnedBox)
{
    // Rolled a quarter turn about x: the box's y axis points up, its z axis along −y.
    // The downward face is then the box's −y face, 0.015 m below the centre; the face spans
    // 0.2 m along x (length) and 0.1 m along y (width).
    vlm::LinkBox box;
    box.size = vlm::Vector3(0.2, 0.03, 0.1);
    box.center = vlm::Vector3(0.0, 0.0, -0.05);
    box.rotation = Eigen::AngleAxisd(M_PI / 2, vlm::Vector3::UnitX()).toRotationMatrix();
    vlm::Sole s = vlm::soleFromBox(box);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.0, 0.0, -0.065), kTol));
    EXPECT_DOUBLE_EQ(s.length, 0.2);
    EXPECT_DOUBLE_EQ(s.width, 0.1);

    // Upside down (a half turn about x): the box's +z face is now the bottom one.
    box.size = vlm::Vector3(0.2, 0.1, 0.04);
    box.rotation = Eigen::AngleAxisd(M_PI, vlm::Vector3::UnitX()).toRotationMatrix();
    s = vlm::soleFromBox(box);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.0, 0.0, -0.07), kTol));
    // A quarter turn about z: the box's y edge lies along the link's x axis.
    box.rotation = Eigen::AngleAxisd(M_PI / 2, vlm::Vector3::UnitZ()).toRotationMatrix();
    s = vlm::soleFromBox(box);
    EXPECT_DOUBLE_EQ(s.length, 0.1);
    EXPECT_DOUBLE_EQ(s.width, 0.2);
}

}  // namespace
