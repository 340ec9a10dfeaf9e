// Dense motions balanced end to end on the sample humanoid: the dense form of every key-pose
// sample balances as well as the key poses themselves, and feet in contact stay where the
// recording put them.
#include <gtest/gtest.h>
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"
#include "host/trajectory/tests/DenseTestSupport.h"
#include "tests/support/LegShapes.h"

namespace vlm {

namespace {

class DenseFormOfSample : public ::testing::TestWithParam<const char*> {};

// A key-pose sample (data/motions/<motion>) of `h`, recorded unbalanced at 100 frames/s and
// written as the tool writes a motion (with its contacts and desired ZMP), read back as a dense
// motion and its provider.
struct DenseForm {
    KeyPoseSeq seq;
    KeyPoseProvider keys;
    BodyMotion unbalanced;
    DenseMotion dense;
    DenseMotionProvider provider;
};

void makeDenseForm(const test::Humanoid& h, const std::string& motion, DenseForm& d)
{
    std::string error;
    ASSERT_TRUE(loadKeyPoseSeq(test::dataPath("motions/" + motion), *h.body(), d.seq, &error)) << error;
    ASSERT_TRUE(d.keys.init(h.body(), d.seq, h.model.soles(), &error)) << error;
    sampleProvider(d.keys, *h.body(), 100.0, d.unbalanced);
    const KeyPoseContacts contacts(d.seq);
    MotionCsvOptions options;
    setProviderColumns(options, d.keys, contacts);
    std::string text;
    ASSERT_TRUE(writeMotionCsv(stringSink(text), *h.body(), d.unbalanced, 0, d.unbalanced.numFrames() - 1, options));
    ASSERT_TRUE(parseDenseMotion(text, "dense.csv", *h.body(), h.order, d.dense, &error)) << error;
    ASSERT_TRUE(d.provider.init(h.body(), d.dense, h.model.soles(), &error)) << error;
}

// The key-pose motion's dense form (makeDenseForm), balanced: its ZMP error is within 1 mm of the
// key-pose motion's balanced error and at least ten times below the unbalanced one.
TEST_P(DenseFormOfSample, BalancesLikeTheKeyPoses)
{
    test::Humanoid h = test::loadHumanoid();
    test::Humanoid model = test::loadHumanoid(); // for recomputing ZMPs
    DenseForm d;
    makeDenseForm(h, GetParam(), d);
    if (HasFatalFailure()) return;
    KeyPoseProvider& keys = d.keys;
    DenseMotionProvider& provider = d.provider;
    const BodyMotion& unbalanced = d.unbalanced;

    BodyMotion fromKeys, fromDense;
    ASSERT_TRUE(test::balance(h.body(), keys, fromKeys));
    ASSERT_TRUE(test::balance(h.body(), provider, fromDense));
    // Outside the boundary smoothers' 0.5 s windows at both ends of the run.
    const double from = 0.5, to = keys.endTime() + 0.5;
    const double eKeys = test::maxZmpError(*model.body(), fromKeys, keys, from, to);
    const double eDense = test::maxZmpError(*model.body(), fromDense, keys, from, to);
    const double eUnbalanced = test::maxZmpError(*model.body(), unbalanced, keys, from, keys.endTime());
    RecordProperty("keys_mm", std::to_string(eKeys * 1e3));
    RecordProperty("dense_mm", std::to_string(eDense * 1e3));
    RecordProperty("unbalanced_mm", std::to_string(eUnbalanced * 1e3));
    EXPECT_NEAR(eDense, eKeys, 1e-3) << "unbalanced " << eUnbalanced;
    EXPECT_LT(10.0 * eDense, eUnbalanced) << "keys " << eKeys;
}

INSTANTIATE_TEST_SUITE_P(Samples, DenseFormOfSample,
                         ::testing::Values("walk.yaml", "squat.yaml", "sway.yaml", "weight-shift.yaml"));

// The same on five-joint legs (tests/support/LegShapes.h), whose soles roll as the waist moves
// sideways: the dense form of the walk balances to 1.5 mm, ten times below its unbalanced error, and every
// foot in contact stays where it was pinned to 0.1 mm (the feet by forward kinematics written
// in the test, from the balanced motion's root poses and joint values).
TEST(DenseFiveJointLegs, TheWalkBalancesWithTheFeetHeld)
{
    const std::string urdf = test::legShapeUrdf(test::readTextFile(test::dataPath("humanoid.urdf")),
                                                test::LegShape::FiveJoints);
    test::Humanoid h;
    std::string error;
    ASSERT_TRUE(loadUrdfFromString(urdf, "five.urdf", h.model, &error)) << error;
    ASSERT_TRUE(parseUrdfJointOrder(urdf, "five.urdf", *h.body(), h.order, &error)) << error;
    DenseForm d;
    makeDenseForm(h, "walk.yaml", d);
    if (HasFatalFailure()) return;
    KeyPoseProvider& keys = d.keys;
    DenseMotionProvider& provider = d.provider;
    const BodyMotion& unbalanced = d.unbalanced;
    EXPECT_EQ(provider.baseLinkIndex(), h.body()->rootLink()->index); // the rolling feet fix no pose

    BodyMotion balanced;
    ASSERT_TRUE(test::balance(h.body(), provider, balanced));
    UrdfModel other;
    ASSERT_TRUE(loadUrdfFromString(urdf, "five.urdf", other, &error)) << error;
    const double from = 0.5, to = keys.endTime() + 0.5;
    const double e = test::maxZmpError(*other.body, balanced, keys, from, to);
    const double eUnbalanced = test::maxZmpError(*other.body, unbalanced, keys, from, keys.endTime());
    RecordProperty("dense_mm", std::to_string(e * 1e3));
    EXPECT_LT(e, 1.5e-3); // as the key poses on these legs (1 mm) and on six-joint legs
    EXPECT_LT(10.0 * e, eUnbalanced);

    const Body& body = *h.body();
    double drift = 0.0;
    for (std::size_t slot = 0; slot < provider.feet().size(); ++slot) {
        const int link = provider.feet()[slot];
        bool was = false;
        Vector3 down = Vector3::Zero();
        for (int f = 0; f < balanced.numFrames(); ++f) {
            const double t = std::min(f / 100.0, provider.endTime());
            if (!provider.isContact(static_cast<int>(slot), t)) {
                was = false;
                continue;
            }
            std::vector<double> q(static_cast<std::size_t>(body.numJoints()));
            for (int j = 0; j < body.numJoints(); ++j) q[static_cast<std::size_t>(j)] = balanced.jointValueSeq().at(f, j);
            const Affine3& root = balanced.linkPositionSeq().at(f, 0);
            const Vector3 p = test::linkPoseByHand(body, root.translation(), root.linear(), q, link).translation();
            if (!was) down = p;
            was = true;
            drift = std::max(drift, (p - down).norm());
        }
    }
    EXPECT_LT(drift, 1e-4);
}

}  // namespace

}  // namespace vlm
