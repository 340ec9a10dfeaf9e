#include "host/poseseq/Interpolation.h"
#include <random>
#include <vector>
#include <gtest/gtest.h>

namespace {

// One interpolated value of the key sequence (times t, values p) at time `time`, with the
// key velocities as the provider computes them.
struct Curve {
    std::vector<double> t, p, v;
    Curve(std::vector<double> times, std::vector<double> values) : t(std::move(times)), p(std::move(values)), v(t.size(), 0.0)
    {
        for (std::size_t k = 1; k + 1 < t.size(); ++k) {
            const double h1 = t[k] - t[k - 1], h2 = t[k + 1] - t[k];
            v[k] = vlm::keyVelocity(h1, (p[k] - p[k - 1]) / h1, h2, (p[k + 1] - p[k]) / h2);
        }
    }
    double operator()(double time) const
    {
        std::size_t k = 0;
        while (k + 2 < t.size() && time >= t[k + 1]) ++k;
        const double h = t[k + 1] - t[k];
        const vlm::HermiteWeights w = vlm::quinticHermiteWeights((time - t[k]) / h);
        return p[k] + w.s * (p[k + 1] - p[k]) + h * (w.a * v[k] + w.b * v[k + 1]);
    }
};

TEST(InterpolationTest, WeightsMeetTheKeysWithTheirVelocitiesAndNoAcceleration)
{
    // p(u) = s(u) + 0.7·a(u) − 0.4·b(u) with h = 1: p(0) = 0, p(1) = 1, p'(0) = 0.7,
    // p'(1) = −0.4, p''(0) = p''(1) = 0. The weights are polynomials, so central differences
    // may reach past the keys. Step 1e-5 for p': truncation e²·p'''/6 < 1e-8, rounding
    // ε/e ~ 1e-11. Step 1e-4 for p'': truncation e²·p''''/12 < 1e-6, rounding ε/e² ~ 2e-8.
    auto p = [](double u) {
        const vlm::HermiteWeights w = vlm::quinticHermiteWeights(u);
        return w.s + 0.7 * w.a - 0.4 * w.b;
    };
    EXPECT_DOUBLE_EQ(p(0.0), 0.0);
    EXPECT_DOUBLE_EQ(p(1.0), 1.0);
    const double e1 = 1e-5, e2 = 1e-4;
    EXPECT_NEAR((p(e1) - p(-e1)) / (2 * e1), 0.7, 1e-8);
    EXPECT_NEAR((p(1 + e1) - p(1 - e1)) / (2 * e1), -0.4, 1e-8);
    EXPECT_NEAR((p(e2) - 2 * p(0) + p(-e2)) / (e2 * e2), 0.0, 1e-6);
    EXPECT_NEAR((p(1 + e2) - 2 * p(1) + p(1 - e2)) / (e2 * e2), 0.0, 1e-6);
}

TEST(InterpolationTest, KeyVelocityRules)
{
    EXPECT_EQ(vlm::keyVelocity(1.0, 1.0, 1.0, -1.0), 0.0); // extremum
    EXPECT_EQ(vlm::keyVelocity(1.0, 1.0, 1.0, 0.0), 0.0);  // the value is then held
    EXPECT_EQ(vlm::keyVelocity(1.0, 0.0, 1.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(vlm::keyVelocity(0.5, 2.0, 0.5, 2.0), 2.0); // straight line
    EXPECT_DOUBLE_EQ(vlm::keyVelocity(1.0, -3.0, 2.0, -3.0), -3.0);
    // A steep and a flat slope: never more than twice the flatter one.
    EXPECT_LE(std::abs(vlm::keyVelocity(1.0, 10.0, 1.0, 0.1)), 0.2);
}

TEST(InterpolationTest, StraightLineKeysGiveAStraightLineInside)
{
    // Keys on a line at equal spacing: between the inner keys the velocities equal the slope
    // and the quintic reduces to the line itself (s + a + b = u), to rounding.
    const Curve c({0, 1, 2, 3, 4}, {0.0, 0.5, 1.0, 1.5, 2.0});
    for (double t = 1.0; t <= 3.0; t += 0.05) EXPECT_NEAR(c(t), 0.5 * t, 1e-15);
    // At rest at the two ends: the first segment starts flat.
    EXPECT_NEAR((c(1e-4) - c(0)) / 1e-4, 0.0, 1e-3);
}

TEST(InterpolationTest, NeverOvershootsItsKeys)
{
    // Random key sequences with random spacing: inside every segment the curve stays between
    // the segment's two key values (up to rounding), so no held value drifts and no foot set
    // down sinks into the floor.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dt(0.1, 2.0), dp(-1.0, 1.0);
    std::bernoulli_distribution hold(0.2);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> t{0.0}, p{0.0};
        for (int k = 0; k < 8; ++k) {
            t.push_back(t.back() + dt(rng));
            p.push_back(hold(rng) ? p.back() : p.back() + dp(rng));
        }
        const Curve c(t, p);
        for (std::size_t k = 0; k + 1 < t.size(); ++k) {
            const double lo = std::min(p[k], p[k + 1]), hi = std::max(p[k], p[k + 1]);
            for (int i = 0; i <= 200; ++i) {
                const double value = c(t[k] + (t[k + 1] - t[k]) * i / 200.0);
                ASSERT_GE(value, lo - 1e-12) << "trial " << trial << " segment " << k;
                ASSERT_LE(value, hi + 1e-12) << "trial " << trial << " segment " << k;
            }
        }
    }
}

}  // namespace
