// The ZMP analysis of the host applications: the frames a generation covers, the error of a
// motion whose ZMP is known in closed form, and the support polygon distance.
#include <cmath>
#include <limits>
#include <vector>
#include <gtest/gtest.h>
#include "balancer/BalancerSettings.h"
#include "balancer/WaistBalancer.h"
#include "job/ZmpReport.h"
#include "tests/support/EigenAssert.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

// ---------------------------------------------------------------------------------------------
// signedDistanceToHull

struct HullCase {
    const char* name;
    std::vector<Vector3> points;
    Vector3 p;
    double expected; // [m]
};

void PrintTo(const HullCase& c, std::ostream* os) { *os << c.name; }

class HullTest : public ::testing::TestWithParam<HullCase> {};

TEST_P(HullTest, SignedDistance)
{
    const HullCase& c = GetParam();
    // Absolute, a few rounding steps of unit-sized coordinates.
    EXPECT_NEAR(signedDistanceToHull(c.p, c.points.data(), static_cast<int>(c.points.size())),
                c.expected, 1e-12);
}

const std::vector<Vector3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

const HullCase kHullCases[] = {
    {"CentreOfTheUnitSquare", kSquare, {0.5, 0.5, 0}, 0.5},
    {"NearerOneEdge", kSquare, {0.25, 0.5, 0}, 0.25},
    {"OnAnEdge", kSquare, {1.0, 0.3, 0}, 0.0},
    {"OutsideAnEdge", kSquare, {2.0, 0.5, 0}, -1.0},
    {"OutsideACorner", kSquare, {2.0, 2.0, 0}, -std::sqrt(2.0)},
    // Corners given in any order, with inner points, repeats and z values: the same hull.
    {"InnerPointsAndRepeatsIgnored",
     {{0.5, 0.5, 3}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0.2, 0.7, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0, 0}},
     {0.5, 0.2, 7},
     0.2},
    // Two feet side by side, soles 0.2 × 0.1, 0.1 apart: the hull spans the gap.
    {"TwoSolesSpanTheGap",
     {{-0.1, 0.1, 0}, {0.1, 0.1, 0}, {-0.1, 0.2, 0}, {0.1, 0.2, 0},
      {-0.1, -0.2, 0}, {0.1, -0.2, 0}, {-0.1, -0.1, 0}, {0.1, -0.1, 0}},
     {0.0, 0.0, 0},
     0.1},
    {"PointsOnALineHaveNoInside", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {1.0, 0.5, 0}, -0.5},
    {"BeyondTheEndOfALine", {{0, 0, 0}, {1, 0, 0}}, {4.0, 4.0, 0}, -5.0},
    {"OnePoint", {{1, 1, 0}}, {4.0, 5.0, 0}, -5.0},
};

INSTANTIATE_TEST_SUITE_P(ZmpReport, HullTest, ::testing::ValuesIn(kHullCases),
                         [](const ::testing::TestParamInfo<HullCase>& i) { return std::string(i.param.name); });

TEST(ZmpReportHull, NoPointsIsInfinitelyOutside)
{
    EXPECT_EQ(signedDistanceToHull(Vector3::Zero(), nullptr, 0),
              -std::numeric_limits<double>::infinity());
}

// ---------------------------------------------------------------------------------------------
// frameWindows: the balancer's frame rules

class SpanProvider : public PoseProvider {
public:
    SpanProvider(double begin, double end) : begin_(begin), end_(end) {}
    double beginTime() const override { return begin_; }
    double endTime() const override { return end_; }
    bool seek(double, int, const Vector3&) override { return true; }
    bool seek(double) override { return true; }
    int baseLinkIndex() const override { return 0; }
    bool getBaseLinkPosition(Vector3&, Matrix3&) const override { return true; }
    void getJointPositions(std::vector<boost::optional<double>>&) const override {}
    boost::optional<Vector3> zmp() const override { return Vector3(Vector3::Zero()); }

private:
    double begin_, end_;
};

