// One iteration of the filter: sweep the filtered frames, build one tridiagonal row per frame
// from the robot's answer to a waist shift (a point mass at the CM height in a plain pass and
// where that answer is not known), solve per horizontal axis and add the corrections to the
// waist offsets.
#include <algorithm>
#include <cmath>
#include "balancer/WaistBalancer.h"

namespace vlm {

namespace {

// The first row i at which the forward elimination of solveTridiagonal, on the coefficients
// off(i), diag(i) and the right side rhs(i) of one axis, divides by zero or overflows; n when
// none does.
template <class Off, class Diag, class Rhs>
int firstFailedElimination(int n, const Off& off, const Diag& diag, const Rhs& rhs)
{
    double beta = diag(0);
    double y = rhs(0) / beta;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            const double f = off(i - 1) / beta;
            beta = diag(i) - off(i) * f;
            y = (rhs(i) - off(i) * y) / beta;
        }
        if (!(std::isfinite(beta) && beta != 0.0 && std::isfinite(y))) return i;
    }
    return n;
}

// The first row whose correction is not finite: one whose coefficients of either axis (x's in
// `rows`, y's in `rowsY`: the CM height) or right side (the ZMP error) are not finite, else the
// first whose elimination in either axis divides by zero or overflows (`inputs` false), else the
// last row (the back substitution overflowed).
template <class AxisRows>
int firstUnsolvedRow(const std::vector<WaistBalancer::TridiagonalRow>& rows, const AxisRows& rowsY, int n,
                     bool& inputs)
{
    inputs = true;
    for (int i = 0; i < n; ++i) {
        const WaistBalancer::TridiagonalRow& r = rows[i];
        if (!std::isfinite(r.offDiagonal) || !std::isfinite(r.diagonal) || !std::isfinite(rowsY[i].offDiagonal) ||
            !std::isfinite(rowsY[i].diagonal) || !std::isfinite(r.rhs.x()) || !std::isfinite(r.rhs.y())) {
            return i;
        }
    }
    inputs = false;
    const int x = firstFailedElimination(
        n, [&](int i) { return rows[i].offDiagonal; }, [&](int i) { return rows[i].diagonal; },
        [&](int i) { return rows[i].rhs.x(); });
    const int y = firstFailedElimination(
        n, [&](int i) { return rowsY[i].offDiagonal; }, [&](int i) { return rowsY[i].diagonal; },
        [&](int i) { return rows[i].rhs.y(); });
    return std::min({x, y, n - 1});
}

}  // namespace

bool WaistBalancer::solveTridiagonal(const std::vector<TridiagonalRow>& rows, int n,
                                     std::vector<double>& F, std::vector<Vector3>& Y)
{
    if (n < 1 || static_cast<int>(rows.size()) < n || static_cast<int>(F.size()) < n ||
        static_cast<int>(Y.size()) < n) {
        return false;
    }
    // Forward elimination, the same for x and y: β₀ = b₀; Fᵢ = aᵢ₋₁ / βᵢ₋₁;
    // βᵢ = bᵢ − aᵢ·Fᵢ; Yᵢ = (dᵢ − aᵢ·Yᵢ₋₁) / βᵢ.
    double beta = rows[0].diagonal;
    Y[0].x() = rows[0].rhs.x() / beta;
    Y[0].y() = rows[0].rhs.y() / beta;
    for (int i = 1; i < n; ++i) {
        const TridiagonalRow& r = rows[i];
        F[i] = rows[i - 1].offDiagonal / beta;
        beta = r.diagonal - r.offDiagonal * F[i];
        Y[i].x() = (r.rhs.x() - r.offDiagonal * Y[i - 1].x()) / beta;
        Y[i].y() = (r.rhs.y() - r.offDiagonal * Y[i - 1].y()) / beta;
    }
    // Back substitution: Yᵢ −= Fᵢ₊₁·Yᵢ₊₁.
    bool finite = std::isfinite(Y[n - 1].x()) && std::isfinite(Y[n - 1].y());
    for (int i = n - 2; i >= 0; --i) {
        Y[i].x() -= F[i + 1] * Y[i + 1].x();
        Y[i].y() -= F[i + 1] * Y[i + 1].y();
        finite = finite && std::isfinite(Y[i].x()) && std::isfinite(Y[i].y());
    }
    return finite;
}

