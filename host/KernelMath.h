#pragma once
// Arithmetic shared by the dispatched kernels (host/KernelVariant.h), inlined into each: the
// batched sines and cosines. Written over the number type T where it is plain arithmetic, so
// that the benchmarks can count its operations (bench/, the vector floor).
#include <cmath>
#include <cstdint>
#include <cstring>
#include "host/KernelVariant.h"

namespace vlm::kernels {

// Reduction of x [rad] to y = x − k·π/2 with |y| ≤ π/4 (π/2 in three parts of 33, 33 and 53
// bits, so that k·part is exact for |k| < 2²⁰), then the minimax polynomials of sine and cosine
// on [−π/4, π/4] of the freely distributable fdlibm, each within 1 ulp. `shifted` is
// x·2/π + 1.5·2⁵²: adding and subtracting 1.5·2⁵² rounds to the nearest integer k and leaves
// k in the low bits of the sum, which give the quadrant.
template <class T>
VLM_KERNEL_INLINE void sinCosOfReduced(const T& x, T& shifted, T& sinY, T& cosY)
{
    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double piOver2Part1 = 1.57079632673412561417e+00;
    constexpr double piOver2Part2 = 6.07710050630396597660e-11;
    constexpr double piOver2Part3 = 2.02226624871116645580e-21;
    constexpr double shifter = 6755399441055744.0;
    constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                     S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                     S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
    constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                     C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                     C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
    shifted = x * twoOverPi + shifter;
    const T k = shifted - shifter;
    const T y = ((x - k * piOver2Part1) - k * piOver2Part2) - k * piOver2Part3;
    const T z = y * y, w = z * z;
    const T rs = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
    sinY = y + z * y * (S1 + z * rs);
    const T rc = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
    const T halfZ = 0.5 * z, oneMinusHalfZ = 1.0 - halfZ;
    cosY = oneMinusHalfZ + (((1.0 - oneMinusHalfZ) - halfZ) + z * rc);
}

// sin xᵢ and cos xᵢ of n angles [rad] (batchSinCos, host/LinkTraverse.h): one loop without
// calls or branches, which the compiler vectorises; beyond 1e5 rad and for angles that are not
// finite, the C library's.
VLM_KERNEL_INLINE void sinCos(const double* x, double* sines, double* cosines, int n)
{
    constexpr double largest = 1e5; // [rad] beyond: the C library
    for (int i = 0; i < n; ++i) {
        double shifted, sinY, cosY;
        sinCosOfReduced(x[i], shifted, sinY, cosY);
        std::uint64_t quadrant;
        std::memcpy(&quadrant, &shifted, sizeof quadrant);
        // Quadrant k mod 4: odd ones swap sine and cosine; the signs follow. Selected with bit
        // masks, so that the loop has no branch.
        const std::uint64_t swapMask = 0u - (quadrant & 1u);
        const std::uint64_t sinSign = (quadrant & 2u) << 62;
        const std::uint64_t cosSign = ((quadrant + 1u) & 2u) << 62;
        std::uint64_t sinBits, cosBits;
        std::memcpy(&sinBits, &sinY, sizeof sinBits);
        std::memcpy(&cosBits, &cosY, sizeof cosBits);
        const std::uint64_t s = ((sinBits & ~swapMask) | (cosBits & swapMask)) ^ sinSign;
        const std::uint64_t c = ((cosBits & ~swapMask) | (sinBits & swapMask)) ^ cosSign;
        std::memcpy(&sines[i], &s, sizeof s);
        std::memcpy(&cosines[i], &c, sizeof c);
    }
    // Counted first in a loop without branches; the rare angle is then found.
    int numLarge = 0;
    for (int i = 0; i < n; ++i) numLarge += std::abs(x[i]) <= largest ? 0 : 1;
    if (numLarge == 0) return;
    for (int i = 0; i < n; ++i) {
        if (!(std::abs(x[i]) <= largest)) {
            sines[i] = std::sin(x[i]);
            cosines[i] = std::cos(x[i]);
        }
    }
}

// atan t for 0 ≤ t < 2.4375, within 1 ulp: the freely distributable fdlibm's reduction by
// atan(1/2), atan(1) or atan(3/2) and its polynomial, with the reduction chosen per value by
// selects instead of branches, so that it runs lane by lane on vectors (T a vector of doubles,
// a double, or the benchmarks' counting number). `choose(mask, a, b)` picks a or b.
template <class T, class Choose>
VLM_KERNEL_INLINE T atanOfSmall(const T& t, Choose choose)
{
    constexpr double aT0 = 3.33333333333329318027e-01, aT1 = -1.99999999998764832476e-01,
                     aT2 = 1.42857142725034663711e-01, aT3 = -1.11111104054623557880e-01,
                     aT4 = 9.09088713343650656196e-02, aT5 = -7.69187620504482999495e-02,
                     aT6 = 6.66107313738753120669e-02, aT7 = -5.83357013379057348645e-02,
                     aT8 = 4.97687799461593236017e-02, aT9 = -3.65315727442169155270e-02,
                     aT10 = 1.62858201153657823623e-02;
    // Per range of t: x = (a·t − b)/(c + d·t) and atan t = hi + lo + atan x.
    const auto from1 = t >= 0.4375 - T{}, from2 = t >= 0.6875 - T{}, from3 = t >= 1.1875 - T{};
    const T zero{};
    const T a = choose(from1, choose(from2, 1.0 - zero, 2.0 - zero), 1.0 - zero);
    const T b = choose(from1, choose(from2, choose(from3, 1.5 - zero, 1.0 - zero), 1.0 - zero), zero);
    const T c = choose(from1, choose(from2, 1.0 - zero, 2.0 - zero), 1.0 - zero);
    const T d = choose(from1, choose(from2, choose(from3, 1.5 - zero, 1.0 - zero), 1.0 - zero), zero);
    const T hi = choose(from1,
                        choose(from2,
                               choose(from3, 9.82793723247329054082e-01 - zero, 7.85398163397448278999e-01 - zero),
                               4.63647609000806093515e-01 - zero),
                        zero);
    const T lo = choose(from1,
                        choose(from2,
                               choose(from3, 1.39033110312309984516e-17 - zero, 3.06161699786838301793e-17 - zero),
                               2.26987774529616870924e-17 - zero),
                        zero);
    const T x = (a * t - b) / (c + d * t);
    const T z = x * x, w = z * z;
    const T s1 = z * (aT0 + w * (aT2 + w * (aT4 + w * (aT6 + w * (aT8 + w * aT10)))));
    const T s2 = w * (aT1 + w * (aT3 + w * (aT5 + w * (aT7 + w * aT9))));
    return hi - ((x * (s1 + s2) - lo) - x);
}

}  // namespace vlm::kernels
