// Every kernel variant the processor runs gives the baseline's results: forward kinematics
// (with velocities and accelerations, from the root and from a foot, fixed links deferred or
// set), the CM and momentum, the batched sines and cosines. The baseline has no fused
// multiply-add and the wider variants do, so they agree to rounding, not to the bit.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "host/Body.h"
#include "host/EigenUtil.h"
#include "host/KernelVariant.h"
#include "host/LinkTraverse.h"
#include "host/io/UrdfLoader.h"
#include "tests/support/KernelVariants.h"
#include "tests/support/TestBodies.h"

namespace vlm {
namespace {

using FixedLinks = LinkTraverse::FixedLinks;

// A fused multiply-add rounds once where a product and a sum round twice: half an ulp per
// operation, ~1e-16 of the operands. Through chains of up to a dozen joints and sums over up
// to 60 links the difference stays within a few 1e-16 of each quantity's scale (the largest
// magnitude of that quantity over the body, at least 1); 1e-15 of it is the bound the variants
// are held to. A wrong term (a missing product, a lost sign) is off by far more.
constexpr double kRelTol = 1e-15;

// Everything a pass and the sums give, for one body state.
struct Results {
    std::vector<double> poses, velocities, accelerations, sums;
};

void append(std::vector<double>& to, const Vector3& v) { to.insert(to.end(), v.data(), v.data() + 3); }

// The body at random joint values, velocities and accelerations (fixed seed per trial), the
// base link at a random pose and motion; a pass from the base link, then the sums.
Results evaluate(Body& body, Link* base, FixedLinks fixed, int trial)
{
    std::mt19937 rng(static_cast<unsigned>(18 + trial));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < body.numJoints(); ++j) {
        Link* l = body.joint(j);
        l->jointValue = 1.5 * u(rng);
        l->jointVelocity = 2.0 * u(rng);
        l->jointAcceleration = 3.0 * u(rng);
    }
    base->position = Vector3(u(rng), u(rng), 0.5 + u(rng));
    base->attitude = rotFromAxisAngle(Vector3(u(rng), u(rng), u(rng)).normalized(), 2.0 * u(rng));
    base->linearVelocity = Vector3(u(rng), u(rng), u(rng));
    base->angularVelocity = Vector3(u(rng), u(rng), u(rng));
    base->linearAcceleration = Vector3(u(rng), u(rng), u(rng));
    base->angularAcceleration = Vector3(u(rng), u(rng), u(rng));
    LinkTraverse walk(base, true, true);
    walk.calcForwardKinematics(true, true, fixed);
    walk.updateDeferredLinks();
    Results r;
    for (int k = 0; k < body.numLinks(); ++k) {
        const Link& l = *body.link(k);
        append(r.poses, l.position);
        r.poses.insert(r.poses.end(), l.attitude.data(), l.attitude.data() + 9);
        append(r.velocities, l.linearVelocity);
        append(r.velocities, l.angularVelocity);
        append(r.accelerations, l.linearAcceleration);
        append(r.accelerations, l.angularAcceleration);
    }
    Vector3 cm, P, L;
    body.calcCMAndTotalMomentum(cm, P, L);
    append(r.sums, cm);
    append(r.sums, P);
    append(r.sums, L);
    append(r.sums, body.calcCM());
    return r;
}

double scaleOf(const std::vector<double>& v)
{
    double s = 1.0;
    for (double x : v) s = std::max(s, std::abs(x));
    return s;
}

void expectClose(const std::vector<double>& a, const std::vector<double>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size());
    const double tol = kRelTol * scaleOf(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
    }
}

void expectVariantsAgree(Body& body, const std::vector<std::string>& baseLinks)
{
    for (const std::string& baseName : baseLinks) {
        Link* base = body.link(baseName);
        ASSERT_TRUE(base) << baseName;
        for (FixedLinks fixed : {FixedLinks::Update, FixedLinks::Defer}) {
            for (int trial = 0; trial < 3; ++trial) {
                Results baseline;
                {
                    test::KernelVariantScope scope(KernelVariant::Baseline);
                    baseline = evaluate(body, base, fixed, trial);
                }
                for (KernelVariant v : test::availableKernelVariants()) {
                    SCOPED_TRACE(std::string(kernelVariantName(v)) + " from " + baseName + ", trial " +
                                 std::to_string(trial));
                    test::KernelVariantScope scope(v);
                    const Results r = evaluate(body, base, fixed, trial);
                    expectClose(r.poses, baseline.poses, "poses");
                    expectClose(r.velocities, baseline.velocities, "velocities");
                    expectClose(r.accelerations, baseline.accelerations, "accelerations");
                    expectClose(r.sums, baseline.sums, "CM and momentum");
                }
            }
        }
    }
}

