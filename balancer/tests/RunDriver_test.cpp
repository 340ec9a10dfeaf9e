// One run of the waist balance filter end to end: frame indices, refusals, what the motion
// receives, the restored body pose, and that the written motion really follows the desired
// ZMP better with every iteration.
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "tests/support/TestRobot.h"
#include "tests/support/WaistBalancerTestAccess.h"
#include "host/EigenUtil.h"
#include "host/ZmpAnalysis.h"
#include "tests/support/EigenAssert.h"

namespace vlm {

namespace {

using A = WaistBalancerTestAccess;
using test::isApprox;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

// A copy of everything a motion holds (a BodyMotion copy would share its ZMP sequence).
struct MotionSnapshot {
    explicit MotionSnapshot(const BodyMotion& m)
        : rate(m.frameRate()), q(m.jointValueSeq()), links(m.linkPositionSeq()), zmp(*m.relativeZmpSeq())
    {
    }
    double rate;
    MultiValueSeq q;
    MultiAffine3Seq links;
    Vector3Seq zmp;
};

// True when the motion holds exactly what the snapshot holds.
::testing::AssertionResult isUnchanged(const BodyMotion& m, const MotionSnapshot& s)
{
    if (!(m.frameRate() == s.rate || (std::isnan(m.frameRate()) && std::isnan(s.rate)))) {
        return ::testing::AssertionFailure() << "frame rate changed";
    }
    if (m.numFrames() != s.q.numFrames() || m.numJoints() != s.q.numParts() ||
        m.numLinks() != s.links.numParts() || m.relativeZmpSeq()->numFrames() != s.zmp.numFrames()) {
        return ::testing::AssertionFailure() << "dimensions changed";
    }
    for (int f = 0; f < m.numFrames(); ++f) {
        for (int j = 0; j < m.numJoints(); ++j) {
            if (m.jointValueSeq().at(f, j) != s.q.at(f, j)) {
                return ::testing::AssertionFailure() << "joint value " << f << ", " << j << " changed";
            }
        }
        for (int j = 0; j < m.numLinks(); ++j) {
            if (m.linkPositionSeq().at(f, j).matrix() != s.links.at(f, j).matrix()) {
                return ::testing::AssertionFailure() << "link position " << f << ", " << j << " changed";
            }
        }
    }
    for (int f = 0; f < s.zmp.numFrames(); ++f) {
        if ((*m.relativeZmpSeq())[f] != s.zmp[f]) {
            return ::testing::AssertionFailure() << "relative ZMP " << f << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

// The largest difference between two motions of the same dimensions, over joint values, link
// poses and relative ZMPs.
double maxDifference(const BodyMotion& a, const BodyMotion& b)
{
    EXPECT_EQ(a.numFrames(), b.numFrames());
    EXPECT_EQ(a.numLinks(), b.numLinks());
    double d = 0.0;
    for (int f = 0; f < std::min(a.numFrames(), b.numFrames()); ++f) {
        for (int j = 0; j < a.numJoints(); ++j) {
            d = std::max(d, std::abs(a.jointValueSeq().at(f, j) - b.jointValueSeq().at(f, j)));
        }
        for (int j = 0; j < std::min(a.numLinks(), b.numLinks()); ++j) {
            d = std::max(d, (a.linkPositionSeq().at(f, j).matrix() - b.linkPositionSeq().at(f, j).matrix())
                                .cwiseAbs()
                                .maxCoeff());
        }
        d = std::max(d, ((*a.relativeZmpSeq())[f] - (*b.relativeZmpSeq())[f]).cwiseAbs().maxCoeff());
    }
    return d;
}

// Fills a motion with recognisable values, so that any write shows.
void fillMotion(BodyMotion& m, int numFrames, int numJoints, int numLinks)
{
    m.setDimension(numFrames, numJoints, numLinks, true);
    for (int f = 0; f < numFrames; ++f) {
        for (int j = 0; j < numJoints; ++j) m.jointValueSeq().at(f, j) = 7.0;
        for (int j = 0; j < numLinks; ++j) m.linkPositionSeq().at(f, j).translation() = Vector3(7, 7, 7);
        (*m.relativeZmpSeq())[f] = Vector3(7, 7, 7);
    }
}

bool isFinite(const BodyMotion& m)
{
    for (int f = 0; f < m.numFrames(); ++f) {
        for (int j = 0; j < m.numJoints(); ++j) {
            if (!std::isfinite(m.jointValueSeq().at(f, j))) return false;
        }
        for (int j = 0; j < m.numLinks(); ++j) {
            if (!m.linkPositionSeq().at(f, j).matrix().allFinite()) return false;
        }
        if (!(*m.relativeZmpSeq())[f].allFinite()) return false;
    }
    return true;
}

// The body's joint values and root pose.
struct BodyPose {
    explicit BodyPose(const Body& body)
        : position(body.rootLink()->position), attitude(body.rootLink()->attitude)
    {
        for (int j = 0; j < body.numJoints(); ++j) q.push_back(body.joint(j)->jointValue);
    }
    bool operator==(const BodyPose& o) const
    {
        return q == o.q && position == o.position && attitude == o.attitude;
    }
    std::vector<double> q;
    Vector3 position;
    Matrix3 attitude;
};

// Halves away from zero; a result that does not fit an int (or NaN) is refused.
TEST(RoundToFramesTest, HalvesAwayFromZero)
{
    struct Case {
        double x;
        bool fits;
        int frames;
    };
    const Case cases[] = {
        {2.5, true, 3},           {-2.5, true, -3},       {0.49, true, 0},
        {0.5, true, 1},           {-0.5, true, -1},       {0.4, true, 0},
        {0.0, true, 0},           {-0.0, true, 0},        {200.0, true, 200},
        {2147483647.0, true, INT_MAX},                    {-2147483648.0, true, INT_MIN},
        {2147483647.5, false, 0}, {-2147483648.5, false, 0}, {1e300, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0}, {nan, false, 0},
    };
    for (const Case& c : cases) {
        int frames = 12345;
        EXPECT_EQ(A::roundToFrames(c.x, frames), c.fits) << c.x;
        EXPECT_EQ(frames, c.fits ? c.frames : 12345) << c.x;
    }
}

class RunTest : public ::testing::Test {
protected:
    RunTest() : robot(test::makeTestRobot()), provider(robot, 0.0, 2.0), model(test::makeTestRobot())
    {
        balancer.setBody(robot.body);
        motion.setFrameRate(100.0);
    }

    // The largest horizontal distance between the ZMP that the written motion produces
    // (recomputed from its joint values and root poses on a separate model) and the
    // provider's desired ZMP, over frames from … to.
    double maxZmpError(const BodyMotion& m, int from, int to)
    {
        const MotionZmp z = calcMotionZmp(*model.body, m, from, to, 9.8, 0.0);
        EXPECT_EQ(static_cast<int>(z.zmp.size()), to - from + 1);
        double e = 0.0;
        for (int i = 0; i < static_cast<int>(z.zmp.size()); ++i) {
            provider.seek((z.firstFrame + i) / m.frameRate());
            const Vector3 d = *provider.zmp();
            e = std::max(e, std::hypot(z.zmp[i].x() - d.x(), z.zmp[i].y() - d.y()));
        }
        return e;
    }

    test::TestRobot robot;
    test::TestPoseProvider provider;
    test::TestRobot model;
    WaistBalancer balancer;
    BodyMotion motion;
};

// The frame indices of a run from the provider's span, the time range and the margins;
// every conversion rounds halves away from zero. Times at 4 frames/s are exact in binary.
TEST_F(RunTest, FrameIndices)
{
    struct Case {
        const char* name;
        double rate, providerBegin, providerEnd, rangeLower, rangeUpper;
        double startingMargin, preInitial, postFinal;
        int beginFrame, endFrame, filterBeginFrame, numFilteredFrames;
    };
    const double full = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"0 to 2 s", 100, 0, 2, 0, full, 0, 0, 0, 0, 200, 0, 201},
        {"pre-initial before 0", 100, 0, 2, 0, full, 0, 0.005, 0, 0, 200, 0, 201}, // −0.5 → −1 → 0
        {"halves up", 4, 0.625, 2.625, 0, full, 0.125, 0, 0, 3, 11, 4, 8},     // 2.5, 10.5, 0.5
        {"negative half", 4, 0, 2, 0, full, 0, 0.625, 0, 0, 8, 0, 9},           // −2.5 → −3 → 0
        {"0.49 frames", 100, 0, 2, 0, full, 0.0049, 0, 0, 0, 200, 0, 201},
        {"pre-initial", 100, 0.5, 2, 0, full, 0, 0.2, 0, 30, 200, 30, 171},
        {"post-final", 100, 0, 2, 0, full, 0.3, 0, 0.25, 0, 225, 30, 196},
        {"time range", 100, 0, 2, 0.5, 1.5, 0, 0, 0, 50, 150, 50, 101},
        {"range beyond the provider", 100, 0.25, 1.75, 0, 3, 0, 0, 0, 25, 175, 25, 151},
    };
    balancer.setNumIterations(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        provider.begin = c.providerBegin;
        provider.end = c.providerEnd;
        balancer.setTimeRange(c.rangeLower, c.rangeUpper);
        balancer.setMargins(c.startingMargin, c.preInitial, c.postFinal);
        motion.setFrameRate(c.rate);
        EXPECT_TRUE(balancer.apply(&provider, motion));
        EXPECT_EQ(A::beginFrame(balancer), c.beginFrame);
        EXPECT_EQ(A::endFrame(balancer), c.endFrame);
        EXPECT_EQ(A::filterBeginFrame(balancer), c.filterBeginFrame);
        EXPECT_EQ(A::numFilteredFrames(balancer), c.numFilteredFrames);
        EXPECT_EQ(motion.numFrames(), c.endFrame + 1);
    }
}

// A time range that starts after the provider's begin: the frames before beginFrame keep
// what they held; from beginFrame on every frame is written.
TEST_F(RunTest, FramesBeforeTheBeginFrameAreNotWritten)
{
    const int nJ = robot.body->numJoints(), nL = robot.body->numLinks();
    fillMotion(motion, 260, nJ, nL);
    balancer.setTimeRange(0.5, 1.5);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    ASSERT_EQ(motion.numFrames(), 151);
    for (int f = 0; f <= 150; ++f) {
        const bool written = f >= 50;
        EXPECT_EQ(motion.jointValueSeq().at(f, robot.leftLegJoint + 1) != 7.0, written) << f;
        EXPECT_EQ(motion.linkPositionSeq().at(f, 0).translation() != Vector3(7, 7, 7), written) << f;
        EXPECT_EQ((*motion.relativeZmpSeq())[f] != Vector3(7, 7, 7), written) << f;
    }
}

// A run without iterations stages its frames and hands them to the motion only at the end;
// the motion must then hold what writing the frames directly leaves: the run's frames all
// written, the frames before beginFrame kept, the relative ZMP entries after endFrame of a
// longer motion kept, both when the run starts at frame 0 and later, with all links or one.
TEST_F(RunTest, RunWithoutIterationLeavesTheMotionAsAWriteWould)
{
    struct Case {
        const char* name;
        double rangeLower; // [s]
        int beginFrame;
        bool allLinks;
    };
    const Case cases[] = {
        {"from frame 0, all links", 0.0, 0, true},
        {"from frame 0, root link", 0.0, 0, false},
        {"from frame 50, all links", 0.5, 50, true},
        {"from frame 50, root link", 0.5, 50, false},
    };
    const int nJ = robot.body->numJoints(), nL = robot.body->numLinks();
    balancer.setNumIterations(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillMotion(motion, 260, nJ, nL);
        balancer.setTimeRange(c.rangeLower, 1.5);
        ASSERT_TRUE(balancer.apply(&provider, motion, c.allLinks));
        ASSERT_EQ(motion.numFrames(), 151);
        ASSERT_EQ(motion.numJoints(), nJ);
        ASSERT_EQ(motion.numLinks(), c.allLinks ? nL : 1);
        ASSERT_EQ(motion.relativeZmpSeq()->numFrames(), 260);
        for (int f = 0; f <= 150; ++f) {
            const bool written = f >= c.beginFrame;
            EXPECT_EQ(motion.jointValueSeq().at(f, robot.leftLegJoint + 1) != 7.0, written) << f;
            EXPECT_EQ(motion.linkPositionSeq().at(f, 0).translation() != Vector3(7, 7, 7), written) << f;
            EXPECT_EQ((*motion.relativeZmpSeq())[f] != Vector3(7, 7, 7), written) << f;
        }
        for (int f = 151; f < 260; ++f) {
            EXPECT_EQ((*motion.relativeZmpSeq())[f], Vector3(7, 7, 7)) << f;
        }
    }
}

// Three filtered frames run; two are refused before anything is sought or evaluated.
TEST_F(RunTest, ThreeFilteredFramesRunTwoAreRefused)
{
    struct Case {
        double providerEnd, startingMargin; // [s]
        bool runs;
    };
    const Case cases[] = {{0.02, 0, true}, {0.01, 0, false}, {0.05, 0.03, true}, {0.05, 0.04, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.providerEnd << " margin " << c.startingMargin);
        provider.end = c.providerEnd;
        balancer.setMargins(c.startingMargin, 0, 0);
        fillMotion(motion, 4, 2, 1);
        const MotionSnapshot before(motion);
        const int seeks = provider.numSeeks;
        EXPECT_EQ(balancer.apply(&provider, motion), c.runs);
        if (c.runs) {
            EXPECT_EQ(A::numFilteredFrames(balancer), 3);
            EXPECT_EQ(motion.numFrames(), A::endFrame(balancer) + 1);
        } else {
            EXPECT_EQ(provider.numSeeks, seeks);
            EXPECT_TRUE(isUnchanged(motion, before));
        }
    }
}

// The boundary smoother runs only under the position boundary condition with a smoother
// type other than off, and only when its frames are fewer than a third (whole-number
// division) of the filtered frames: 50 frames need 153 filtered frames.
TEST_F(RunTest, BoundarySmootherEnablingLimit)
{
    struct Case {
        double providerEnd; // [s]
        int smootherType, boundaryType;
        bool enabled;
    };
    const Case cases[] = {
        {1.52, 2, 0, true}, {1.51, 2, 0, false}, {1.52, 1, 0, true},
        {1.52, 0, 0, false}, {1.52, 2, 1, false}, {2.0, 1, 1, false},
    };
    balancer.setNumIterations(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.providerEnd << " type " << c.smootherType
                                        << " boundary " << c.boundaryType);
        provider.end = c.providerEnd;
        balancer.setBoundarySmoother(c.smootherType, 0.5);
        balancer.setBoundaryConditionType(c.boundaryType);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        EXPECT_EQ(A::isBoundarySmootherEnabled(balancer), c.enabled);
        if (c.smootherType != 0 && c.boundaryType == 0) {
            EXPECT_EQ(A::numBoundarySmootherFrames(balancer), 50);
        }
    }
}

// The ending boundary is smoothed when the last frame's CM lies less than 2 mm horizontally
// from its desired ZMP, or when the boundary CM adjustment succeeds at the end.
TEST_F(RunTest, EndingBoundaryAtRestOrAdjusted)
{
    struct Case {
        Vector3 offset; // desired ZMP − CM at the last frame [m]
        bool adjust;
        bool smoothed;
    };
    const Case cases[] = {
        {Vector3(0.0019, 0, 0), false, true},  {Vector3(0.0012, -0.0015, 0), false, true},
        {Vector3(0.0021, 0, 0), false, false}, {Vector3(0, 0.003, 0), false, false},
        {Vector3(0, 0, 0.5), false, true},     {Vector3(0, 0.003, 0), true, true},
    };
    balancer.setNumIterations(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset.transpose() << " adjust " << c.adjust);
        const Vector3 offset = c.offset;
        provider.desiredZmp = [&, offset](double t) {
            const Vector3 cm = provider.nominalCm(t);
            return boost::optional<Vector3>(Vector3(cm.x(), cm.y(), 0.0) + offset);
        };
        balancer.setBoundaryCmAdjustment(c.adjust, 0.2);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        EXPECT_EQ(A::smoothEndingBoundary(balancer), c.smoothed);
    }
}

// A body of one link whose centre of mass is exactly its origin plus its attitude times the
// local CM, fixed by the provider at a given pose; it stands still.
class RigidProvider : public PoseProvider {
public:
    Vector3 p = Vector3::Zero();
    Matrix3 R = Matrix3::Identity();
    Vector3 desired = Vector3::Zero();
    double beginTime() const override { return 0.0; }
    double endTime() const override { return 1.0; }
    bool seek(double, int, const Vector3&) override { return true; }
    bool seek(double) override { return true; }
    int baseLinkIndex() const override { return 0; }
    bool getBaseLinkPosition(Vector3& p_, Matrix3& R_) const override
    {
        p_ = p;
        R_ = R;
        return true;
    }
    void getJointPositions(std::vector<boost::optional<double>>& q) const override { q.clear(); }
    boost::optional<Vector3> zmp() const override { return desired; }
};

BodyPtr makeOneLinkBody(const Vector3& localCm)
{
    BodyBuilder b("one link");
    b.addLink("BODY", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), 1.0, localCm,
              Vector3(0.1, 0.1, 0.1).asDiagonal().toDenseMatrix());
    return b.build();
}

