// Sweeps shared out among threads give the motion of one thread to the last bit: on a key-pose
// walk (support switches at key poses), a dense walk (switches inside its double supports), a
// provider that now and then fixes no link and leaves a joint free, where a share cannot begin,
// Talos swaying from sole to sole (soles on fixed joints as support links; skipped when the
// shared models are absent), five-joint legs whose soles roll, and coupled hips with the waist
// free to turn.
// Shares of a single frame upwards are allowed, so that share begins fall on every kind of
// frame; a provider that cannot be copied keeps the run on one thread.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "tests/support/LegShapes.h"
#include "tests/support/TestRobot.h"
#include "tests/support/WaistBalancerTestAccess.h"

namespace vlm {
namespace {

using A = WaistBalancerTestAccess;

// Another provider's motion with gaps: no link fixed over [noBaseFrom, noBaseTo) and joint
// `freeJoint` left free over [freeFrom, freeTo) (times [s]). Its answers depend on the seek alone.
class GappyProvider : public PoseProvider {
public:
    explicit GappyProvider(std::unique_ptr<PoseProvider> inner) : inner_(std::move(inner)) {}
    double noBaseFrom = 0.0, noBaseTo = 0.0, freeFrom = 0.0, freeTo = 0.0;
    int freeJoint = 0;

    double beginTime() const override { return inner_->beginTime(); }
    double endTime() const override { return inner_->endTime(); }
    bool seek(double t, int waist, const Vector3& shift) override
    {
        time_ = t;
        return inner_->seek(t, waist, shift);
    }
    bool seek(double t) override
    {
        time_ = t;
        return inner_->seek(t);
    }
    int baseLinkIndex() const override { return noBase() ? -1 : inner_->baseLinkIndex(); }
    bool getBaseLinkPosition(Vector3& p, Matrix3& R) const override
    {
        return noBase() ? false : inner_->getBaseLinkPosition(p, R);
    }
    void getJointPositions(std::vector<boost::optional<double>>& q) const override
    {
        inner_->getJointPositions(q);
        if (time_ >= freeFrom && time_ < freeTo) q[static_cast<std::size_t>(freeJoint)] = boost::none;
    }
    boost::optional<Vector3> zmp() const override { return inner_->zmp(); }
    std::unique_ptr<PoseProvider> cloneFor(const BodyPtr& body) const override
    {
        auto copy = std::make_unique<GappyProvider>(inner_->cloneFor(body));
        copy->noBaseFrom = noBaseFrom;
        copy->noBaseTo = noBaseTo;
        copy->freeFrom = freeFrom;
        copy->freeTo = freeTo;
        copy->freeJoint = freeJoint;
        return copy;
    }

private:
    bool noBase() const { return time_ >= noBaseFrom && time_ < noBaseTo; }
    std::unique_ptr<PoseProvider> inner_;
    double time_ = 0.0;
};

const std::string kData = VLM_DATA_DIR;
const std::string kTalos = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";

struct Case {
    const char* name;
    const char* motion;   // in data/motions, or a path
    bool gaps;
    int initialWaistMode; // 0: plain first pass; 1: from the provider's waist, CM adjusted
    bool talos = false;   // the shared Talos model instead of the sample humanoid
    double rangeBegin = 0.0, rangeEnd = 0.0; // a time range [s] when rangeEnd > 0
    int legShape = -1;    // the sample humanoid with legs of this test::LegShape
    bool freeWaist = false;
};

class SharedSweepTest : public ::testing::TestWithParam<Case> {};

std::unique_ptr<PoseProvider> makeProvider(const Case& c, const UrdfModel& model)
{
    std::string error;
    const std::string path = c.talos ? std::string(TALOS_MOTIONS_DIR) + "/" + c.motion
                                     : kData + "/motions/" + c.motion;
    std::unique_ptr<PoseProvider> p;
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".yaml") == 0) {
        KeyPoseProviderOptions options;
        if (c.freeWaist) options.waistOrientation = WaistOrientation::Free;
        p = loadKeyPoseProvider(path, model.body, model.soles(), &error, options);
    } else {
        p = loadDenseMotionProvider(path, model.body, jointOrderOf(*model.body), model.soles(), &error);
    }
    EXPECT_TRUE(p) << error;
    if (!p || !c.gaps) return p;
    auto gappy = std::make_unique<GappyProvider>(std::move(p));
    gappy->noBaseFrom = 1.0;
    gappy->noBaseTo = 1.3;
    gappy->freeFrom = 2.0;
    gappy->freeTo = 2.5;
    gappy->freeJoint = 3;
    return gappy;
}

