// The per-frame series of the physics check against what they must agree with: the summary
// figures of the same check, the statics of a robot standing still, and the sample's soles; the
// verdicts over the controller variants in both engines, which agree.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <gtest/gtest.h>
#include "job/PhysicsRun.h"
#include "balancer/WaistBalancer.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

const std::string kRobot = std::string(VELMORA_DATA_DIR) + "/humanoid.urdf";
// Unbalanced, the brisk walk falls in the simulation; balanced it stands.
const std::string kBriskWalk = std::string(VELMORA_DATA_DIR) + "/motions/brisk-walk.yaml";

class PhysicsRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        job_ = new MotionJob;
        ASSERT_TRUE(loadMotionJob(kRobot, kBriskWalk, *job_, &error)) << error;
        run_ = new RunResult;
        WaistBalancer balancer;
        BalancerGeneration generation(balancer);
        RunRequest request;
        request.keepUnbalanced = true;
        RunFailure why = RunFailure::None;
        ASSERT_TRUE(runMotion(*job_, generation, request, *run_, &error, &why)) << error;
        // The series with the default controller in DART alone (each case is a process of its
        // own that runs the checks); the verdicts over the variants in every engine built.
        const bool verdicts = std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) ==
                              "PhysicsVerdictTest";
        PhysicsSettings settings;
        settings.variants = verdicts;
        settings.engine = verdicts && physicsEngineAvailable(PhysicsEngine::Both) ? PhysicsEngine::Both : PhysicsEngine::Dart;
        PhysicsRun physics;
        ASSERT_TRUE(physics.load(*job_, settings.engine, &error)) << error;
        const FrameWindows& w = run_->summary.windows;
        std::vector<PhysicsFigures> unbalanced, balanced;
        physics.check(*job_, *run_->unbalanced, w, "unbalanced", settings, unbalanced, &series_[0]);
        physics.check(*job_, *run_->balanced, w, "balanced", settings, balanced, &series_[1]);
        ASSERT_FALSE(unbalanced.empty());
        ASSERT_EQ(unbalanced.size(), balanced.size());
        figures_[0] = unbalanced.front();
        figures_[1] = balanced.front();
        for (std::size_t e = 0; e < unbalanced.size(); ++e) {
            all_.push_back(unbalanced[e]);
            all_.push_back(balanced[e]);
        }
    }
    static void TearDownTestSuite()
    {
        delete run_;
        delete job_;
        all_.clear();
    }

    static MotionJob* job_;
    static RunResult* run_;
    static PhysicsFigures figures_[2];       // DART's
    static PhysicsSeries series_[2];
    static std::vector<PhysicsFigures> all_; // per engine, unbalanced then balanced
};

MotionJob* PhysicsRunTest::job_ = nullptr;
RunResult* PhysicsRunTest::run_ = nullptr;
PhysicsFigures PhysicsRunTest::figures_[2];
PhysicsSeries PhysicsRunTest::series_[2];
std::vector<PhysicsFigures> PhysicsRunTest::all_;

class PhysicsVerdictTest : public PhysicsRunTest {};

// The verdict over the controller variants in each engine: the unbalanced brisk walk, 76 mm
// outside its soles, falls under most controllers; balanced it stands under every one. Where
// both engines ran they agree, and the summary says nothing of a disagreement.
TEST_F(PhysicsVerdictTest, EveryEngineFallsUnbalancedInMostVariantsAndStandsBalancedInAll)
{
    const int n = static_cast<int>(controllerVariants().size());
    for (const PhysicsFigures& f : all_) {
        EXPECT_EQ(f.variants.variants, n) << f.engine << " " << f.label;
        EXPECT_EQ(f.variants.failed, 0) << f.engine << " " << f.label;
        if (f.label == "unbalanced") {
            EXPECT_GT(f.variants.falls, n / 2) << f.engine << ": " << formatVariantVerdict(f.variants);
            EXPECT_GT(f.variants.firstFall, 1.0) << f.engine; // not at the start: in the steps
        } else {
            EXPECT_TRUE(f.variants.allUpright()) << f.engine << ": " << formatVariantVerdict(f.variants);
        }
        // The default controller is one of the variants: its run is among them.
        EXPECT_GE(f.variants.maxTilt, f.maxTilt) << f.engine << " " << f.label;
        EXPECT_NE(f.text.find("controller variants: " + formatVariantVerdict(f.variants)), std::string::npos) << f.text;
    }
    RunSummary summary;
    addPhysicsToSummary(summary, all_);
    for (const std::string& w : summary.warnings) EXPECT_EQ(w.find("disagree"), std::string::npos) << w;
    EXPECT_EQ(summary.numStrictWarnings, 0); // the balanced motion stands in every engine and variant
    // A balanced motion that falls in any variant fails --strict.
    std::vector<PhysicsFigures> falling = all_;
    falling[1].variants.falls = 1;
    falling[1].variants.firstFall = 2.5;
    RunSummary strict;
    addPhysicsToSummary(strict, falling);
    ASSERT_GE(strict.numStrictWarnings, 1);
    EXPECT_NE(strict.warnings[0].find("the balanced motion falls in the physics simulation"), std::string::npos)
        << strict.warnings[0];
    EXPECT_NE(strict.warnings[0].find("in 1 of 16 controller variants, first at t = 2.50 s"), std::string::npos)
        << strict.warnings[0];
    // A disagreement is said once, naming both verdicts.
    std::vector<PhysicsFigures> split = all_;
    if (split.size() == 4) {
        split[2].variants.falls = 0;
        RunSummary disagreeing;
        addPhysicsToSummary(disagreeing, split);
        ASSERT_EQ(disagreeing.warnings.size(), 1u);
        EXPECT_EQ(disagreeing.warnings[0].rfind("the physics engines disagree on the unbalanced motion: DART: FALLS in ", 0), 0u)
            << disagreeing.warnings[0];
        EXPECT_EQ(disagreeing.numStrictWarnings, 0);
    }
}