// A box that sways x(t) = A·sin(ωt + φ) and pitches θ(t) = B·sin(νt + ψ) about its principal y
// axis, in mid-motion at the first frame and the last (no margins): the balancer's own ZMP of
// every frame, the ends included, follows the closed form zmp.x = x − (cz·ẍ + Iy·θ̈/M)/g to
// second order in the time step, so twice the frame rate leaves a quarter of the error at the
// ends as inside (0.47 and 0.15 mm at 100 frames/s). Counting the first frame's momentum as a
// jump from rest put it metres off.
TEST(RelativeZmpTest, EveryFrameOfAMovingMotionIsOfSecondOrder)
{
    const double M = 12.0, Iy = 0.6, cz = 0.8;
    const double amp = 0.05, w = 2.0 * M_PI, phi = 0.7, B = 0.3, nu = 3.0 * M_PI, psi = -0.4;
    class SwayingBox : public RigidProvider {
    public:
        std::function<void(double)> at;
        bool seek(double t, int, const Vector3&) override { return at(t), true; }
        bool seek(double t) override { return at(t), true; }
        double endTime() const override { return 1.3; }
    } provider;
    provider.at = [&](double t) {
        provider.p = Vector3(amp * std::sin(w * t + phi), 0.0, cz);
        provider.R = Eigen::AngleAxisd(B * std::sin(nu * t + psi), Vector3::UnitY()).toRotationMatrix();
    };
    BodyBuilder b("box");
    b.addLink("BODY", "", JointType::Fixed, Vector3::UnitZ(), Vector3::Zero(), M, Vector3::Zero(),
              Vector3(0.4, Iy, 0.3).asDiagonal().toDenseMatrix());
    WaistBalancer balancer;
    balancer.setBody(b.build());
    balancer.setNumIterations(0);
    balancer.setMargins(0.0, 0.0, 0.0);
    double end[2] = {}, inside[2] = {};
    for (int k = 0; k < 2; ++k) {
        const double rate = 100.0 * (k + 1);
        BodyMotion motion;
        motion.setFrameRate(rate);
        ASSERT_TRUE(balancer.apply(&provider, motion)) << balancer.lastError();
        const int n = motion.numFrames();
        ASSERT_EQ(n, static_cast<int>(std::lround(1.3 * rate)) + 1);
        for (int f = 0; f < n; ++f) {
            const double t = f / rate;
            const Affine3& T = motion.linkPositionSeq().at(f, 0);
            const Vector3 zmp = T * (*motion.relativeZmpSeq())[static_cast<std::size_t>(f)];
            const double ddx = -amp * w * w * std::sin(w * t + phi);
            const double ddth = -B * nu * nu * std::sin(nu * t + psi);
            const double e = std::fabs(zmp.x() - (amp * std::sin(w * t + phi) - (cz * ddx + Iy * ddth / M) / 9.8));
            double& worst = (f == 0 || f == n - 1) ? end[k] : inside[k];
            worst = std::max(worst, e);
        }
        RecordProperty("end_" + std::to_string(k), std::to_string(end[k]));
        RecordProperty("inside_" + std::to_string(k), std::to_string(inside[k]));
    }
    for (double* e : {end, inside}) EXPECT_NEAR(e[0] / e[1], 4.0, 0.6);
    EXPECT_LT(end[0], 0.01);
}