BodyMotion balance(const Case& c, const UrdfModel& model, PoseProvider& provider, int threads,
                   int* shares)
{
    WaistBalancer b;
    b.setBody(model.body);
    b.setNumIterations(3);
    b.setInitialWaistTrajectoryMode(c.initialWaistMode);
    b.setBoundaryCmAdjustment(c.initialWaistMode == 1, 0.5);
    b.setMargins(0.1, 0.2, 0.3);
    if (c.rangeEnd > 0.0) b.setTimeRange(c.rangeBegin, c.rangeEnd);
    b.setNumThreads(threads);
    A::minSweepShareFrames_(b) = 1;
    BodyMotion motion;
    motion.setFrameRate(400.0);
    EXPECT_TRUE(b.apply(&provider, motion)) << b.lastError();
    *shares = A::widestSweep_(b);
    return motion;
}

void expectSameBits(const BodyMotion& one, const BodyMotion& many, int threads)
{
    ASSERT_EQ(one.numFrames(), many.numFrames());
    ASSERT_EQ(one.numJoints(), many.numJoints());
    ASSERT_EQ(one.numLinks(), many.numLinks());
    for (int f = 0; f < one.numFrames(); ++f) {
        for (int j = 0; j < one.numJoints(); ++j) {
            ASSERT_EQ(one.jointValueSeq().at(f, j), many.jointValueSeq().at(f, j))
                << "joint " << j << " at frame " << f << " on " << threads << " threads";
        }
        for (int l = 0; l < one.numLinks(); ++l) {
            const Affine3& a = one.linkPositionSeq().at(f, l);
            const Affine3& b = many.linkPositionSeq().at(f, l);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(double) * 16))
                << "link " << l << " at frame " << f << " on " << threads << " threads";
        }
        ASSERT_EQ((*one.relativeZmpSeq())[f], (*many.relativeZmpSeq())[f])
            << "ZMP at frame " << f << " on " << threads << " threads";
    }
}

TEST_P(SharedSweepTest, AnyNumberOfThreadsGivesTheMotionOfOne)
{
    const Case& c = GetParam();
    if (c.talos && !std::ifstream(kTalos)) GTEST_SKIP() << kTalos << " is absent";
    UrdfModel model;
    std::string error;
    if (c.legShape >= 0) {
        const std::string urdf = test::legShapeUrdf(test::readTextFile(kData + "/humanoid.urdf"),
                                                    static_cast<test::LegShape>(c.legShape));
        ASSERT_TRUE(loadUrdfFromString(urdf, "legs.urdf", model, &error)) << error;
    } else {
        ASSERT_TRUE(loadUrdf(c.talos ? kTalos : kData + "/humanoid.urdf", model, &error)) << error;
    }
    std::unique_ptr<PoseProvider> provider = makeProvider(c, model);
    ASSERT_TRUE(provider);

    int shares = 0;
    const BodyMotion one = balance(c, model, *provider, 1, &shares);
    EXPECT_EQ(shares, 1);
    // Thread counts whose share begins land on other frames each time.
    for (int threads : {2, 7, 23, 64}) {
        const BodyMotion many = balance(c, model, *provider, threads, &shares);
        EXPECT_GT(shares, threads / 2) << threads << " threads";
        expectSameBits(one, many, threads);
    }
}

const Case kCases[] = {
    {"KeyPoseWalkPlainFirstPass", "walk.yaml", false, 0},
    {"KeyPoseWalkCmAdjusted", "walk.yaml", false, 1},
    {"DenseWalk", "walk-dense.csv", false, 0},
    {"WalkWithoutSupportOrJointAtTimes", "walk.yaml", true, 0},
    {"TalosSway", "sway.yaml", false, 0, true},
    // Frames before the range's begin all stand for its begin time.
    {"KeyPoseWalkTimeRange", "walk.yaml", false, 1, false, 1.3, 5.1},
    // Soles that roll on the floor (the waist poses the body), and the stance solved with the
    // waist free to turn.
    {"FiveJointLegsWalk", "walk.yaml", false, 0, false, 0.0, 0.0, static_cast<int>(test::LegShape::FiveJoints)},
    {"CoupledHipsWalkWaistFree", "weight-shift.yaml", false, 0, false, 0.0, 0.0,
     static_cast<int>(test::LegShape::CoupledHips), true},
};

INSTANTIATE_TEST_SUITE_P(Balancer, SharedSweepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(SharedSweeps, AProviderThatCannotBeCopiedKeepsTheRunOnOneThread)
{
    const test::TestRobot robot = test::makeTestRobot();
    test::TestPoseProvider provider(robot, 0.0, 2.0);
    WaistBalancer b;
    b.setBody(robot.body);
    b.setNumThreads(8);
    A::minSweepShareFrames_(b) = 1;
    BodyMotion motion;
    motion.setFrameRate(200.0);
    ASSERT_TRUE(b.apply(&provider, motion)) << b.lastError();
    EXPECT_EQ(A::widestSweep_(b), 1);
}

}  // namespace
}  // namespace vlm
