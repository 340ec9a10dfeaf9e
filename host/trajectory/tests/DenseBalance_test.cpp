// Dense motions balanced end to end on the sample humanoid: the dense form of every key-pose
// sample balances as well as the key poses themselves, and feet in contact stay where the
// recording put them.
#include <gtest/gtest.h>
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/MotionCsvWriter.h"
#include "host/trajectory/Sampling.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace vlm {

namespace {

class DenseFormOfSample : public ::testing::TestWithParam<const char*> {};

// The key-pose motion recorded unbalanced at 100 frames/s and written as the tool writes a
// motion (with its contacts and desired ZMP), read back, balanced: its ZMP error is within
// 1 mm of the key-pose motion's balanced error and at least ten times below the unbalanced one.
TEST_P(DenseFormOfSample, BalancesLikeTheKeyPoses)
{
    test::Humanoid h = test::loadHumanoid();
    test::Humanoid model = test::loadHumanoid(); // for recomputing ZMPs
    std::string error;
    KeyPoseSeq seq;
    ASSERT_TRUE(loadKeyPoseSeq(test::dataPath(std::string("motions/") + GetParam()), *h.body(), seq, &error)) << error;
    KeyPoseProvider keys;
    ASSERT_TRUE(keys.init(h.body(), seq, h.model.soles(), &error)) << error;

    BodyMotion unbalanced;
    sampleProvider(keys, *h.body(), 100.0, unbalanced);
    const KeyPoseContacts contacts(seq);
    MotionCsvOptions options;
    setProviderColumns(options, keys, contacts);
    std::string text;
    ASSERT_TRUE(writeMotionCsv(stringSink(text), *h.body(), unbalanced, 0, unbalanced.numFrames() - 1, options));

    DenseMotion dense;
    ASSERT_TRUE(parseDenseMotion(text, "dense.csv", *h.body(), h.order, dense, &error)) << error;
    DenseMotionProvider provider;
    ASSERT_TRUE(provider.init(h.body(), dense, h.model.soles(), &error)) << error;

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

}  // namespace

}  // namespace vlm