// The relative ZMP is the computed ZMP in the root link's coordinates. A still body's ZMP
// is its CM's projection at the desired ZMP's height (0 here).
TEST(RelativeZmpTest, ComputedZmpInRootLinkCoordinates)
{
    struct Case {
        const char* name;
        Matrix3 R;
        Vector3 localCm; // chosen to put the ZMP where the example wants it
        Vector3 expected;
    };
    const Matrix3 quarterTurn = rotFromAxisAngle(Vector3::UnitZ(), 0.5 * pi);
    const Case cases[] = {
        // ZMP at (0.15, 0.02, 0) under a root at (0.1, 0, 0.8).
        {"identity", Matrix3::Identity(), Vector3(0.05, 0.02, -0.3), Vector3(0.05, 0.02, -0.8)},
        // ZMP 1 m ahead of the root along world x, root turned a quarter turn about z.
        {"quarter turn", quarterTurn, Vector3(0.0, -1.0, -0.3), Vector3(0.0, -1.0, -0.8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaistBalancer balancer;
        balancer.setBody(makeOneLinkBody(c.localCm));
        balancer.setNumIterations(0);
        RigidProvider provider;
        provider.p = Vector3(0.1, 0.0, 0.8);
        provider.R = c.R;
        BodyMotion motion;
        motion.setFrameRate(100.0);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        for (int f = 0; f < motion.numFrames(); ++f) {
            // A few roundings of numbers near 1 (cos of a quarter turn is 6e-17): 1e-12 m.
            EXPECT_TRUE(isApprox((*motion.relativeZmpSeq())[f], c.expected, 1e-12)) << f;
        }
    }
}

// Exactly 2 mm between CM and desired ZMP does not count as at rest.
TEST(EndingStationarityTest, TwoMillimetresIsNotAtRest)
{
    // CM = origin exactly (unit mass, zero local CM), so the distance is exactly |offset|.
    ASSERT_EQ(std::sqrt(0.002 * 0.002), 0.002);
    struct Case {
        double dx; // [m]
        bool smoothed;
    };
    for (const Case& c : {Case{0.0019, true}, Case{0.002, false}, Case{-0.002, false}}) {
        WaistBalancer balancer;
        balancer.setBody(makeOneLinkBody(Vector3::Zero()));
        balancer.setNumIterations(0);
        RigidProvider provider;
        provider.p = Vector3(0.0, 0.0, 0.8);
        provider.desired = Vector3(c.dx, 0.0, 0.0);
        BodyMotion motion;
        motion.setFrameRate(100.0);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        EXPECT_EQ(A::smoothEndingBoundary(balancer), c.smoothed) << c.dx;
    }
}

// Puts the body into a pose of its own, away from anything a provider gives.
void setOddPose(Body& body)
{
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = 0.1 * (j + 1);
    body.rootLink()->position = Vector3(0.3, -0.2, 1.1);
    body.rootLink()->attitude = rotFromRpy(0.1, 0.2, 0.3);
    body.calcForwardKinematics(false, false);
}

// Every refused or failed run returns false, leaves the motion exactly as it was and puts
// the body back into its pose from before the call.
TEST_F(RunTest, FailedRunsLeaveMotionAndPoseAlone)
{
    struct Case {
        const char* name;
        std::function<void(test::TestPoseProvider&, WaistBalancer&, BodyMotion&)> configure;
    };
    const int right = robot.rightFootLink;
    auto noZmpBetween = [](test::TestPoseProvider& p, double from, double to) {
        auto desired = p.desiredZmp;
        p.desiredZmp = [=](double t) {
            return (t >= from && t <= to) ? boost::none : desired(t);
        };
    };
    const std::vector<Case> cases = {
        {"fewer than three frames", [](auto& p, auto&, auto&) { p.end = 0.01; }},
        {"no base link at the last frame",
         [=](auto& p, auto&, auto&) { p.baseLinkAt = [=](double t) { return t > 1.99 ? -1 : right; }; }},
        {"base link outside the body",
         [=](auto& p, auto&, auto&) { p.baseLinkAt = [=](double t) { return t > 1.99 ? 99 : right; }; }},
        {"no desired ZMP at the last frame", [=](auto& p, auto&, auto&) { noZmpBetween(p, 1.995, 3.0); }},
        {"no desired ZMP inside", [=](auto& p, auto&, auto&) { noZmpBetween(p, 1.0, 1.05); }},
        {"no desired ZMP inside, plain-initial",
         [=](auto& p, auto& b, auto&) {
             noZmpBetween(p, 1.0, 1.05);
             b.setInitialWaistTrajectoryMode(0);
         }},
        {"no desired ZMP inside, no iteration",
         [=](auto& p, auto& b, auto&) {
             noZmpBetween(p, 1.0, 1.05);
             b.setNumIterations(0);
         }},
        {"no desired ZMP in the starting margin",
         [=](auto& p, auto& b, auto&) {
             noZmpBetween(p, 0.2, 0.25);
             b.setMargins(0.5, 0, 0);
         }},
        {"no desired ZMP in the starting margin, no iteration",
         [=](auto& p, auto& b, auto&) {
             noZmpBetween(p, 0.2, 0.25);
             b.setMargins(0.5, 0, 0);
             b.setNumIterations(0);
         }},
        {"frame rate 0", [](auto&, auto&, auto& m) { m.setFrameRate(0.0); }},
        {"negative frame rate", [](auto&, auto&, auto& m) { m.setFrameRate(-100.0); }},
        {"NaN frame rate", [](auto&, auto&, auto& m) { m.setFrameRate(nan); }},
        {"infinite frame rate",
         [](auto&, auto&, auto& m) { m.setFrameRate(std::numeric_limits<double>::infinity()); }},
        {"time ratio 0", [](auto&, auto& b, auto&) { b.setDynamicsTimeRatio(0.0); }},
        {"negative time ratio", [](auto&, auto& b, auto&) { b.setDynamicsTimeRatio(-1.0); }},
        {"NaN time ratio", [](auto&, auto& b, auto&) { b.setDynamicsTimeRatio(nan); }},
        {"negative starting margin", [](auto&, auto& b, auto&) { b.setMargins(-0.5, 0, 0); }},
        {"span beyond an int", [](auto& p, auto&, auto&) { p.end = 3e7; }},
        {"post-final duration beyond an int", [](auto&, auto& b, auto&) { b.setMargins(0, 0, 1e8); }},
        {"infinite provider end", [](auto& p, auto&, auto&) { p.end = std::numeric_limits<double>::infinity(); }},
        {"filter begin beyond an int",
         [](auto& p, auto& b, auto&) {
             p.end = 2.1e7;
             b.setTimeRange(1.5e7, 3e7);
             b.setMargins(1e7, 0, 0);
         }},
        {"no finite solution",
         [](auto&, auto& b, auto&) {
             b.setGravity(0.0);
             b.setBoundaryConditionType(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestPoseProvider p(robot, 0.0, 2.0);
        test::setSway(p);
        WaistBalancer b;
        b.setBody(robot.body);
        BodyMotion m;
        m.setFrameRate(100.0);
        fillMotion(m, 5, robot.body->numJoints(), robot.body->numLinks());
        c.configure(p, b, m);
        const MotionSnapshot before(m);
        setOddPose(*robot.body);
        const BodyPose pose(*robot.body);

        EXPECT_FALSE(b.apply(&p, m));
        EXPECT_TRUE(isUnchanged(m, before));
        EXPECT_TRUE(BodyPose(*robot.body) == pose);
    }
}

// Runs that succeed also put the body back into its pose from before the call.
TEST_F(RunTest, SuccessfulRunsRestoreThePose)
{
    struct Case {
        const char* name;
        int mode, iterations;
        bool adjust;
    };
    const Case cases[] = {{"from the provider's waist", 1, 2, false},
                          {"plain-initial", 0, 2, false},
                          {"boundary CM adjustment", 1, 2, true},
                          {"no iteration", 0, 0, true}};
    test::setSway(provider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        balancer.setInitialWaistTrajectoryMode(c.mode);
        balancer.setNumIterations(c.iterations);
        balancer.setBoundaryCmAdjustment(c.adjust, 0.5);
        setOddPose(*robot.body);
        const BodyPose pose(*robot.body);
        EXPECT_TRUE(balancer.apply(&provider, motion));
        EXPECT_TRUE(BodyPose(*robot.body) == pose);
        EXPECT_TRUE(isFinite(motion));
    }
}

// A seek that fails during the output makes the run false, with the motion fully written.
TEST_F(RunTest, FailedSeekInTheOutputIsReportedAfterWriting)
{
    int sweeps = 0; // the output is the third sweep of frame 1.5 s (two iterations before)
    provider.seekSucceeds = [&](double t) { return !(t == 1.5 && ++sweeps >= 3); };
    fillMotion(motion, 5, 1, 1);
    setOddPose(*robot.body);
    const BodyPose pose(*robot.body);
    EXPECT_FALSE(balancer.apply(&provider, motion));
    EXPECT_EQ(motion.numFrames(), 201);
    EXPECT_EQ(motion.numJoints(), robot.body->numJoints());
    for (int f = 0; f <= 200; ++f) {
        EXPECT_NE(motion.linkPositionSeq().at(f, 0).translation(), Vector3::Zero()) << f;
    }
    EXPECT_TRUE(BodyPose(*robot.body) == pose);
}

// A run without a body returns false and changes nothing: not the motion, not the body it
// had before, not the balancer's fields.
TEST_F(RunTest, RunWithoutABodyChangesNothing)
{
    ASSERT_TRUE(balancer.apply(&provider, motion));
    const std::vector<Vector3> offsets = A::waistOffsetSeq(balancer);
    const int endFrame = A::endFrame(balancer), n = A::numFilteredFrames(balancer);
    balancer.setBody(nullptr);
    provider.end = 1.0;
    fillMotion(motion, 5, 2, 1);
    const MotionSnapshot before(motion);
    setOddPose(*robot.body);
    const BodyPose pose(*robot.body);
    const int seeks = provider.numSeeks;

    EXPECT_FALSE(balancer.apply(&provider, motion));
    EXPECT_TRUE(isUnchanged(motion, before));
    EXPECT_TRUE(BodyPose(*robot.body) == pose);
    EXPECT_EQ(provider.numSeeks, seeks);
    EXPECT_EQ(A::waistOffsetSeq(balancer), offsets);
    EXPECT_EQ(A::endFrame(balancer), endFrame);
    EXPECT_EQ(A::numFilteredFrames(balancer), n);
}

// The written motion: all links or link 0 alone, each frame's joint values, link poses
// matching them, and the unfiltered waist when no iteration runs (zero offsets, also in
// plain-initial mode).
TEST_F(RunTest, WrittenMotionWithoutIterationIsTheProvidersOwn)
{
    test::setSway(provider);
    balancer.setNumIterations(0);
    for (int mode : {1, 0}) {
        for (bool all : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " all links " << all);
            balancer.setInitialWaistTrajectoryMode(mode);
            ASSERT_TRUE(balancer.apply(&provider, motion, all));
            ASSERT_EQ(motion.numLinks(), all ? robot.body->numLinks() : 1);
            for (int f = 0; f <= 200; ++f) {
                const double t = f / 100.0;
                // The waist of pose f from forward kinematics up the leg: 1e-12 m.
                EXPECT_TRUE(isApprox(motion.linkPositionSeq().at(f, 0).translation(),
                                     provider.nominalWaist(t), 1e-12)) << f;
                EXPECT_EQ(motion.jointValueSeq().at(f, robot.armJoint), provider.armAngle(t)) << f;
                if (all) {
                    EXPECT_TRUE(isApprox(motion.linkPositionSeq().at(f, robot.rightFootLink).translation(),
                                         provider.rightFootAt(t), 1e-12)) << f;
                    EXPECT_TRUE(isApprox(motion.linkPositionSeq().at(f, robot.leftFootLink).translation(),
                                         provider.leftFootAt(t), 1e-12)) << f;
                }
            }
        }
    }
}

// The filter balances: on the swaying robot the horizontal ZMP error of the written motion,
// recomputed from its joint values and root poses, falls with every iteration, to less than
// a tenth of the unfiltered error after three, away from the boundary smoother windows. Once
// it is below a hundredth of a millimetre it has reached what the filter's frame evaluation
// and the recomputation's stencil, both of second order in the time step, can tell apart at
// 100 frames/s (about 2 µm here), and only stays there.
TEST_F(RunTest, ZmpErrorOfTheWrittenMotionFallsWithEveryIteration)
{
    test::setSway(provider);
    double previous = 0.0, unfiltered = 0.0;
    for (int iterations = 0; iterations <= 3; ++iterations) {
        balancer.setNumIterations(iterations);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        ASSERT_TRUE(A::isBoundarySmootherEnabled(balancer));
        // The smoother windows cover frames 0 … N − 1 and 200 − N + 1 … 200; the recomputed
        // ZMP of frame f reads the poses of frames f − 2 … f + 2 (central differences of
        // central-difference velocities), so the two frames next to a window are left out too.
        const int N = A::numBoundarySmootherFrames(balancer);
        const double e = maxZmpError(motion, N + 2, 200 - N - 2);
        RecordProperty("error_" + std::to_string(iterations), std::to_string(e));
        constexpr double floor = 1e-5; // [m]
        if (iterations == 0) {
            unfiltered = e;
            EXPECT_GT(e, 0.005); // the sway's dynamic ZMP misses the plan by several mm
        } else if (previous > floor) {
            EXPECT_LT(e, previous) << iterations << " iterations";
        } else {
            EXPECT_LT(e, floor) << iterations << " iterations";
        }
        previous = e;
    }
    EXPECT_LT(previous, unfiltered / 10.0);
}

// Robots whose legs stay with the feet for a large part of the mass (shanks of 20 kg of 77 kg:
// the CM follows a waist shift by 0.43 of it), or with a heavy arm swinging about the waist
// (20 kg, by 1 rad): the rows take the robot's answer to a waist shift, so the error of the
// written motion is below 1 mm after 2 iterations (rows of a point mass riding on the waist
// left 5.1 and 1.6 mm) and does not grow after. What remains is the difference between the
// filter's frame evaluation and the recomputation, both of second order in the time step:
// twice the frame rate leaves a quarter of it (the arm's: 0.11 mm at 100 frames/s).
TEST(RunConvergence, HeavyLegsAndAHeavySwingingArmConvergeToTheTimeStepsFloor)
{
    const struct {
        const char* name;
        double shankMass, armMass, armSwing; // [kg], [kg], [rad]
        double rate;                          // [frames/s]
    } cases[] = {{"heavy legs", 20.0, 3.0, 0.4, 100.0},
                 {"heavy swinging arm", 1.0, 20.0, 1.0, 100.0},
                 {"heavy swinging arm", 1.0, 20.0, 1.0, 200.0}};
    double floor[3] = {};
    for (int k = 0; k < 3; ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.rate) + " frames/s");
        const test::TestRobot robot = test::makeTestRobot(c.shankMass, c.armMass);
        const test::TestRobot model = test::makeTestRobot(c.shankMass, c.armMass);
        test::TestPoseProvider provider(robot, 0.0, 2.0);
        test::setSway(provider, 2.0, 0.03, c.armSwing);
        WaistBalancer balancer;
        balancer.setBody(robot.body);
        BodyMotion motion;
        motion.setFrameRate(c.rate);
        const int last = static_cast<int>(std::lround(2.0 * c.rate));
        double error[6] = {};
        for (int iterations = 0; iterations <= 5; ++iterations) {
            balancer.setNumIterations(iterations);
            ASSERT_TRUE(balancer.apply(&provider, motion)) << balancer.lastError();
            // Away from the smoother windows and the two frames next to each (as above).
            const int N = A::numBoundarySmootherFrames(balancer);
            const MotionZmp z = calcMotionZmp(*model.body, motion, N + 2, last - N - 2, 9.8, 0.0);
            for (int i = 0; i < static_cast<int>(z.zmp.size()); ++i) {
                provider.seek((z.firstFrame + i) / motion.frameRate());
                const Vector3 d = *provider.zmp();
                error[iterations] = std::max(error[iterations], std::hypot(z.zmp[i].x() - d.x(), z.zmp[i].y() - d.y()));
            }
        }
        EXPECT_GT(error[0], 0.01); // 18 mm and 194 mm unbalanced
        EXPECT_LT(error[2], 1e-3);
        for (int i = 3; i <= 5; ++i) EXPECT_LT(error[i], 1.01 * error[2]) << i << " iterations";
        floor[k] = error[5];
    }
    EXPECT_LT(floor[0], 1e-5);
    EXPECT_NEAR(floor[1] / floor[2], 4.0, 0.5);
}

// A plain-initial run, whose first iteration builds the waist trajectory from the desired
// ZMP alone, balances too.
TEST_F(RunTest, PlainInitialRunBalances)
{
    test::setSway(provider);
    balancer.setNumIterations(0);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    // Frames away from the smoother windows, as in the test above.
    const int N = A::numBoundarySmootherFrames(balancer);
    const double unfiltered = maxZmpError(motion, N + 2, 200 - N - 2);
    balancer.setInitialWaistTrajectoryMode(0);
    balancer.setNumIterations(3);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    const double filtered = maxZmpError(motion, N + 2, 200 - N - 2);
    RecordProperty("unfiltered", std::to_string(unfiltered));
    RecordProperty("plain_initial_3", std::to_string(filtered));
    EXPECT_LT(filtered, unfiltered / 10.0);
}

// A provider that changes its support foot halfway, also during the plain pass, gives the
// same motion and offsets as one that keeps the same foot throughout: both feet stand where
// the poses put them, so only the base link of the walk differs.
TEST_F(RunTest, SupportFootChangeGivesTheSameMotion)
{
    struct Case {
        int mode, iterations;
    };
    const Case cases[] = {{0, 1}, {0, 3}, {1, 2}};
    test::setSway(provider);
    test::TestPoseProvider switching(robot, 0.0, 2.0);
    test::setSway(switching);
    const int right = robot.rightFootLink, left = robot.leftFootLink;
    switching.baseLinkAt = [=](double t) { return t < 1.0 ? right : left; };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " iterations " << c.iterations);
        balancer.setInitialWaistTrajectoryMode(c.mode);
        balancer.setNumIterations(c.iterations);
        ASSERT_TRUE(balancer.apply(&provider, motion));
        const std::vector<Vector3> offsets = A::waistOffsetSeq(balancer);
        BodyMotion switched;
        switched.setFrameRate(100.0);
        ASSERT_TRUE(balancer.apply(&switching, switched));
        // The same poses from the other foot: rounding of positions near 1 m, 1e-9.
        EXPECT_LT(maxDifference(motion, switched), 1e-9);
        for (int f = 0; f <= 200; ++f) {
            EXPECT_TRUE(isApprox(A::waistOffsetSeq(balancer)[f], offsets[f], 1e-9)) << f;
        }
    }
}

