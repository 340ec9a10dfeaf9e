// The velmora-balance command on Talos (../shared/models/talos_reduced.urdf, 32 joints, about
// 90 kg): its sway and weight shift are balanced, judged by the ZMP recomputed here from the
// written motions. Skipped when the model is absent.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/CommandRun.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"

namespace {

using namespace vlm;
using namespace vlm::test;

const std::string kTalos = std::string(VLM_SHARED_MODELS_DIR) + "/talos_reduced.urdf";

struct TalosCase {
    const char* motion;     // file in this folder
    double motionEnd;       // [s] time of its last key pose
    double minMargin;       // [m] expected support polygon margin, from the soles' size
    double maxMargin;
};

void PrintTo(const TalosCase& c, std::ostream* os) { *os << c.motion; }

class TalosBalanceTest : public ::testing::TestWithParam<TalosCase> {};

TEST_P(TalosBalanceTest, ZmpErrorFallsAndStaysInTheSupportPolygon)
{
    if (!fileExists(kTalos)) GTEST_SKIP() << kTalos << " is absent";
    const TalosCase& c = GetParam();
    const std::string motion = std::string(TALOS_MOTIONS_DIR) + "/" + c.motion;
    const ScratchDir scratch("talos");
    const std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    // 50 frames/s keeps the test short; the default post-final second is kept.
    const std::vector<std::string> common = {"--robot", kTalos, "--motion", motion, "--plugin",
                                             BALANCER_PLUGIN_PATH, "--frame-rate", "50"};
    std::vector<std::string> beforeArgs = common, afterArgs = common;
    beforeArgs.insert(beforeArgs.end(), {"--iterations", "0", "--output", dir + "/before.csv"});
    afterArgs.insert(afterArgs.end(), {"--output", dir + "/after.csv"});
    const CommandResult before = runCommand(VELMORA_BALANCE_COMMAND, beforeArgs, dir);
    const CommandResult after = runCommand(VELMORA_BALANCE_COMMAND, afterArgs, dir);
    ASSERT_EQ(before.exitStatus, 0) << before.err;
    ASSERT_EQ(after.exitStatus, 0) << after.err;

    std::string error;
    UrdfModel model;
    ASSERT_TRUE(loadUrdf(kTalos, model, &error)) << error;
    ASSERT_EQ(model.body->numJoints(), 32);
    const auto provider = loadKeyPoseProvider(motion, model.body, model.soles(), &error);
    ASSERT_TRUE(provider) << error;
    const double rate = 50.0;
    const MotionCsv b = readMotionCsv(dir + "/before.csv", *model.body, rate);
    const MotionCsv a = readMotionCsv(dir + "/after.csv", *model.body, rate);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.error, "");
    const int lastFrame = static_cast<int>(std::lround((c.motionEnd + 1.0) * rate));
    ASSERT_EQ(a.lastFrame, lastFrame);

    // Outside the 0.5 s boundary smoother windows the error falls at least fivefold, from an
    // error worth removing (the sway and the shift move the CM a few centimetres).
    const int from = 25, to = lastFrame - 25;
    const double errBefore = maxZmpError(*model.body, *provider, b.motion, from, to);
    const double errAfter = maxZmpError(*model.body, *provider, a.motion, from, to);
    EXPECT_GT(errBefore, 0.01);
    EXPECT_LT(5.0 * errAfter, errBefore) << errBefore << " m before, " << errAfter << " m after";

    const std::string marginText = "Support polygon margin of the balanced ZMP: ";
    const std::size_t at = after.out.find(marginText);
    ASSERT_NE(at, std::string::npos) << after.out;
    const double margin = 0.001 * std::stod(after.out.substr(at + marginText.size()));
    EXPECT_GE(margin, c.minMargin);
    EXPECT_LE(margin, c.maxMargin);
}

// Soles 0.20 m × 0.12 m (given in the motion files). Sway: both soles down, the desired ZMP on
// their common x, so the margin is half a sole length, 0.10 m, less the remaining error.
// Weight shift: on the left sole alone its half width, 0.06 m, less the remaining error.
const TalosCase kCases[] = {
    {"sway.yaml", 4.2, 0.095, 0.1001},
    {"weight-shift.yaml", 6.1, 0.055, 0.0601},
};

INSTANTIATE_TEST_SUITE_P(Talos, TalosBalanceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TalosCase>& i) {
                             std::string name = i.param.motion;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name) if (ch == '-') ch = '_';
                             return name;
                         });

}  // namespace
