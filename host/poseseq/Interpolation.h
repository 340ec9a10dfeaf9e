#pragma once
// Piecewise quintic Hermite interpolation of key values, as used for key-pose sequences.
//
// Between two keys (times t0 < t1, h = t1 − t0, u = (t − t0)/h ∈ [0, 1]) a value runs
//   p(t) = p0 + (p1 − p0)·s(u) + h·(v0·a(u) + v1·b(u)),
//   s(u) = 10u³ − 15u⁴ + 6u⁵,  a(u) = u − 6u³ + 8u⁴ − 3u⁵,  b(u) = −4u³ + 7u⁴ − 3u⁵,
// which meets p0, p1 with the velocities v0, v1 and zero acceleration at both keys, so the
// curve is twice continuously differentiable across keys. With v0 = v1 = 0 it is the
// minimum-jerk profile.
//
// Key velocities (keyVelocity) are zero at a local extremum, next to a segment that holds its
// value and at the two ends of a sequence, and otherwise the weighted harmonic mean of the
// two neighbouring slopes (as in monotone cubic interpolation), limited to twice the smaller
// slope. With both velocities between 0 and twice the segment's slope the quintic stays
// monotone, so the curve never overshoots its keys: a foot set down stays on the floor and a
// held value holds exactly.
#include <algorithm>
#include <cmath>

namespace vlm {

// Weights of p1 − p0 and of h·v0, h·v1 at the normalised time u ∈ [0, 1].
struct HermiteWeights {
    double s; // weight of p1 − p0
    double a; // weight of h·v0
    double b; // weight of h·v1
};

inline HermiteWeights quinticHermiteWeights(double u)
{
    const double u2 = u * u, u3 = u2 * u;
    return {u3 * (10.0 + u * (-15.0 + 6.0 * u)),
            u + u3 * (-6.0 + u * (8.0 - 3.0 * u)),
            u3 * (-4.0 + u * (7.0 - 3.0 * u))};
}

// Velocity at a key between a segment of duration h1 and slope d1 = Δp1/h1 and one of
// duration h2 and slope d2 (both durations positive).
inline double keyVelocity(double h1, double d1, double h2, double d2)
{
    if (!(d1 * d2 > 0.0)) return 0.0; // extremum, held value, or a zero slope
    const double w1 = 2.0 * h2 + h1, w2 = h2 + 2.0 * h1;
    const double v = (w1 + w2) / (w1 / d1 + w2 / d2);
    const double limit = 2.0 * std::min(std::abs(d1), std::abs(d2));
    return std::copysign(std::min(std::abs(v), limit), d1);
}

}  // namespace vlm
