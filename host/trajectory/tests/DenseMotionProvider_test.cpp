// The dense motion's pose provider on the dense walk samples: contacts inferred as the key
// poses have them, slides measured, feet in contact held exactly through a balancer run, and
// motions without support refused.
#include <gtest/gtest.h>
#include "host/LinkTraverse.h"
#include "host/poseseq/KeyPoseProvider.h"
#include "host/trajectory/DenseMotionProvider.h"
#include "host/trajectory/Sampling.h"
#include "host/trajectory/tests/DenseTestSupport.h"

namespace vlm {

namespace {

// The walk's feet lift and land along quintic curves that stay within 1.5 mm (the contact
// edge tolerance) of the floor for about 65 ms: two frames at 30 frames/s, three at 50.
struct Sample {
    const char* file;
    int maxFrameError; // how far an inferred phase boundary may lie from the key poses' one
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.file; }

class DenseWalkSample : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override
    {
        h = test::loadHumanoid();
        std::string error;
        provider = loadDenseMotionProvider(test::dataPath(std::string("motions/") + GetParam().file), h.body(),
                                           h.order, h.model.soles(), &error, DenseReadOptions(),
                                           DenseMotionProviderOptions(), &motion);
        ASSERT_TRUE(provider) << error;
        ASSERT_TRUE(loadKeyPoseSeq(test::dataPath("motions/walk.yaml"), *h.body(), seq, &error)) << error;
    }
    int slotOf(int link) const
    {
        const auto& f = provider->feet();
        return static_cast<int>(std::find(f.begin(), f.end(), link) - f.begin());
    }

    test::Humanoid h;
    DenseMotion motion;
    std::unique_ptr<DenseMotionProvider> provider;
    KeyPoseSeq seq;
};

// Every phase boundary of the inferred contacts lies within the allowed frames of the key
// poses' (the walk the sample was made from), with as many phases.
TEST_P(DenseWalkSample, InferredContactsMatchTheKeyPoses)
{
    const KeyPoseContacts truth(seq);
    ASSERT_EQ(provider->feet().size(), 2u);
    for (int slot = 0; slot < 2; ++slot) {
        const int link = truth.links()[static_cast<std::size_t>(slot)];
        const int foot = slotOf(link);
        SCOPED_TRACE(h.body()->link(link)->name);
        ASSERT_LT(foot, 2);
        EXPECT_TRUE(provider->contactsInferred(foot));
        std::vector<char> expected;
        for (double t : motion.times) expected.push_back(truth.isContact(slot, t));
        const auto want = contactPhases(expected);
        const auto got = contactPhases(provider->contacts(foot));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].first, want[i].first, GetParam().maxFrameError) << "phase " << i;
            EXPECT_NEAR(got[i].last, want[i].last, GetParam().maxFrameError) << "phase " << i;
        }
    }
}

// The samples slide each foot by 12 mm per contact phase (the generator's slide). The largest
// distance from touch-down also takes the recording's noise: about 0.8 mm (standard deviation)
// at the foot after the provider's low-pass, whose largest excursion over a phase of a hundred
// frames or so is some 3 standard deviations, so 3 mm.
TEST_P(DenseWalkSample, ReportsTheSlide)
{
    for (const FootSlide& s : provider->slides()) {
        EXPECT_NEAR(s.maxSlide, 0.012, 0.003) << h.body()->link(s.linkIndex)->name;
    }
    EXPECT_NE(provider->summary().find("slid"), std::string::npos);
}

// After a balancer run, every foot in contact stays at its touch-down pose in the written
// motion: forward kinematics from the written root pose and joint values, on a separate model.
TEST_P(DenseWalkSample, FeetInContactDoNotMoveAfterBalancing)
{
    BodyMotion out;
    ASSERT_TRUE(test::balance(h.body(), *provider, out));
    test::Humanoid model = test::loadHumanoid();
    Body& body = *model.body();
    double largest = 0.0;
    int checked = 0;
    for (std::size_t foot = 0; foot < provider->feet().size(); ++foot) {
        const int link = provider->feet()[foot];
        bool inPhase = false;
        Vector3 start = Vector3::Zero();
        for (int f = 0; f < out.numFrames(); ++f) {
            const double t = f / out.frameRate();
            const bool contact = t <= provider->endTime() && provider->isContact(static_cast<int>(foot), t);
            if (!contact) {
                inPhase = false;
                continue;
            }
            const Affine3& T = out.linkPositionSeq().at(f, 0);
            body.rootLink()->position = T.translation();
            body.rootLink()->attitude = T.linear();
            for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = out.jointValueSeq().at(f, j);
            body.calcForwardKinematics();
            const Vector3 p = body.link(link)->position;
            if (!inPhase) start = p;
            inPhase = true;
            largest = std::max(largest, (p - start).norm());
            ++checked;
        }
    }
    EXPECT_GT(checked, 500);
    // The limbs' inverse kinematics reaches its target within 1e-10 m.
    EXPECT_LT(largest, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Samples, DenseWalkSample,
                         ::testing::Values(Sample{"walk-retargeted.csv", 2}, Sample{"walk-dense.csv", 3}));

}  // namespace

}  // namespace vlm
