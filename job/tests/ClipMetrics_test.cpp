// The feasibility metrics and the verdict of a clip, on clips of the sample humanoid made with
// one fault each whose figures are known in closed form: the standing robot as it is, lowered
// 2 cm, dragged 3 cm along the floor, jumping, and leaning over its toes.
//
// The standing pose: legs in the sagittal plane with the waist 0.78 m up and the ankles below
// the hips, hip pitch −α, knee 2α, ankle pitch −α, cos α = (0.78 − 0.08 − 0.07) / (2 · 0.34)
// (hips 0.08 m below the waist, ankles 0.07 m above the soles, thigh and shank 0.34 m). The
// soles, 0.22 × 0.12 m centred 0.02 m ahead of the ankles at y = ±0.08 m, then lie flat on the
// floor (z = 0) and span x −0.09 … 0.13 m, y −0.14 … 0.14 m. Leaning by β about the ankles'
// axis turns the root by β and the ankles by −β: the feet stay flat where they are.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include "job/ClipBatch.h"
#include "job/ClipMetrics.h"
#include "job/RunPipeline.h"
#include "job/RunSummary.h"
#include "job/ZmpReport.h"

namespace {

using namespace vlm;
using namespace vlm::apps;

constexpr double kWaistZ = 0.78;    // [m]
constexpr double kRate = 50.0;      // [frames/s] of the clips
constexpr double kSeconds = 4.0;    // [s]
const double kAlpha = std::acos((kWaistZ - 0.15) / 0.68);

struct ClipPose {
    double x = 0.0;       // root forward [m]
    double lift = 0.0;    // root up from the stance [m]
    double lean = 0.0;    // about the ankles' axis [rad]
    double yaw = 0.0;     // the whole robot turned about the world's z axis [rad]
    int contact = -1;     // both feet's contact column: -1 none written, 0 off, 1 on
};

ClipRobotPtr humanoid()
{
    std::string error;
    const ClipRobotPtr robot = loadClipRobot(std::string(VLM_DATA_DIR) + "/humanoid.urdf", &error);
    EXPECT_TRUE(robot) << error;
    return robot;
}

// Root position and attitude (link to world) of a pose.
void rootOf(const ClipPose& p, Vector3& position, Matrix3& attitude)
{
    // The ankles 0.71 m below the root, turned by the lean about their axis at z = 0.07 m.
    const Matrix3 yaw = Eigen::AngleAxisd(p.yaw, Vector3::UnitZ()).toRotationMatrix();
    position = yaw * Vector3(p.x + 0.71 * std::sin(p.lean), 0.0, 0.07 + 0.71 * std::cos(p.lean) + p.lift);
    attitude = yaw * Eigen::AngleAxisd(p.lean, Vector3::UnitY()).toRotationMatrix();
}

double jointOf(const Body& body, int j, const ClipPose& p)
{
    const std::string name = body.joint(j)->jointName;
    if (name.size() > 2 && name[1] == '_') {
        const std::string part = name.substr(2);
        if (part == "hip_pitch") return -kAlpha;
        if (part == "knee") return 2.0 * kAlpha;
        if (part == "ankle_pitch") return -kAlpha - p.lean;
    }
    return 0.0;
}

// A dense clip (the named CSV format) of `pose` at every frame.
std::string clipText(const Body& body, const std::function<ClipPose(double t)>& pose)
{
    const bool contacts = pose(0.0).contact >= 0;
    std::string text = "time,root_x,root_y,root_z,root_qx,root_qy,root_qz,root_qw";
    for (int j = 0; j < body.numJoints(); ++j) text += "," + body.joint(j)->jointName;
    if (contacts) text += ",contact_l_foot,contact_r_foot";
    text += "\n";
    char buf[64];
    auto add = [&](double v) {
        std::snprintf(buf, sizeof buf, ",%.17g", v);
        text += buf;
    };
    const int n = static_cast<int>(std::lround(kSeconds * kRate));
    for (int f = 0; f <= n; ++f) {
        const double t = f / kRate;
        const ClipPose p = pose(t);
        Vector3 root;
        Matrix3 attitude;
        rootOf(p, root, attitude);
        const Eigen::Quaterniond q(attitude);
        std::snprintf(buf, sizeof buf, "%.17g", t);
        text += buf;
        add(root.x());
        add(root.y());
        add(root.z());
        add(q.x());
        add(q.y());
        add(q.z());
        add(q.w());
        for (int j = 0; j < body.numJoints(); ++j) add(jointOf(body, j, p));
        if (contacts) text += "," + std::to_string(p.contact) + "," + std::to_string(p.contact);
        text += "\n";
    }
    return text;
}

// The robot's CM in a pose, by its own forward kinematics (the ZMP of a motion that holds
// still is the CM's ground projection, whatever computes it).
Vector3 cmOf(const ClipRobot& robot, const ClipPose& p)
{
    UrdfModel model;
    EXPECT_TRUE(copyUrdfModel(robot.model, model));
    Body& body = *model.body;
    for (int j = 0; j < body.numJoints(); ++j) body.joint(j)->jointValue = jointOf(body, j, p);
    rootOf(p, body.rootLink()->position, body.rootLink()->attitude);
    body.calcForwardKinematics();
    return body.calcCM();
}

// The signed distance [m] of (x, y) to the edge of the soles' rectangle, positive inside.
double rectangleMargin(double x, double y)
{
    const double dx = std::max(-0.09 - x, x - 0.13), dy = std::max(-0.14 - y, y - 0.14);
    if (dx <= 0.0 && dy <= 0.0) return -std::max(dx, dy);
    return -std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

double quintic(double s)
{
    s = std::clamp(s, 0.0, 1.0);
    return s * s * s * (10.0 - 15.0 * s + 6.0 * s * s);
}

// The clip run as a batch runs it (checkOnly: measured as given).
RunResult runClip(const ClipRobotPtr& robot, const std::string& name, const std::string& text, bool checkOnly,
                  std::string* error = nullptr)
{
    RunRequest request;
    request.generation.frameRate = kRate;
    request.checkOnly = checkOnly;
    WaistBalancer balancer;
    MotionJob job;
    RunResult run;
    std::string why;
    RunFailure failure = RunFailure::None;
    const bool ok = runClipText(robot, name, text, request, MotionReadOptions(), balancer, job, run, &why, &failure);
    EXPECT_TRUE(ok) << why;
    if (error) *error = why;
    return run;
}

const double kMetre = 1e-9; // [m] the clips' numbers are exact; what is left is rounding

TEST(ClipMetrics, AStandingRobotIsFeasibleWithItsCmAsItsZmp)
{
    const ClipRobotPtr robot = humanoid();
    ASSERT_TRUE(robot);
    const RunResult run = runClip(robot, "stand.csv", clipText(*robot->model.body, [](double) { return ClipPose(); }), false);
    const MotionMetrics& b = run.summary.metrics.before;
    const Vector3 cm = cmOf(*robot, ClipPose());
    ASSERT_TRUE(b.measured && b.supportKnown);
    EXPECT_EQ(b.frames, static_cast<int>(kSeconds * kRate) + 1);
    EXPECT_NEAR(b.supportMarginMin, rectangleMargin(cm.x(), cm.y()), kMetre);
    EXPECT_EQ(b.zmpOutsideShare, 0.0);
    EXPECT_NEAR(b.penetrationMax, 0.0, kMetre);
    EXPECT_EQ(b.footSlideMax, 0.0);
    EXPECT_EQ(b.flightShare, 0.0);
    EXPECT_TRUE(run.summary.metrics.after.measured);
    EXPECT_EQ(run.summary.verdict.verdict, Verdict::Feasible) << run.summary.verdict.reason;
}

// Turned to face −x and lowered: the soles' rectangle turns with it, the figures do not.
TEST(ClipMetrics, ARobotFacingBackHasTheFiguresOfOneFacingForward)
{
    const ClipRobotPtr robot = humanoid();
    ASSERT_TRUE(robot);
    ClipPose turned;
    turned.yaw = M_PI;
    turned.lift = -0.02;
    const RunResult run = runClip(robot, "turned.csv", clipText(*robot->model.body, [&](double) { return turned; }), true);
    const MotionMetrics& b = run.summary.metrics.before;
    const Vector3 cm = cmOf(*robot, turned);
    EXPECT_NEAR(b.supportMarginMin, rectangleMargin(-cm.x(), -cm.y()), kMetre);
    EXPECT_NEAR(b.penetrationMax, 0.020, kMetre);
    EXPECT_EQ(run.summary.verdict.verdict, Verdict::Infeasible);
}

// A fault each, its figure in closed form, before and (where balancing runs) after, and the
// verdict it earns.
struct FaultCase {
    const char* name;
    std::function<ClipPose(double t)> pose;
    bool checkOnly;
    Verdict verdict;
    const char* reason; // a part of the verdict's reason
};

class ClipFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClipFault, HasItsFigureAndItsVerdict)
{
    const FaultCase& c = GetParam();
    const ClipRobotPtr robot = humanoid();
    ASSERT_TRUE(robot);
    const RunResult run = runClip(robot, std::string(c.name) + ".csv", clipText(*robot->model.body, c.pose), c.checkOnly);
    const ClipMetrics& m = run.summary.metrics;
    const std::string name = c.name;
    const double frames = kSeconds * kRate + 1;
    if (name == "lowered") {
        // Every collision box goes as deep as the soles: 2 cm, in every frame, before and after
        // (the provider holds the feet where they touched down; the leg's inverse kinematics
        // leaves micrometres).
        EXPECT_NEAR(m.before.penetrationMax, 0.020, kMetre);
        EXPECT_EQ(m.before.penetrationShare, 1.0);
        EXPECT_NEAR(m.after.penetrationMax, 0.020, 1e-6);
        EXPECT_EQ(m.after.penetrationShare, 1.0);
    } else if (name == "dragged") {
        // Both feet slide with the root, 3 cm along x, while on the floor; pinned after.
        EXPECT_NEAR(m.before.footSlideMax, 0.030, kMetre);
        EXPECT_LT(m.after.footSlideMax, 1e-6);
    } else if (name == "jump") {
        // 0.3 s without contact (the file's columns say so) of the 4 s: frames 91 … 104.
        EXPECT_NEAR(m.before.flightShare, 14 / frames, 1e-15);
        EXPECT_FALSE(m.after.measured);
        EXPECT_FALSE(run.balanced);
    } else if (name == "leaning") {
        // Held still over the toes: the ZMP is the CM, outside in every frame.
        const Vector3 cm = cmOf(*robot, c.pose(0.0));
        ASSERT_GT(cm.x(), 0.13);
        EXPECT_NEAR(m.before.supportMarginMin, rectangleMargin(cm.x(), cm.y()), kMetre);
        EXPECT_EQ(m.before.zmpOutsideShare, 1.0);
        EXPECT_FALSE(m.after.measured);
    } else if (name == "leaning a while") {
        // Leans out and back between upright ends: outside before, inside after.
        EXPECT_GT(m.before.zmpOutsideShare, 0.2);
        EXPECT_LT(m.before.supportMarginMin, -0.05);
        EXPECT_GT(m.after.supportMarginMin, 0.05);
        EXPECT_EQ(m.after.zmpOutsideShare, 0.0);
        EXPECT_GT(m.repair.waistShiftMax, 0.1);
    }
    EXPECT_EQ(run.summary.verdict.verdict, c.verdict) << run.summary.verdict.reason;
    EXPECT_NE(run.summary.verdict.reason.find(c.reason), std::string::npos) << run.summary.verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ClipFault,
    ::testing::Values(
        FaultCase{"lowered", [](double) { ClipPose p; p.lift = -0.02; return p; }, false, Verdict::Infeasible,
                  "after balancing a collision shape goes 20.0 mm below the floor"},
        FaultCase{"dragged", [](double time) { ClipPose p; p.x = 0.03 * quintic(time - 1.5); return p; }, false,
                  Verdict::Repaired, "before balancing foot \"l_foot\" slides 30.0 mm on the floor"},
        FaultCase{"jump",
                  [](double time) {
                      ClipPose p;
                      const double s = (time - 1.8) / 0.3;
                      p.contact = s > 0.0 && s < 1.0 ? 0 : 1;
                      p.lift = p.contact ? 0.0 : 4.0 * 0.05 * s * (1.0 - s);
                      return p;
                  },
                  false, Verdict::Infeasible, "no foot is on the floor in 7.0 % of the frames"},
        FaultCase{"leaning", [](double) { ClipPose p; p.lean = 0.3; return p; }, true, Verdict::Repairable,
                  "the ZMP leaves the support polygon by"},
        FaultCase{"leaning a while",
                  [](double time) { ClipPose p; p.lean = 0.3 * (quintic(time - 0.8) - quintic(time - 2.4)); return p; }, false,
                  Verdict::Repaired, "before balancing the ZMP leaves the support polygon by"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
        std::string n = param.param.name;
        for (char& ch : n) ch = ch == ' ' ? '_' : ch;
        return n;
    });

// Measured as given, the jump is the same clip whether balancing was asked or not: the
// refusal of its flight phase is the verdict's reason, and the figures are those of --check.
TEST(ClipMetrics, AFlightPhaseIsInfeasibleWithTheProvidersReason)
{
    const ClipRobotPtr robot = humanoid();
    ASSERT_TRUE(robot);
    const std::string text = clipText(*robot->model.body, [](double t) {
        ClipPose p;
        p.contact = t > 1.8 && t < 2.1 ? 0 : 1;
        return p;
    });
    const RunResult balanced = runClip(robot, "jump.csv", text, false), checked = runClip(robot, "jump.csv", text, true);
    for (const RunResult* r : {&balanced, &checked}) {
        EXPECT_EQ(r->summary.verdict.verdict, Verdict::Infeasible);
        EXPECT_NE(r->summary.verdict.reason.find("a flight phase cannot be balanced"), std::string::npos)
            << r->summary.verdict.reason;
        EXPECT_TRUE(r->summary.checkOnly);
    }
    const MotionMetrics &a = balanced.summary.metrics.before, &b = checked.summary.metrics.before;
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.flightShare, b.flightShare);
    EXPECT_EQ(a.supportMarginMin, b.supportMarginMin);
    EXPECT_EQ(a.penetrationMax, b.penetrationMax);
}

// The thresholds decide: the dragged clip is feasible as given when a slide of 3 cm is allowed,
// and the lowered one when 2 cm of penetration is.
TEST(ClipMetrics, ThresholdsMoveTheVerdicts)
{
    ClipMetrics m;
    m.before.measured = m.after.measured = true;
    m.before.supportKnown = m.after.supportKnown = true;
    m.before.supportMarginMin = m.after.supportMarginMin = 0.05;
    m.before.footSlideMax = 0.030;
    m.before.footSlideLink = "l_foot";
    VerdictThresholds t;
    EXPECT_EQ(judgeClip(m, t).verdict, Verdict::Repaired);
    t.maxFootSlide = 0.031;
    EXPECT_EQ(judgeClip(m, t).verdict, Verdict::Feasible);
    m.after.penetrationMax = 0.020;
    EXPECT_EQ(judgeClip(m, t).verdict, Verdict::Infeasible);
    t.maxPenetration = 0.021;
    EXPECT_EQ(judgeClip(m, t).verdict, Verdict::Feasible);
    t.minMargin = 0.06; // a wider margin asked than the motion keeps after
    EXPECT_EQ(judgeClip(m, t).verdict, Verdict::Infeasible);
    EXPECT_EQ(judgeClip(m, t, {"joint \"x\" is written at 2, beyond its limit 1, at t = 1.00 s"}).reason,
              "after balancing the ZMP comes within 50.0 mm of the support polygon's edge (below 60.0 mm); "
              "joint \"x\" is written at 2, beyond its limit 1, at t = 1.00 s");
    // The option table in the thresholds' units: millimetres and a share.
    for (const VerdictThreshold& v : verdictThresholds()) {
        VerdictThresholds d;
        v.set(d, v.rule.defaultValue);
        EXPECT_EQ(v.get(d), v.get(VerdictThresholds())) << v.rule.key;
    }
}

// A long motion's figures on several threads are those of one thread, exactly: the pass over
// a generated motion, and the repair of a key-pose motion against its provider's copies.
TEST(ClipMetrics, LongMotionsGiveTheSameFiguresOnAnyNumberOfThreads)
{
    for (const char* file : {"motions/walk.yaml", "motions/walk-dense.csv"}) {
        SCOPED_TRACE(file);
        MotionJob job;
        std::string error;
        const std::string data = VLM_DATA_DIR;
        ASSERT_TRUE(loadMotionJob(data + "/humanoid.urdf", data + "/" + file, job, &error)) << error;
        GenerationSettings g;
        g.frameRate = 4000;
        const BalancerSettings settings;
        const FrameWindows w = frameWindows(*job.provider, settings, g);
        ASSERT_GT(w.numFrames(), 2 * 16384);
        const std::vector<Vector3> desired = desiredZmpSeq(*job.provider, w);
        WaistBalancer balancer;
        BodyMotion motion;
        ASSERT_TRUE(balance(balancer, job.body(), *job.provider, settings, g, motion));
        const ZmpTrack track = analyseZmp(job, motion, w, desired, settings.gravity, 4);
        const MotionMetrics one = measureGenerated(job, motion, w, track, 0.0, 1);
        const MotionMetrics four = measureGenerated(job, motion, w, track, 0.0, 4);
        EXPECT_TRUE(one.supportKnown);
        EXPECT_EQ(one.supportMarginMin, four.supportMarginMin);
        EXPECT_EQ(one.supportMarginTime, four.supportMarginTime);
        EXPECT_EQ(one.zmpOutsideShare, four.zmpOutsideShare);
        EXPECT_EQ(one.penetrationMax, four.penetrationMax);
        EXPECT_EQ(one.footSlideMax, four.footSlideMax);
        EXPECT_EQ(one.footSlideLink, four.footSlideLink);
        EXPECT_EQ(one.flightShare, four.flightShare);
        const std::vector<Vector3> root = rootPositions(motion, w);
        const RepairMetrics r1 = measureRepair(job, motion, w, root, 1), r4 = measureRepair(job, motion, w, root, 4);
        EXPECT_TRUE(r1.measured);
        EXPECT_EQ(r1.jointChangeMax, r4.jointChangeMax);
        EXPECT_EQ(r1.jointChangeJoint, r4.jointChangeJoint);
        EXPECT_EQ(r1.waistShiftMax, r4.waistShiftMax);
    }
}

}  // namespace
