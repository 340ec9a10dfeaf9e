// A motion written for a robot's URDF runs unchanged on the robot's MJCF when the names agree:
// the sample humanoid written as MJCF (tests/support/MjcfText.h) balances the sample key-pose
// walk and both dense walks (named columns, and columns in the joint order) as its URDF does,
// and the run's summary names what the file holds beside the robot.
#include <filesystem>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include "balancer/WaistBalancer.h"
#include "job/ClipRobot.h"
#include "job/MotionJob.h"
#include "job/RunPipeline.h"
#include "tests/support/MjcfText.h"

namespace fs = std::filesystem;

namespace {

using namespace vlm;
using namespace vlm::apps;

const std::string kData = VLM_DATA_DIR;

class MjcfMotion : public ::testing::TestWithParam<const char*> {};

TEST_P(MjcfMotion, RunsAsOnTheUrdf)
{
    std::string error;
    const ClipRobotPtr urdf = loadClipRobot(kData + "/humanoid.urdf", &error);
    ASSERT_TRUE(urdf) << error;
    const fs::path path = fs::temp_directory_path() / ("mjcf_motion_" + std::string(GetParam()) + ".xml");
    // With a crate beside the robot, which is left out with a note.
    std::string text = test::mjcfOf(*urdf->model.body, urdf->model.boxes);
    text.insert(text.rfind("  </worldbody>"),
                "    <body name=\"crate\" pos=\"2 0 0.2\"><freejoint/><geom type=\"box\" size=\"0.2 0.2 0.2\"/></body>\n");
    std::ofstream(path) << text;
    const ClipRobotPtr mjcf = loadClipRobot(path.string(), &error);
    ASSERT_TRUE(mjcf) << error;
    fs::remove(path);
    EXPECT_EQ(mjcf->order.columns, urdf->order.columns);

    RunResult runs[2];
    const ClipRobotPtr robots[2] = {urdf, mjcf};
    for (int k = 0; k < 2; ++k) {
        MotionJob job;
        ASSERT_TRUE(loadClip(robots[k], kData + "/motions/" + GetParam(), job, &error)) << error;
        WaistBalancer balancer;
        BalancerGeneration generation(balancer);
        RunFailure why = RunFailure::None;
        ASSERT_TRUE(runMotion(job, generation, RunRequest(), runs[k], &error, &why)) << error;
    }
    // The two models differ by the rounding of their joint offsets written as quaternions
    // (1e-16 per link): the results agree to 1e-9 m and rad, far below what balancing moves.
    const RunSummary& a = runs[0].summary;
    const RunSummary& b = runs[1].summary;
    ASSERT_EQ(a.windows.numFrames(), b.windows.numFrames());
    EXPECT_NEAR(a.unbalanced.maxHorizontal, b.unbalanced.maxHorizontal, 1e-9);
    EXPECT_NEAR(a.balanced.maxHorizontal, b.balanced.maxHorizontal, 1e-9);
    EXPECT_NEAR(a.margin.min, b.margin.min, 1e-9);
    EXPECT_TRUE(a.notes.empty() || a.notes[0].rfind("Robot", 0) != 0);
    ASSERT_FALSE(b.notes.empty());
    EXPECT_EQ(b.notes[0], "Robot   bodies of the world beside the robot \"waist\" are left out: \"crate\"");
    const BodyMotion& ma = *runs[0].balanced;
    const BodyMotion& mb = *runs[1].balanced;
    ASSERT_EQ(ma.numFrames(), mb.numFrames());
    ASSERT_GT(ma.numFrames(), 100);
    EXPECT_GT(a.unbalanced.maxHorizontal, a.balanced.maxHorizontal); // balancing did something
    ASSERT_EQ(ma.numJoints(), mb.numJoints());
    double worst = 0.0;
    for (int f = 0; f < ma.numFrames(); ++f) {
        for (int j = 0; j < ma.numJoints(); ++j) {
            worst = std::max(worst, std::abs(ma.jointValueSeq().at(f, j) - mb.jointValueSeq().at(f, j)));
        }
        const Vector3 pa = ma.linkPositionSeq().at(f, 0).translation();
        const Vector3 pb = mb.linkPositionSeq().at(f, 0).translation();
        worst = std::max(worst, (pa - pb).cwiseAbs().maxCoeff());
    }
    EXPECT_LT(worst, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Samples, MjcfMotion, ::testing::Values("walk.yaml", "walk-dense.csv", "walk-retargeted.csv"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