// The series cover the written frames of both checks. The fall time is the first frame whose
// tilt reaches the threshold; the largest tilt and the frames outside the polygon are those of
// the series; the smallest margin is the series' one. (Each case is a process of its own that
// runs both checks: few cases.)
TEST_F(PhysicsRunTest, SeriesCoverTheFramesAndAgreeWithTheSummaryFigures)
{
    const FrameWindows& w = run_->summary.windows;
    for (const PhysicsSeries& s : series_) {
        EXPECT_EQ(s.firstFrame, w.beginFrame);
        EXPECT_EQ(s.frameRate, w.frameRate);
        EXPECT_EQ(s.size(), w.numFrames()) << s.label;
        EXPECT_EQ(static_cast<int>(s.tilt.size()), w.numFrames()) << s.label;
        EXPECT_EQ(s.margin.size(), s.cop.size());
        EXPECT_EQ(s.hasSupport.size(), s.cop.size());
        EXPECT_EQ(s.supportMin.size(), s.cop.size());
        EXPECT_EQ(s.supportMax.size(), s.cop.size());
    }
    EXPECT_EQ(series_[0].label, "unbalanced");
    EXPECT_EQ(series_[1].label, "balanced");

    ASSERT_TRUE(figures_[0].simulated && figures_[1].simulated);
    EXPECT_FALSE(figures_[0].upright) << "the unbalanced brisk walk falls";
    EXPECT_TRUE(figures_[1].upright);
    for (int m = 0; m < 2; ++m) {
        const PhysicsSeries& s = series_[m];
        const PhysicsFigures& f = figures_[m];
        ASSERT_GT(s.fallTilt, 0.0);
        const auto first = std::find_if(s.tilt.begin(), s.tilt.end(), [&](double t) { return t >= s.fallTilt; });
        const double expected = first == s.tilt.end()
                                    ? -1.0
                                    : (s.firstFrame + static_cast<int>(first - s.tilt.begin())) / s.frameRate;
        // The same frame's time computed the same way: equal to rounding (1e-12 s).
        EXPECT_NEAR(s.fallTime, expected, 1e-12) << s.label;
        EXPECT_NEAR(f.fallTime, expected, 1e-12) << s.label;
        EXPECT_DOUBLE_EQ(*std::max_element(s.tilt.begin(), s.tilt.end()), f.maxTilt) << s.label;

        int outside = 0;
        double minMargin = INFINITY;
        for (int i = 0; i < s.size(); ++i) {
            if (!s.hasSupport[i]) continue;
            outside += s.margin[i] < 0.0;
            minMargin = std::min(minMargin, s.margin[i]);
        }
        EXPECT_EQ(outside, f.framesOutside) << s.label;
        EXPECT_DOUBLE_EQ(minMargin, f.minMargin) << s.label;
    }
    EXPECT_GT(figures_[0].framesOutside, 0);
    EXPECT_EQ(figures_[1].framesOutside, 0);
}