// A plain-initial run with iterations performs no boundary CM adjustment, so the smoother has
// no adjustment of this run to blend toward: it fades toward zero, as without the adjustment,
// whatever an earlier run left in the adjustment sequence.
TEST_F(RunTest, BlendWithoutAnAdjustmentInThisRunFades)
{
    test::setSway(provider);
    provider.desiredZmp = [this](double t) {
        const Vector3 c = provider.nominalCm(t);
        return boost::optional<Vector3>(Vector3(c.x() + 0.01, c.y() + 0.005, 0.0));
    };
    // An earlier run leaves adjustment offsets behind.
    balancer.setBoundaryCmAdjustment(true, 0.5);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    ASSERT_GT(A::boundaryCmAdjustmentSeq(balancer)[0].norm(), 1e-3);

    balancer.setInitialWaistTrajectoryMode(0);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    ASSERT_TRUE(A::isBoundarySmootherEnabled(balancer));
    // At the boundary frame the waist follows the provider exactly: 1e-12 m.
    EXPECT_TRUE(isApprox(motion.linkPositionSeq().at(0, 0).translation(), provider.nominalWaist(0.0), 1e-12));

    // The same as a run without the adjustment, and as a first run that never computed one.
    for (bool adjust : {false, true}) {
        WaistBalancer fresh;
        fresh.setBody(robot.body);
        fresh.setInitialWaistTrajectoryMode(0);
        fresh.setBoundaryCmAdjustment(adjust, 0.5);
        BodyMotion other;
        other.setFrameRate(100.0);
        ASSERT_TRUE(fresh.apply(&provider, other));
        // The same computations in the same order.
        EXPECT_EQ(maxDifference(motion, other), 0.0) << "adjustment " << adjust;
    }
}