bool WaistBalancer::solveAxisY(const std::vector<TridiagonalRow>& rows_, const std::vector<AxisRow>& rowsY,
                               int n, std::vector<double>& F, std::vector<double>& y)
{
    // The same elimination as solveTridiagonal's, on the y axis's coefficients.
    double beta = rowsY[0].diagonal;
    y[0] = rows_[0].rhs.y() / beta;
    for (int i = 1; i < n; ++i) {
        F[i] = rowsY[i - 1].offDiagonal / beta;
        beta = rowsY[i].diagonal - rowsY[i].offDiagonal * F[i];
        y[i] = (rows_[i].rhs.y() - rowsY[i].offDiagonal * y[i - 1]) / beta;
    }
    bool finite = std::isfinite(y[n - 1]);
    for (int i = n - 2; i >= 0; --i) {
        y[i] -= F[i + 1] * y[i + 1];
        finite = finite && std::isfinite(y[i]);
    }
    return finite;
}

void WaistBalancer::prepareRows()
{
    rows.resize(static_cast<std::size_t>(numFilteredFrames));
    rowsY_.resize(static_cast<std::size_t>(numFilteredFrames));
    responseKnown_ = false;
    responseSamples_.clear();
}

bool WaistBalancer::iterate()
{
    const int f0 = filterBeginFrame;
    const int n = numFilteredFrames;
    if (n < 3 || static_cast<int>(rows.size()) < n || static_cast<int>(rowsY_.size()) < n ||
        static_cast<long long>(waistOffsetSeq.size()) < static_cast<long long>(f0) + n) {
        return false;
    }

    // A plain pass overwrites the offsets of the filtered frames while it sweeps (with minus
    // the waist position); they are kept here so that a failed iteration leaves them as they
    // were. A normal pass does not write them before the solve has succeeded.
    unsolvedFrame_ = -1;
    const bool plainPass = plainPassPending;
    std::vector<Vector3> savedOffsets;
    if (plainPass) savedOffsets.assign(waistOffsetSeq.begin() + f0, waistOffsetSeq.begin() + f0 + n);
    auto fail = [&]() {
        if (plainPass) std::copy(savedOffsets.begin(), savedOffsets.end(), waistOffsetSeq.begin() + f0);
        return false;
    };

    // Row i relates a CM shift Δx at frames i−1, i, i+1 to the ZMP change eᵢ it causes:
    // eᵢ = Δxᵢ − (zᵢ/g)·(Δxᵢ₊₁ − 2Δxᵢ + Δxᵢ₋₁)/dt², multiplied through by c = g·dt².
    // Outside a plain pass the rows take the robot's own answer to a waist shift along each
    // axis where it was measured (WaistResponse.cpp): row i is
    // c·r·Δxᵢ − h·(Δxᵢ₊₁ − 2Δxᵢ + Δxᵢ₋₁) = c·eᵢ, which for the point mass (r = 1, h = z) is
    // the row above; `rows` hold the x axis's coefficients, `rowsY_` the y axis's.
    // A plain pass seeks with the offsets from before it, also where it shares the frames out.
    // (The sweep's function holds `this` alone, so that it is stored without an allocation.)
    if (!plainPass && !responseKnown_) calcWaistResponse();
    plainSnapshot_ = plainPass ? &savedOffsets : nullptr;
    sweep(f0, f0 + n - 1, [this](WaistBalancer& self, int, int first, int last) {
        const double c = gravity * dynamicsTimeStep2;
        for (int f = first; f <= last; ++f) {
            self.updateBodyKinematics(f);
            self.setBodyPoseFromProvider();
            const std::size_t i = static_cast<std::size_t>(f - filterBeginFrame);
            double share[2] = {1.0, 1.0}, height[2] = {self.cm.z(), self.cm.z()};
            if (plainPassPending || !waistResponseAt(f, share, height)) {
                share[0] = share[1] = 1.0;
                height[0] = height[1] = self.cm.z();
            } else {
                // The ground's vertical force at this frame, mg + dPz, carries the ZMP's answer:
                // the weight of what follows the waist, and what accelerates up or down with it
                // (most of what does: the upper body), over the whole force. A motion's vertical
                // momentum changes by far less than its weight (in the sample motions bounding it
                // at a fifth of the weight changes none of their results);
                // where it jumps (a joint that snaps to a new value) the rows take half the
                // weight as the bound rather than a near-zero or a doubled force. Without
                // gravity the measured answer stands.
                const double dPz = std::clamp(self.dP.z(), -0.5 * mg, 0.5 * mg);
                const double force = mg + dPz;
                if (mg > 0.0) {
                    for (int axis = 0; axis < 2; ++axis) {
                        share[axis] = (mg * share[axis] + dPz) / force;
                        height[axis] *= mg / force;
                    }
                }
            }
            TridiagonalRow& row = rows[i];
            row.offDiagonal = -height[0];
            row.diagonal = 2.0 * height[0] + c * share[0];
            row.rhs = c * self.zmpError;
            rowsY_[i] = {-height[1], 2.0 * height[1] + c * share[1]};
        }
    });
    plainSnapshot_ = nullptr;
    if (isDesiredZmpMissing) return fail();

    std::vector<double> F(n, 0.0);
    std::vector<Vector3> Y(n, Vector3::Zero());
    std::vector<double> Yy(n, 0.0);

    // Zero-velocity boundary: the corrections just outside the range equal those at its ends.
    if (boundaryConditionType == 1) {
        rows[0].diagonal += rows[0].offDiagonal;
        rows[n - 1].diagonal += rows[n - 1].offDiagonal;
        rowsY_[0].diagonal += rowsY_[0].offDiagonal;
        rowsY_[n - 1].diagonal += rowsY_[n - 1].offDiagonal;
    } else if (plainPass) {
        // A plain pass solves for the waist's horizontal position itself: beyond the ends it
        // stands where the provider puts it (the position boundary's zero correction), not at
        // the world's origin.
        const Vector3& before = waistOffsetSeq[f0];        // −waist at the first frame
        const Vector3& after = waistOffsetSeq[f0 + n - 1]; // −waist at the last
        rows[0].rhs.head<2>() += rows[0].offDiagonal * before.head<2>();
        rows[n - 1].rhs.head<2>() += rows[n - 1].offDiagonal * after.head<2>();
    }
    // x from the rows, y from its own coefficients with the rows' right-hand sides.
    if (!solveTridiagonal(rows, n, F, Y) || !solveAxisY(rows, rowsY_, n, F, Yy)) {
        unsolvedFrame_ = f0 + firstUnsolvedRow(rows, rowsY_, n, unsolvedInputs_);
        return fail();
    }
    for (int i = 0; i < n; ++i) Y[i].y() = Yy[i];

    // The last frame's offset takes its correction without a length limit.
    Vector3& last = waistOffsetSeq[f0 + n - 1];
    last.x() += Y[n - 1].x();
    last.y() += Y[n - 1].y();
    for (int i = n - 2; i >= 0; --i) {
        Vector3& offset = waistOffsetSeq[f0 + i];
        offset.x() += Y[i].x();
        offset.y() += Y[i].y();
        // Limit the accumulated offset (all three components) to a length of 1 m.
        const double l2 = offset.squaredNorm();
        if (l2 > 1.0) offset *= 1.0 / std::sqrt(l2);
    }
    plainPassPending = false;
    return true;
}

}  // namespace vlm