// Standing still at the start (the key poses rest for 0.6 s; the balanced motion already sways
// there, the unbalanced one does not), the floor holds the weight under the centre of mass: the
// centre of pressure is the CM's ground projection, found here with the host's model. The
// support band of both is the two soles, 0.12 m wide, centred at y = ±0.08 m.
TEST_F(PhysicsRunTest, StandingStillTheCentreOfPressureIsUnderTheCmBetweenTheSoles)
{
    Body& body = *job_->body();
    for (int m = 0; m < 2; ++m) {
        const PhysicsSeries& s = series_[m];
        const BodyMotion& motion = m == 0 ? *run_->unbalanced : *run_->balanced;
        const int f = s.firstFrame + static_cast<int>(std::lround(0.3 * s.frameRate));
        const int i = f - s.firstFrame;
        ASSERT_TRUE(s.hasSupport[i]);
        for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
        body.rootLink()->position = motion.linkPositionSeq().at(f, 0).translation();
        body.rootLink()->attitude = motion.linkPositionSeq().at(f, 0).linear();
        body.calcForwardKinematics();
        const Vector3 cm = body.calcCM();
        if (m == 0) {
            // Two engines' mass properties of one URDF and exact zero velocities: 1e-6 m allows
            // for their rounding and nothing more.
            EXPECT_NEAR(s.cop[i].x(), cm.x(), 1e-6);
            EXPECT_NEAR(s.cop[i].y(), cm.y(), 1e-6);
        }
        // Sole corners from the URDF's foot boxes: exact up to the poses' rounding.
        EXPECT_NEAR(s.supportMin[i].y(), -0.14, 1e-9) << s.label;
        EXPECT_NEAR(s.supportMax[i].y(), 0.14, 1e-9) << s.label;
        EXPECT_GT(s.margin[i], 0.0);
    }
}

// The shared five-joint humanoid as published in MJCF (skipped when absent), its feet without a
// box (the motion file gives their soles): both engines take it with one line of their own,
// its soles as the feet's contact, and find its sway upright, balanced and not.
TEST(PhysicsRunRobots, TheSharedMjcfHumanoidStandsInBothEnginesWithOneLineOfItsOwn)
{
    const std::string h1 = std::string(VLM_SHARED_MODELS_DIR) + "/unitree_h1_mjcf/h1.xml";
    if (!std::ifstream(h1).good()) GTEST_SKIP() << h1 << " is absent";
    std::string error;
    const ClipRobotPtr robot = loadClipRobot(h1, &error);
    ASSERT_TRUE(robot) << error;
    std::ifstream file(std::string(VLM_JOB_TEST_DIR) + "/h1-sway.yaml");
    const std::string sway((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(sway.empty());
    MotionJob job;
    ASSERT_TRUE(loadClipText(robot, sway, "sway.yaml", MotionFileKind::KeyPoses, job, &error)) << error;
    WaistBalancer balancer;
    BalancerGeneration generation(balancer);
    RunRequest request;
    request.keepUnbalanced = true;
    RunResult run;
    RunFailure why = RunFailure::None;
    ASSERT_TRUE(runMotion(job, generation, request, run, &error, &why)) << error;
    PhysicsSettings settings;
    settings.engine = physicsEngineAvailable(PhysicsEngine::Both) ? PhysicsEngine::Both : PhysicsEngine::Dart;
    settings.variants = false; // the default controller: the verdicts over the variants are the brisk walk's case
    RunPhysics physics;
    ASSERT_TRUE(checkRunPhysics(job, run.summary.windows, run.unbalanced.get(), *run.balanced, settings, physics, false,
                                &error)) << error;
    ASSERT_EQ(physics.figures.size(), settings.engine == PhysicsEngine::Both ? 4u : 2u);
    for (std::size_t i = 0; i < physics.figures.size(); ++i) {
        const PhysicsFigures& f = physics.figures[i];
        EXPECT_TRUE(f.valid && f.simulated) << f.engine << " " << f.label << ": " << f.error;
        EXPECT_TRUE(f.feasible) << f.engine << " " << f.label;
        EXPECT_TRUE(f.upright) << f.engine << " " << f.label;
        // The robot's one line comes with DART's first check: its collision cylinders and meshes
        // taken as boxes. Every other line is the engine's own summary, named.
        std::size_t own = 0;
        for (std::size_t at = 0, end; at < f.text.size(); at = end + 1) {
            end = f.text.find('\n', at);
            if (f.text.compare(at, 9, "Physics (") != 0) {
                ++own;
                EXPECT_NE(f.text.find("as their bounding boxes", at), std::string::npos) << f.text.substr(at, end - at);
            }
        }
        EXPECT_EQ(own, i == 0 ? 1u : 0u) << f.text;
    }
    RunSummary summary;
    addPhysicsToSummary(summary, physics.figures);
    EXPECT_TRUE(summary.warnings.empty()) << summary.warnings.front();
}

}  // namespace