// Adjustment windows far longer than the motion (9.9 s on 0.3 s) stop at its edges.
TEST_F(RunTest, LongAdjustmentWindowsOnAShortMotion)
{
    test::setSway(provider, 0.3);
    for (int iterations : {0, 2}) {
        balancer.setNumIterations(iterations);
        balancer.setBoundaryCmAdjustment(true, 9.9);
        setOddPose(*robot.body);
        const BodyPose pose(*robot.body);
        EXPECT_TRUE(balancer.apply(&provider, motion));
        EXPECT_EQ(motion.numFrames(), 31);
        EXPECT_EQ(A::boundaryCmAdjustmentSeq(balancer).size(), 31u);
        EXPECT_TRUE(isFinite(motion));
        EXPECT_TRUE(BodyPose(*robot.body) == pose);
    }
}

// Without vertical support (no gravity, a body in free fall) a run still succeeds and writes
// only finite values; frames without support ask for no correction.
TEST_F(RunTest, NoGravityAndFreeFallGiveFiniteMotions)
{
    test::setSway(provider);
    balancer.setGravity(0.0);
    ASSERT_TRUE(balancer.apply(&provider, motion));
    EXPECT_TRUE(isFinite(motion));
    for (const Vector3& o : A::waistOffsetSeq(balancer)) EXPECT_EQ(o, Vector3::Zero());

    // Everything falls freely: positions −g·t²/2 below the standing pose.
    balancer.setGravity(9.8);
    auto fall = [](double t) { return -0.5 * 9.8 * t * t; };
    provider.nominalWaist = [=](double t) { return Vector3(0.0, 0.0, 0.8 + fall(t)); };
    provider.rightFootAt = [=](double t) { return Vector3(0.0, -0.1, fall(t)); };
    provider.leftFootAt = [=](double t) { return Vector3(0.0, 0.1, fall(t)); };
    ASSERT_TRUE(balancer.apply(&provider, motion));
    EXPECT_TRUE(isFinite(motion));
    for (const Vector3& o : A::waistOffsetSeq(balancer)) EXPECT_TRUE(o.allFinite());
}


