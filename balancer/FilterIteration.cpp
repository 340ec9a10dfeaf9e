// One iteration of the filter: sweep the filtered frames, build one tridiagonal row per frame
// from a point mass at the CM height, solve per horizontal axis and add the corrections to the
// waist offsets.
#include <algorithm>
#include <cmath>
#include "balancer/WaistBalancer.h"

namespace vlm {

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

bool WaistBalancer::iterate()
{
    const int f0 = filterBeginFrame;
    const int n = numFilteredFrames;
    if (n < 3 || static_cast<int>(rows.size()) < n ||
        static_cast<long long>(waistOffsetSeq.size()) < static_cast<long long>(f0) + n) {
        return false;
    }

    // A plain pass overwrites the offsets of the filtered frames while it sweeps (with minus
    // the waist position); they are kept here so that a failed iteration leaves them as they
    // were. A normal pass does not write them before the solve has succeeded.
    const bool plainPass = plainPassPending;
    std::vector<Vector3> savedOffsets;
    if (plainPass) savedOffsets.assign(waistOffsetSeq.begin() + f0, waistOffsetSeq.begin() + f0 + n);
    auto fail = [&]() {
        if (plainPass) std::copy(savedOffsets.begin(), savedOffsets.end(), waistOffsetSeq.begin() + f0);
        return false;
    };

    // Row i relates a CM shift Δx at frames i−1, i, i+1 to the ZMP change eᵢ it causes:
    // eᵢ = Δxᵢ − (zᵢ/g)·(Δxᵢ₊₁ − 2Δxᵢ + Δxᵢ₋₁)/dt², multiplied through by c = g·dt².
    // A plain pass seeks with the offsets from before it, also where it shares the frames out.
    // (The sweep's function holds `this` alone, so that it is stored without an allocation.)
    plainSnapshot_ = plainPass ? &savedOffsets : nullptr;
    sweep(f0, f0 + n - 1, [this](WaistBalancer& self, int, int first, int last) {
        const double c = gravity * dynamicsTimeStep2;
        for (int f = first; f <= last; ++f) {
            self.updateBodyKinematics(f);
            self.setBodyPoseFromProvider();
            TridiagonalRow& row = rows[static_cast<std::size_t>(f - filterBeginFrame)];
            row.offDiagonal = -self.cm.z();
            row.diagonal = 2.0 * self.cm.z() + c;
            row.rhs = c * self.zmpError;
        }
    });
    plainSnapshot_ = nullptr;
    if (isDesiredZmpMissing) return fail();

    std::vector<double> F(n, 0.0);
    std::vector<Vector3> Y(n, Vector3::Zero());

    // Zero-velocity boundary: the corrections just outside the range equal those at its ends.
    if (boundaryConditionType == 1) {
        rows[0].diagonal += rows[0].offDiagonal;
        rows[n - 1].diagonal += rows[n - 1].offDiagonal;
    }
    if (!solveTridiagonal(rows, n, F, Y)) return fail();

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