TEST(KernelVariantTest, TheWidestAvailableRunsAndTheBaselineIsAlwaysThere)
{
    EXPECT_TRUE(isKernelVariantAvailable(KernelVariant::Baseline));
    // The widest, unless the environment names another.
    const KernelVariant running = chooseKernelVariant(std::getenv("VLM_KERNEL_VARIANT"));
    EXPECT_EQ(kernelVariant(), running);
    EXPECT_TRUE(isKernelVariantAvailable(widestKernelVariant()));
    for (KernelVariant v : test::availableKernelVariants()) {
        test::KernelVariantScope scope(v);
        EXPECT_EQ(kernelVariant(), v) << kernelVariantName(v);
    }
    EXPECT_EQ(kernelVariant(), running);
}

TEST(KernelVariantTest, ANameChoosesAnAvailableVariant)
{
    // VLM_KERNEL_VARIANT's values: an available variant by its name; no name, a name of no
    // variant, or of one the processor lacks, the widest.
    for (int i = 0; i < kNumKernelVariants; ++i) {
        const KernelVariant v = static_cast<KernelVariant>(i);
        EXPECT_EQ(chooseKernelVariant(kernelVariantName(v)), isKernelVariantAvailable(v) ? v : widestKernelVariant())
            << kernelVariantName(v);
    }
    EXPECT_EQ(chooseKernelVariant(nullptr), widestKernelVariant());
    EXPECT_EQ(chooseKernelVariant("x86-64-v9"), widestKernelVariant());
    EXPECT_EQ(chooseKernelVariant(""), widestKernelVariant());
}

TEST(KernelVariantTest, EveryVariantPosesAndSumsAsTheBaseline)
{
    {
        SCOPED_TRACE("branching body");
        BodyPtr body = test::makeBranchingBody();
        ASSERT_TRUE(body);
        expectVariantsAgree(*body, {"waist", "l_foot", "r_foot", "torso"});
    }
    {
        SCOPED_TRACE("humanoid");
        std::string error;
        BodyPtr body = loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
        ASSERT_TRUE(body) << error;
        expectVariantsAgree(*body, {body->rootLink()->name, "l_foot", "r_hand"});
    }
    std::string error;
    BodyPtr talos = loadUrdf(std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf", &error);
    if (!talos) GTEST_SKIP() << "the public models are not there (" << error << ")";
    SCOPED_TRACE("talos");
    expectVariantsAgree(*talos, {talos->rootLink()->name, "left_sole_link", "gripper_left_base_link"});
}

TEST(KernelVariantTest, EveryVariantsSinesAndCosinesAreTheBaselines)
{
    // Angles where the reduction and the quadrants change, small and large ones, and those the
    // C library takes (beyond 1e5 rad, not finite).
    std::vector<double> x = {0.0, -0.0, 1e-300, 0.7853981633974483, -0.7853981633974483,
                             1.5707963267948966, 3.141592653589793, -4.71238898038469, 1e5,
                             -1e5, 1e5 + 1.0, 1e300, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    std::mt19937 rng(18);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 1000; ++i) x.push_back(std::pow(10.0, 5.0 * std::abs(u(rng))) * u(rng));
    const int n = static_cast<int>(x.size());
    std::vector<double> s0(x.size()), c0(x.size()), s(x.size()), c(x.size());
    {
        test::KernelVariantScope scope(KernelVariant::Baseline);
        batchSinCos(x.data(), s0.data(), c0.data(), n);
    }
    for (KernelVariant v : test::availableKernelVariants()) {
        test::KernelVariantScope scope(v);
        batchSinCos(x.data(), s.data(), c.data(), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(std::string(kernelVariantName(v)) + ", x = " + std::to_string(x[i]));
            if (std::isnan(s0[i])) {
                EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i]));
                continue;
            }
            // Values of at most 1 through a polynomial of a dozen operations: within 1e-15.
            EXPECT_NEAR(s[i], s0[i], kRelTol);
            EXPECT_NEAR(c[i], c0[i], kRelTol);
        }
    }
}

}  // namespace
}  // namespace vlm