// With all link positions, every link's written pose, the fixed feet's included (which the
// frame evaluation leaves for who reads them), is that of forward kinematics of the written
// joint values and root pose on a separate model. Poses O(1) m from a handful of products:
// rounding stays near 1e-15, so 1e-12.
TEST_F(RunTest, AllLinkPositionsAreThoseOfTheWrittenPose)
{
    test::setSway(provider);
    ASSERT_TRUE(balancer.apply(&provider, motion, true));
    Body& m = *model.body;
    ASSERT_EQ(motion.numLinks(), m.numLinks());
    const int first = A::beginFrame(balancer);
    ASSERT_LT(first, motion.numFrames());
    for (int f = first; f < motion.numFrames(); ++f) {
        for (int j = 0; j < m.numJoints(); ++j) m.joint(j)->jointValue = motion.jointValueSeq().at(f, j);
        const Affine3& T = motion.linkPositionSeq().at(f, 0);
        m.rootLink()->position = T.translation();
        m.rootLink()->attitude = T.linear();
        m.calcForwardKinematics();
        for (int k = 0; k < m.numLinks(); ++k) {
            const Affine3& Tk = motion.linkPositionSeq().at(f, k);
            ASSERT_TRUE(isApprox(Tk.translation(), m.link(k)->position, 1e-12))
                << m.link(k)->name << " at frame " << f;
            ASSERT_TRUE(isApprox(Tk.linear(), m.link(k)->attitude, 1e-12))
                << m.link(k)->name << " at frame " << f;
        }
    }
}

