#pragma once
#include <Eigen/Core>
#include <Eigen/Geometry>

namespace vlm {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;
using Affine3 = Eigen::Affine3d;

}  // namespace vlm
