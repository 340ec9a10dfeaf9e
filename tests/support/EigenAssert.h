#pragma once
// Comparison of Eigen matrices in tests, with both values in the failure message.
#include <sstream>
#include <Eigen/Core>
#include <gtest/gtest.h>

namespace vlm::test {

// True when every coefficient of a and b differs by at most tol (absolute).
template <typename A, typename B>
::testing::AssertionResult isApprox(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b,
                                    double tol)
{
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        return ::testing::AssertionFailure() << "sizes differ: " << a.rows() << "x" << a.cols()
                                             << " vs " << b.rows() << "x" << b.cols();
    }
    const double err = (a - b).cwiseAbs().maxCoeff();
    if (err <= tol) return ::testing::AssertionSuccess();
    std::ostringstream os;
    const Eigen::IOFormat fmt(Eigen::FullPrecision, 0, ", ", "; ", "", "", "[", "]");
    os << "\n  actual:   " << a.format(fmt) << "\n  expected: " << b.format(fmt)
       << "\n  max error " << err << " > tolerance " << tol;
    return ::testing::AssertionFailure() << os.str();
}

}  // namespace vlm::test