struct WindowCase {
    const char* name;
    double begin, end;          // provider span [s]
    BalancerSettings panel;
    GenerationSettings bar;
    int beginFrame, endFrame, filterBeginFrame, smootherFrames;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

BalancerSettings panelWith(double margin, int smoother, int condition, double smootherTime)
{
    BalancerSettings p;
    p.startingMargin = margin;
    p.boundarySmootherType = smoother;
    p.boundaryConditionType = condition;
    p.boundarySmootherTime = smootherTime;
    return p;
}

GenerationSettings barWith(double rate, double pre, double post, bool rangeOnly = false, double lo = 0,
                    double hi = 0)
{
    GenerationSettings b;
    b.frameRate = rate;
    b.preInitialDuration = pre;
    b.postFinalDuration = post;
    b.timeBarRangeOnly = rangeOnly;
    b.timeBarMin = lo;
    b.timeBarMax = hi;
    return b;
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, FramesAsTheBalancerDerivesThem)
{
    const WindowCase& c = GetParam();
    const SpanProvider provider(c.begin, c.end);
    const FrameWindows w = frameWindows(provider, c.panel, c.bar);
    EXPECT_EQ(w.beginFrame, c.beginFrame);
    EXPECT_EQ(w.endFrame, c.endFrame);
    EXPECT_EQ(w.filterBeginFrame, c.filterBeginFrame);
    EXPECT_EQ(w.smootherFrames, c.smootherFrames);
    // The comparison window: the frames whose ZMP, taken from the frame and its two neighbours,
    // no smoothed frame touches.
    const int edge = c.smootherFrames > 0 ? c.smootherFrames + 1 : 0;
    EXPECT_EQ(w.statsBegin, c.filterBeginFrame + edge);
    EXPECT_EQ(w.statsEnd, c.endFrame - edge);
}

const WindowCase kWindowCases[] = {
    // 0 … 2 s at 100 frames/s: 201 filtered frames, a 0.5 s smoother is 50 frames (< 67).
    {"PlainSpan", 0, 2, panelWith(0, 2, 0, 0.5), barWith(100, 0, 0), 0, 200, 0, 50},
    // The pre-initial time reaches before time 0: frame 0; the post-final time adds frames.
    {"MarginsAtTheEnds", 0, 2, panelWith(0, 2, 0, 0.5), barWith(100, 1, 1), 0, 300, 0, 50},
    {"PreInitialBeforeALaterBegin", 3, 5, panelWith(0, 2, 0, 0.5), barWith(100, 1, 0), 200, 500, 200, 50},
    {"StartingMargin", 0, 2, panelWith(0.3, 2, 0, 0.5), barWith(100, 0, 0), 0, 200, 30, 50},
    // 153 filtered frames: 153 / 3 = 51 > 50, smoothed; 152: 50, not.
    {"SmootherAt153Frames", 0, 1.52, panelWith(0, 1, 0, 0.5), barWith(100, 0, 0), 0, 152, 0, 50},
    {"NoSmootherAt152Frames", 0, 1.51, panelWith(0, 1, 0, 0.5), barWith(100, 0, 0), 0, 151, 0, 0},
    {"ZeroVelocityNeverSmooths", 0, 2, panelWith(0, 2, 1, 0.5), barWith(100, 0, 0), 0, 200, 0, 0},
    {"SmootherOff", 0, 2, panelWith(0, 0, 0, 0.5), barWith(100, 0, 0), 0, 200, 0, 0},
    // Halves round away from zero: 0.025 s × 100 = 2.5 frames → 3.
    {"HalfFramesRoundUp", 0, 2, panelWith(0, 2, 0, 0.025), barWith(100, 0, 0), 0, 200, 0, 3},
    // The time bar's range cuts the span; the pre-initial time then reaches before it.
    {"TimeBarRange", 0, 4, panelWith(0, 2, 0, 0.5), barWith(50, 0.5, 0.5, true, 1, 3), 25, 175, 25, 25},
};

INSTANTIATE_TEST_SUITE_P(ZmpReport, WindowTest, ::testing::ValuesIn(kWindowCases),
                         [](const ::testing::TestParamInfo<WindowCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// analyseZmp against a closed form

// A single point mass (the root link) swaying x(t) = A·sin(ωt) at a constant height h has
// its ZMP at x − h·ẍ/g = x·(1 + h·ω²/g); with a desired ZMP of zero, that is the error.
TEST(ZmpReportAnalysis, SwayingPointMassHasTheClosedFormZmp)
{
    BodyBuilder b("point mass");
    b.addLink("MASS", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 10.0);
    MotionJob job;
    job.model.body = b.build();
    ASSERT_TRUE(job.body());

    const double A = 0.02, omega = 2.0 * M_PI * 0.5, h = 0.8, g = 9.8, rate = 200.0; // [m, rad/s, m, m/s², frames/s]
    SpanProvider provider(0.0, 4.0);
    BalancerSettings panel; // 0.5 s smoother windows: frames 0 … 99 and 701 … 800 not counted
    GenerationSettings bar = barWith(rate, 0.0, 0.0);
    const FrameWindows w = frameWindows(provider, panel, bar);
    ASSERT_EQ(w.endFrame, 800);
    ASSERT_EQ(w.smootherFrames, 100);

    BodyMotion motion;
    motion.setFrameRate(rate);
    motion.setDimension(w.endFrame + 1, 0, 1, true);
    for (int f = 0; f <= w.endFrame; ++f) {
        motion.linkPositionSeq().at(f, 0).translation() = Vector3(A * std::sin(omega * f / rate), 0.0, h);
    }
    const std::vector<Vector3> desired(w.numFrames(), Vector3::Zero());
    const ZmpTrack t = analyseZmp(job, motion, w, desired, g);
    ASSERT_TRUE(t.valid);
    ASSERT_EQ(static_cast<int>(t.zmp.size()), w.numFrames());

    // The second difference over ±1 frame scales ẍ by (sin(ωΔt/2)/(ωΔt/2))²; the frames
    // counted hold the sway's peak.
    const double dt = 1.0 / rate;
    const double shrink = std::pow(std::sin(0.5 * omega * dt) / (0.5 * omega * dt), 2);
    const double gain = 1.0 + h * omega * omega * shrink / g;
    EXPECT_NEAR(t.x.max, A * gain, 1e-9); // absolute: rounding of a few hundred terms
    double sum2 = 0.0; // the closed form sampled at the counted frames
    for (int f = w.statsBegin; f <= w.statsEnd; ++f) sum2 += std::pow(A * gain * std::sin(omega * f / rate), 2);
    EXPECT_NEAR(t.x.rms, std::sqrt(sum2 / (w.statsEnd - w.statsBegin + 1)), 1e-9);
    EXPECT_NEAR(t.y.max, 0.0, 1e-12);
    EXPECT_NEAR(t.maxHorizontal, t.x.max, 1e-15);
    // Frames 0 and the last differ: they take the stencil of their interior neighbour.
    for (int f = 2; f <= w.endFrame - 2; f += 97) {
        EXPECT_NEAR(t.zmp[f].x(), A * gain * std::sin(omega * f / rate), 1e-9) << "frame " << f;
    }
}

TEST(ZmpReportAnalysis, AMotionShorterThanItsWindowsIsNotAnalysed)
{
    BodyBuilder b("point mass");
    b.addLink("MASS", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 10.0);
    MotionJob job;
    job.model.body = b.build();
    SpanProvider provider(0.0, 1.0);
    const FrameWindows w = frameWindows(provider, BalancerSettings(), barWith(100, 0, 0));
    BodyMotion motion;
    motion.setDimension(50, 0, 1, true); // the windows need 101 frames
    EXPECT_FALSE(analyseZmp(job, motion, w, std::vector<Vector3>(w.numFrames()), 9.8).valid);
}

// ---------------------------------------------------------------------------------------------
// footDrift, jointLimitViolation: what --strict checks in a written motion

// A root with a foot hanging from it by a slider along x: the foot is held, on the floor
// from 0 s to 1 s, lifted at 2 s.
struct SliderFoot {
    MotionJob job;
    FrameWindows windows;
    BodyMotion motion;

    // On the floor at the key poses at 0 and lastContact [s], lifted at 2 s.
    explicit SliderFoot(double rate = 10.0, double lastContact = 1.0)
    {
        BodyBuilder b("slider");
        b.addLink("root", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0);
        b.addLink("foot", "root", JointType::Prismatic, Vector3::UnitX(), Vector3(0, 0, -0.5), 1.0);
        job.model.body = b.build();
        Link* slider = job.body()->link("foot");
        slider->jointLowerLimit = -0.1;
        slider->jointUpperLimit = 0.1;
        job.seq.heldLinks = {slider->index};
        for (const auto& [time, contact] : {std::pair{0.0, true}, {lastContact, true}, {2.0, false}}) {
            KeyPose key;
            key.time = time;
            key.links.resize(1);
            key.links[0].linkIndex = slider->index;
            key.links[0].isContact = contact;
            job.seq.keyPoses.push_back(key);
        }
        job.takeContactsFromKeyPoses();
        SpanProvider provider(0.0, 2.0);
        windows = frameWindows(provider, BalancerSettings(), barWith(rate, 0, 0));
        motion.setFrameRate(rate);
        motion.setDimension(windows.endFrame + 1, 1, 1, true);
    }
};

TEST(ZmpReportChecks, AHeldFootThatSlidesWhileOnTheFloorIsFound)
{
    SliderFoot s;
    EXPECT_EQ(footDrift(s.job, s.motion, s.windows).max, 0.0);
    // On the floor until 1 s (frames 0 … 10): a slide of 3 mm at 0.7 s counts; lifted, a 5 cm
    // swing at 1.5 s does not.
    s.motion.jointValueSeq().at(7, 0) = 0.003;
    s.motion.jointValueSeq().at(15, 0) = 0.05;
    const FootDrift d = footDrift(s.job, s.motion, s.windows);
    EXPECT_NEAR(d.max, 0.003, 1e-15); // one subtraction of exact coordinates
    EXPECT_EQ(d.link, "foot");
    EXPECT_DOUBLE_EQ(d.time, 0.7);
}

TEST(ZmpReportChecks, ADriftIsMeasuredFromTheTouchDownWhenThreadsShareTheFrames)
{
    // 40 001 frames: two shares of about 20 000, split at 1 s, inside the contact phase that
    // runs from 0 to 1.5 s. The foot touched down at 0 (x = 0), steps to 1 mm at the split and
    // to 4 mm just after it: 4 mm from where it touched down, not 3 mm from where the second
    // share begins.
    SliderFoot s(20000.0, 1.5);
    const int split = 20000;
    for (int f = split; f <= s.windows.endFrame; ++f) s.motion.jointValueSeq().at(f, 0) = 0.001;
    s.motion.jointValueSeq().at(split + 50, 0) = 0.004;
    const FootDrift one = footDrift(s.job, s.motion, s.windows, 1);
    const FootDrift many = footDrift(s.job, s.motion, s.windows, 4);
    EXPECT_NEAR(one.max, 0.004, 1e-15);
    EXPECT_EQ(many.max, one.max);
    EXPECT_EQ(many.time, one.time);
    EXPECT_EQ(many.link, one.link);
}

TEST(ZmpReportChecks, TheJointFurthestBeyondItsLimitIsFoundAtItsFirstFrame)
{
    SliderFoot s;
    EXPECT_TRUE(jointLimitViolation(*s.job.body(), s.motion, s.windows).joint.empty());
    s.motion.jointValueSeq().at(4, 0) = 0.1; // at the limit: within it
    EXPECT_TRUE(jointLimitViolation(*s.job.body(), s.motion, s.windows).joint.empty());
    s.motion.jointValueSeq().at(6, 0) = -0.12;
    s.motion.jointValueSeq().at(9, 0) = -0.2;
    const LimitViolation v = jointLimitViolation(*s.job.body(), s.motion, s.windows);
    EXPECT_EQ(v.joint, "foot");
    EXPECT_EQ(v.value, -0.12);
    EXPECT_EQ(v.limit, -0.1);
    EXPECT_DOUBLE_EQ(v.time, 0.6);
}

// A long run of a key-pose and of a dense sample at 4000 frames/s (about 37 000 frames, two or
// more shares): the desired ZMP sought by providers of their own, the ZMP recomputed and the
// support margin on several threads are those of one thread, exactly.
TEST(ZmpReportThreads, LongRunsGiveTheSameFiguresOnAnyNumberOfThreads)
{
    for (const char* file : {"motions/walk.yaml", "motions/walk-dense.csv"}) {
        SCOPED_TRACE(file);
        MotionJob job;
        std::string error;
        const std::string data = VLM_DATA_DIR;
        ASSERT_TRUE(loadMotionJob(data + "/humanoid.urdf", data + "/" + file, job, &error)) << error;
        const BalancerSettings settings;
        const GenerationSettings generation = barWith(4000, 1, 1);
        const FrameWindows w = frameWindows(*job.provider, settings, generation);
        ASSERT_GT(w.numFrames(), 2 * 16384);
        int missing1 = 0, missing4 = 0;
        const std::vector<Vector3> desired = desiredZmpSeq(*job.provider, w, &missing1);
        EXPECT_TRUE(desiredZmpSeq(job, w, &missing4, 4) == desired);
        EXPECT_EQ(missing4, missing1);

        WaistBalancer balancer;
        BodyMotion motion;
        ASSERT_TRUE(balance(balancer, job.body(), *job.provider, settings, generation, motion)) << balancer.lastError();
        const ZmpTrack one = analyseZmp(job, motion, w, desired, settings.gravity, 1);
        const ZmpTrack many = analyseZmp(job, motion, w, desired, settings.gravity, 4);
        ASSERT_TRUE(one.valid);
        EXPECT_TRUE(many.zmp == one.zmp);
        EXPECT_TRUE(many.cm == one.cm);
        EXPECT_EQ(many.maxHorizontal, one.maxHorizontal);
        const SupportMargin m1 = supportMargin(job, motion, w, one, 1);
        const SupportMargin m4 = supportMargin(job, motion, w, one, 4);
        ASSERT_TRUE(m1.known);
        EXPECT_EQ(m4.known, m1.known);
        EXPECT_EQ(m4.min, m1.min);
        EXPECT_EQ(m4.time, m1.time);
        const FootDrift d1 = footDrift(job, motion, w, 1), d4 = footDrift(job, motion, w, 4);
        EXPECT_EQ(d4.max, d1.max);
        EXPECT_EQ(d4.time, d1.time);
    }
}

}  // namespace