// A negative iteration count runs no iteration, so also no plain pass: in plain-initial mode
// the motion, relative ZMP included, is the same as with 0 iterations.
TEST_F(RunTest, NegativeIterationCountRunsLikeZero)
{
    test::setSway(provider);
    balancer.setInitialWaistTrajectoryMode(0);
    balancer.setNumIterations(0);
    ASSERT_TRUE(balancer.apply(&provider, motion, true));
    const MotionSnapshot none(motion);
    BodyMotion negative;
    negative.setFrameRate(100.0);
    balancer.setNumIterations(-3);
    ASSERT_TRUE(balancer.apply(&provider, negative, true));
    EXPECT_TRUE(isUnchanged(negative, none));
}

}  // namespace
}  // namespace vlm

namespace vlm {
namespace {

using Status = WaistBalancer::RunStatus;

// A run too large for memory is refused from its estimate before anything is allocated or
// sought: 2.1e5 s at 10 000 frames/s would be 2.1e9 frames (some 50 GB of desired ZMPs
// alone). The message gives the estimate and the limit; the motion is left as it was.
TEST_F(RunTest, RunTooLargeIsRefusedBeforeAllocating)
{
    provider.end = 2.1e5;
    motion.setFrameRate(10000.0);
    fillMotion(motion, 5, 2, 1);
    const MotionSnapshot before(motion);
    const int seeks = provider.numSeeks;
    EXPECT_FALSE(balancer.apply(&provider, motion));
    EXPECT_EQ(balancer.lastStatus(), Status::RunTooLarge);
    EXPECT_EQ(provider.numSeeks, seeks);
    EXPECT_TRUE(isUnchanged(motion, before));
    const std::string& e = balancer.lastError();
    EXPECT_NE(e.find("the run needs about "), std::string::npos) << e;
    EXPECT_NE(e.find(" for 2100000001 frames (0 s to 210000 s at 10000 frames/s"), std::string::npos) << e;
    EXPECT_NE(e.find("more than the limit of 2.0 GiB"), std::string::npos) << e;

    // The estimate itself: at least the staged joint values and link poses of every frame.
    const WaistBalancer::RunEstimate r = balancer.estimateRun(provider, 10000.0);
    EXPECT_EQ(r.status, Status::RunTooLarge);
    EXPECT_EQ(r.motionFrames, 2100000001LL);
    EXPECT_EQ(r.coveredFrames, 2100000001LL);
    const double perFrame = robot.body->numJoints() * 8.0 + robot.body->numLinks() * 128.0;
    EXPECT_GE(r.bytes, 2100000001.0 * perFrame);
    // A few sequences of 3-vectors more, and the linear systems of both axes.
    EXPECT_LT(r.bytes, 2100000001.0 * (perFrame + 250.0));
}

// The limit is the caller's to set: the standard run (201 frames) is refused below its
// estimate and runs at it.
TEST_F(RunTest, RunSizeLimitIsSettable)
{
    EXPECT_EQ(balancer.maxRunBytes(), WaistBalancer::kDefaultMaxRunBytes);
    const WaistBalancer::RunEstimate r = balancer.estimateRun(provider, 100.0, false);
    ASSERT_EQ(r.status, Status::Ok) << r.error;
    EXPECT_EQ(r.beginFrame, 0);
    EXPECT_EQ(r.endFrame, 200);
    EXPECT_EQ(r.coveredFrames, 201);
    balancer.setMaxRunBytes(r.bytes - 1.0);
    EXPECT_FALSE(balancer.apply(&provider, motion, false));
    EXPECT_EQ(balancer.lastStatus(), Status::RunTooLarge);
    balancer.setMaxRunBytes(r.bytes);
    EXPECT_TRUE(balancer.apply(&provider, motion, false)) << balancer.lastError();
    EXPECT_EQ(balancer.lastStatus(), Status::Ok);
    EXPECT_EQ(balancer.lastError(), "");
}

// Frame numbers beyond an int (an end time of 1e300, more frames than an int holds, NaN)
// are refused as such before any conversion, not as "fewer than 3 frames".
TEST_F(RunTest, FrameNumbersBeyondAnIntAreRefusedAsSuch)
{
    struct Case {
        double end, rate;
        const char* message;
    };
    const Case cases[] = {
        {1e300, 100.0, "the end time 1e+300 s at 100 frames/s is no frame number"},
        {2.2e5, 10000.0, "the end time 220000 s at 10000 frames/s is no frame number"},
        {nan, 100.0, "the end time nan s at 100 frames/s is no frame number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        provider.end = c.end;
        motion.setFrameRate(c.rate);
        EXPECT_FALSE(balancer.apply(&provider, motion));
        EXPECT_EQ(balancer.lastStatus(), Status::FrameRangeTooLarge);
        EXPECT_EQ(balancer.lastError().rfind(c.message, 0), 0u) << balancer.lastError();
    }
    provider.end = 2.0;
    provider.begin = 1e300;
    balancer.setTimeRange(0.0, 3.0);
    motion.setFrameRate(100.0);
    EXPECT_FALSE(balancer.apply(&provider, motion));
    EXPECT_EQ(balancer.lastStatus(), Status::FrameRangeTooLarge);
}

// A short motion late in time: the run evaluates and stages its own frames only, while the
// motion still receives frames 0 … endFrame as before.
TEST_F(RunTest, LateShortMotionCoversItsOwnFrames)
{
    provider.begin = 1000.0;
    provider.end = 1002.1;
    const WaistBalancer::RunEstimate r = balancer.estimateRun(provider, 100.0);
    ASSERT_EQ(r.status, Status::Ok) << r.error;
    EXPECT_EQ(r.beginFrame, 100000);
    EXPECT_EQ(r.coveredFrames, 211);
    EXPECT_EQ(r.motionFrames, 100211);
    fillMotion(motion, 5, robot.body->numJoints(), robot.body->numLinks());
    ASSERT_TRUE(balancer.apply(&provider, motion)) << balancer.lastError();
    EXPECT_EQ(motion.numFrames(), 100211);
    // Frames kept from before, frames never written (cleared), frames written.
    EXPECT_EQ(motion.jointValueSeq().at(4, 0), 7.0);
    EXPECT_EQ(motion.linkPositionSeq().at(5, 0).translation(), Vector3::Zero());
    EXPECT_TRUE(isApprox(motion.linkPositionSeq().at(100000, 0).translation(),
                         provider.nominalWaist(1000.0), 1e-9));
}

// Every refusal and failure says why, in one line.
TEST_F(RunTest, EveryFailureHasAStatusAndAReason)
{
    struct Case {
        const char* label;
        std::function<void(WaistBalancer&, test::TestPoseProvider&, BodyMotion&)> setUp;
        Status status;
        const char* reason; // a part of lastError()
    };
    const Case cases[] = {
        {"no body", [](WaistBalancer& b, test::TestPoseProvider&, BodyMotion&) { b.setBody(nullptr); },
         Status::NoBody, "no body is set"},
        {"zero frame rate", [](WaistBalancer&, test::TestPoseProvider&, BodyMotion& m) { m.setFrameRate(0.0); },
         Status::InvalidTimeStep, "gives no positive, finite time step"},
        {"two frames", [](WaistBalancer&, test::TestPoseProvider& p, BodyMotion&) { p.end = 0.01; },
         Status::TooFewFrames, "the run filters 2 frames (0 s to 0.01 s at 100 frames/s), fewer than 3"},
        {"negative margin", [](WaistBalancer& b, test::TestPoseProvider&, BodyMotion&) { b.setMargins(-1.0, 0.0, 0.0); },
         Status::TooFewFrames, "the starting margin -1 s is negative"},
        {"no base link", [](WaistBalancer&, test::TestPoseProvider& p, BodyMotion&) { p.baseLinkAt = [](double) { return -1; }; },
         Status::NoBaseLink, "fixes no link (no support foot) at 2 s, the last frame"},
        {"no desired ZMP at the end",
         [](WaistBalancer&, test::TestPoseProvider& p, BodyMotion&) {
             p.desiredZmp = [](double) { return boost::optional<Vector3>(); };
         },
         Status::NoDesiredZmp, "no desired ZMP at 2 s, the last frame"},
        {"no desired ZMP in an iteration",
         [](WaistBalancer&, test::TestPoseProvider& p, BodyMotion&) {
             p.desiredZmp = [](double t) {
                 return t > 0.5 && t < 0.6 ? boost::optional<Vector3>() : boost::optional<Vector3>(Vector3::Zero());
             };
         },
         Status::IterationFailed, "iteration 1 of 2 met a frame without a desired ZMP"},
        // Frame 71's pose is not a number (its waist height): the rows that take it are not
        // finite, from frame 70's (whose ZMP's centred stencil reaches frame 71), and the first
        // of them is named.
        {"a pose that is not finite",
         [](WaistBalancer&, test::TestPoseProvider& p, BodyMotion&) {
             p.nominalWaist = [](double t) {
                 return t > 0.705 && t < 0.715 ? Vector3(0.0, 0.0, std::nan("")) : Vector3(0.0, 0.0, 0.8);
             };
         },
         Status::IterationFailed,
         "iteration 1 of 2 found no finite waist correction at frame 70 (0.7 s): the CM height or the ZMP error "
         "there is not finite"},
        {"failed seek",
         [](WaistBalancer& b, test::TestPoseProvider& p, BodyMotion&) {
             b.setNumIterations(0);
             p.seekSucceeds = [](double t) { return !(t > 0.5 && t < 0.6); };
         },
         Status::SeekFailed,
         "could not pose frame 51 (0.51 s) and 8 more frames to 0.59 s: the provider does not say why"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WaistBalancer b;
        b.setBody(robot.body);
        test::TestPoseProvider p(robot, 0.0, 2.0);
        BodyMotion m;
        m.setFrameRate(100.0);
        c.setUp(b, p, m);
        EXPECT_FALSE(b.apply(&p, m));
        EXPECT_EQ(b.lastStatus(), c.status);
        EXPECT_NE(b.lastError().find(c.reason), std::string::npos) << b.lastError();
        EXPECT_EQ(b.lastError().find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace vlm
