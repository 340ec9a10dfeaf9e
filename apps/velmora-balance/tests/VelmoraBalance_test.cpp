// The velmora-balance command run as a user runs it: the real executable, which loads the real
// plug-in library through the host's plug-in loader.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "tests/support/CommandRun.h"
#include "host/io/UrdfLoader.h"
#include "host/poseseq/KeyPoseProvider.h"

namespace {

using namespace vlm;
using namespace vlm::test;

const std::string kCommand = VELMORA_BALANCE_COMMAND;
const std::string kPlugin = BALANCER_PLUGIN_PATH;
const std::string kRobot = std::string(VELMORA_DATA_DIR) + "/humanoid.urdf";
const std::string kSample = std::string(VELMORA_BALANCE_TEST_DIR) + "/short-sway.yaml";

// The short sample at 50 frames/s with 0.5 s of standing after it: frames 0 … 105. (The motion
// starts at time 0, so the pre-initial duration adds no frame before it.)
const std::vector<std::string> kShortRun = {"--robot", kRobot, "--motion", kSample,
                                            "--plugin", kPlugin, "--frame-rate", "50",
                                            "--pre-initial", "0.5", "--post-final", "0.5"};
constexpr double kFrameRate = 50.0;
constexpr int kLastFrame = 105;      // (1.6 s + 0.5 s) × 50 frames/s
constexpr int kSmootherFrames = 25;  // the panel's 0.5 s at 50 frames/s

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(VelmoraBalanceCommand, BalancesAShortSampleThroughThePlugin)
{
    const ScratchDir scratch("e2e");
    const std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    const CommandResult before =
        runCommand(kCommand, with(kShortRun, {"--iterations", "0", "--output", dir + "/before.csv"}), dir);
    const CommandResult after = runCommand(
        kCommand, with(kShortRun, {"--output", dir + "/after.csv", "--plot", dir + "/zmp.png"}), dir);
    ASSERT_EQ(before.exitStatus, 0) << before.err;
    ASSERT_EQ(after.exitStatus, 0) << after.err;
    EXPECT_EQ(after.err, "");
    // The hook's messages reach standard output through the message view.
    EXPECT_NE(after.out.find("Applying the waist balance filter with 2 iterations ... OK ! ("),
              std::string::npos) << after.out;
    EXPECT_NE(after.out.find("unbalanced (0 iterations)"), std::string::npos) << after.out;
    // Both soles (0.22 m × 0.12 m, centres at x = 0.02 m, y = ±0.08 m) stay down: the polygon
    // reaches 0.11 m ahead of and behind the desired ZMP's x = 0.02 m, and 0.12 m or more to the
    // sides. 1 mm: the balanced ZMP's remaining error (well below it).
    const std::string marginText = "Support polygon margin of the balanced ZMP: ";
    const std::size_t marginAt = after.out.find(marginText);
    ASSERT_NE(marginAt, std::string::npos) << after.out;
    EXPECT_NEAR(std::stod(after.out.substr(marginAt + marginText.size())), 110.0, 1.0);
    // Only the outputs asked for; no temporary file left behind.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"after.csv", "before.csv", "zmp.png"}));
    EXPECT_EQ(readFile(dir + "/zmp.png").substr(0, 4), "\x89PNG");

    std::string error;
    UrdfModel model;
    ASSERT_TRUE(loadUrdf(kRobot, model, &error)) << error;
    Body& body = *model.body;
    const MotionCsv b = readMotionCsv(dir + "/before.csv", body, kFrameRate);
    const MotionCsv a = readMotionCsv(dir + "/after.csv", body, kFrameRate);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.error, "");
    // The columns of docs/motion-csv.md: time, the root pose, the joints in model order, the
    // contacts and desired ZMP, then what the balanced motion adds.
    const std::vector<std::string> head = {"time", "root_x", "root_y", "root_z", "root_qx",
                                           "root_qy", "root_qz", "root_qw"};
    EXPECT_EQ(std::vector<std::string>(a.header.begin(), a.header.begin() + 8), head);
    for (int j = 0; j < body.numJoints(); ++j) EXPECT_EQ(a.header[8 + j], body.joint(j)->jointName);
    EXPECT_EQ(std::vector<std::string>(a.header.begin() + 8 + body.numJoints(), a.header.end()),
              (std::vector<std::string>{"contact_l_foot", "contact_r_foot", "zmp_desired_x",
                                        "zmp_desired_y", "root_roll", "root_pitch", "root_yaw",
                                        "zmp_x", "zmp_y", "zmp_rel_x", "zmp_rel_y", "zmp_rel_z",
                                        "com_x", "com_y", "com_z"}));
    EXPECT_EQ(a.firstFrame, 0);
    EXPECT_EQ(a.lastFrame, kLastFrame);

    // The ZMP error, recomputed here from the written files, fell at least fivefold outside
    // the boundary smoother windows, from an error worth removing.
    const auto provider = loadKeyPoseProvider(kSample, model.body, model.soles(), &error);
    ASSERT_TRUE(provider) << error;
    const int from = kSmootherFrames, to = kLastFrame - kSmootherFrames;
    const double errBefore = maxZmpError(body, *provider, b.motion, from, to);
    const double errAfter = maxZmpError(body, *provider, a.motion, from, to);
    EXPECT_GT(errBefore, 0.003) << "the sample should need balancing";
    EXPECT_LT(5.0 * errAfter, errBefore) << errBefore << " m before, " << errAfter << " m after";

    // The relative ZMP column is the balancer's own ZMP in root coordinates: in world
    // coordinates it follows the desired ZMP after balancing. 2 mm: the balancer's one-sided
    // differences against the desired ZMP, after two iterations (it converges to well below).
    for (int f = from; f <= to; ++f) {
        const Affine3& T = a.motion.linkPositionSeq().at(f, 0);
        const Vector3 zmp = T.translation() + T.linear() * (*a.motion.relativeZmpSeq())[f];
        provider->seek(std::clamp(f / kFrameRate, provider->beginTime(), provider->endTime()));
        EXPECT_LT((zmp - *provider->zmp()).head<2>().norm(), 0.002) << "frame " << f;
    }
}

TEST(VelmoraBalanceCommand, ConvergenceReportsEveryIterationCount)
{
    const ScratchDir scratch("convergence");
    const std::string dir = scratch.path();
    const CommandResult r = runCommand(
        kCommand, with(kShortRun, {"--iterations", "3", "--convergence", "--output", dir + "/m.csv"}), dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::size_t table = r.out.find("Convergence");
    ASSERT_NE(table, std::string::npos) << r.out;
    // One row per count 0 … 3, each with five numbers; the maximum falls from row 0 to row 3.
    std::istringstream rows(r.out.substr(table));
    std::string line;
    std::getline(rows, line);
    std::getline(rows, line);
    std::vector<double> maxXy;
    for (int n = 0; n <= 3 && std::getline(rows, line); ++n) {
        std::istringstream fields(line);
        int count = -1;
        double mx, my, rx, ry, mxy;
        ASSERT_TRUE(fields >> count >> mx >> my >> rx >> ry >> mxy) << line;
        EXPECT_EQ(count, n);
        maxXy.push_back(mxy);
    }
    ASSERT_EQ(maxXy.size(), 4u);
    EXPECT_LT(maxXy[3], maxXy[0]);
}

TEST(VelmoraBalanceCommand, HelpListsEveryFlagWithItsUnitRangeAndDefault)
{
    const ScratchDir scratch("help");
    const std::string dir = scratch.path();
    const CommandResult r = runCommand(kCommand, {"--help"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    for (const char* text :
         {"--starting-margin S", "[s]", "range 0 to 1; default 0", "--iterations N", "range 0 to 99; default 2",
          "--plain-initial", "--boundary-condition TYPE", "one of position, zero-velocity; default position",
          "--boundary-smoother TYPE", "one of off, cubic, quintic; default quintic", "--smoother-time S",
          "range 0 to 9.9; default 0.5", "--cm-adjustment", "--transition-time S", "range 0.1 to 9.9; default 1",
          "--gravity G", "[m/s^2]", "range 0.01 to 99.99; default 9.8", "--time-ratio R",
          "range 0.01 to 9.99; default 1", "--frame-rate F", "[frames/s]", "--pre-initial S",
          "--post-final S", "--time-range BEGIN:END", "--se3", "--robot FILE", "--motion FILE",
          "--output FILE", "--plot FILE.png", "--convergence", "--plugin FILE"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

// The measured acceptance, as scripts/acceptance.sh reports it, but judged here from the
// written files: with the panel's defaults (and the bar's 1 s after the motion, 100 frames/s)
// every sample's largest horizontal ZMP error outside the 0.5 s smoother windows is at least
// five times smaller balanced than unbalanced.
class SampleAcceptanceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SampleAcceptanceTest, BalancedErrorIsAtLeastFiveTimesSmaller)
{
    const std::string motion = std::string(VELMORA_DATA_DIR) + "/motions/" + GetParam() + ".yaml";
    const ScratchDir scratch("acceptance");
    const std::string dir = scratch.path();
    const std::vector<std::string> common = {"--robot", kRobot, "--motion", motion, "--plugin", kPlugin};
    const CommandResult before =
        runCommand(kCommand, with(common, {"--iterations", "0", "--output", dir + "/before.csv"}), dir);
    const CommandResult after = runCommand(kCommand, with(common, {"--output", dir + "/after.csv"}), dir);
    ASSERT_EQ(before.exitStatus, 0) << before.err;
    ASSERT_EQ(after.exitStatus, 0) << after.err;

    std::string error;
    UrdfModel model;
    ASSERT_TRUE(loadUrdf(kRobot, model, &error)) << error;
    const auto provider = loadKeyPoseProvider(motion, model.body, model.soles(), &error);
    ASSERT_TRUE(provider) << error;
    const MotionCsv b = readMotionCsv(dir + "/before.csv", *model.body, 100.0);
    const MotionCsv a = readMotionCsv(dir + "/after.csv", *model.body, 100.0);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.lastFrame, static_cast<int>(std::lround((provider->endTime() + 1.0) * 100.0)));
    const int from = 50, to = a.lastFrame - 50;
    const double errBefore = maxZmpError(*model.body, *provider, b.motion, from, to);
    const double errAfter = maxZmpError(*model.body, *provider, a.motion, from, to);
    EXPECT_GE(errBefore, 5.0 * errAfter) << errBefore << " m before, " << errAfter << " m after";
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleAcceptanceTest,
                         ::testing::Values("walk", "sway", "squat", "weight-shift"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string name = i.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// Bad files and flags: one line on standard error naming the file (and line) or the flag and
// what is wrong, exit status 2, nothing on standard output, and nothing written: an output
// that existed keeps its content and no temporary file is left.
struct BadInputCase {
    const char* name;
    std::vector<std::string> args; // "{dir}" stands for the case's scratch folder
    const char* fileName;          // a file the case writes into its folder first, or null
    const char* fileText;
    const char* expected;          // in the error line, after "velmora-balance: "; may hold {dir}
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

std::string expand(std::string s, const std::string& dir)
{
    for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
    return s;
}

// The short sample with one change, for the motion faults.
std::string sampleWith(const std::string& from, const std::string& to)
{
    std::string text = readFile(kSample);
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, OneErrorLineExitTwoAndNothingWritten)
{
    const BadInputCase& c = GetParam();
    const ScratchDir scratch("bad");
    const std::string dir = scratch.path();
    ASSERT_FALSE(dir.empty());
    std::vector<std::string> made = {"out.csv"};
    { std::ofstream(dir + "/out.csv") << "an earlier result\n"; }
    if (std::string(c.name) == "OutputThroughALinkToTheMotion") {
        ASSERT_EQ(::symlink("m.yaml", (dir + "/link.yaml").c_str()), 0);
        made.push_back("link.yaml");
    }
    if (c.fileName) {
        const std::string text = c.fileText ? c.fileText : "";
        std::ofstream(dir + "/" + c.fileName) << (text.rfind("@sample:", 0) == 0 ? sampleWith(
            text.substr(8, text.find('|') - 8), text.substr(text.find('|') + 1)) : text);
        made.push_back(c.fileName);
    }
    std::vector<std::string> args = {"--robot", kRobot, "--motion", kSample, "--plugin", kPlugin,
                                     "--frame-rate", "20", "--output", dir + "/out.csv"};
    for (const std::string& a : c.args) args.push_back(expand(a, dir));
    const CommandResult r = runCommand(kCommand, args, dir);

    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const std::string expected = "velmora-balance: " + expand(c.expected, dir);
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << "stderr: " << r.err << "expected: " << expected;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(readFile(dir + "/out.csv"), "an earlier result\n");
    std::sort(made.begin(), made.end());
    EXPECT_EQ(listDir(dir), made);
}

const BadInputCase kBadInputs[] = {
    {"MissingRobot", {"--robot", "{dir}/missing.urdf"}, nullptr, nullptr,
     "{dir}/missing.urdf: no such file"},
    {"RobotIsAFolder", {"--robot", "{dir}"}, nullptr, nullptr, "{dir}: is a folder, not a file"},
    {"MalformedUrdf", {"--robot", "{dir}/bad.urdf"}, "bad.urdf",
     "<robot name=\"r\">\n  <link name=\"a\">\n</robot>\n", "{dir}/bad.urdf:3: XML error:"},
    {"UrdfWithoutRobot", {"--robot", "{dir}/bad.urdf"}, "bad.urdf", "<model/>\n",
     "{dir}/bad.urdf: no <robot> element"},
    {"MissingMotion", {"--motion", "{dir}/missing.yaml"}, nullptr, nullptr,
     "{dir}/missing.yaml: no such file"},
    {"MalformedYaml", {"--motion", "{dir}/bad.yaml"}, "bad.yaml",
     "keyPoses:\n  - time: 0\n    joints: {l_knee: [1,\n", "{dir}/bad.yaml:4: YAML error:"},
    {"UnknownJoint", {"--motion", "{dir}/bad.yaml"}, "bad.yaml",
     "@sample:r_elbow: -20}|r_elbow: -20, no_such_joint: 3}",
     "{dir}/bad.yaml:8: unknown joint \"no_such_joint\""},
    {"UnknownLink", {"--motion", "{dir}/bad.yaml"}, "bad.yaml",
     "@sample:      r_foot: {position: [0, -0.08, 0.07]}|      r_foot: {position: [0, -0.08, 0.07]}\n"
     "      no_such_link: {position: [0, 0, 0]}",
     "{dir}/bad.yaml:12: unknown link \"no_such_link\""},
    {"KeyTimesDoNotIncrease", {"--motion", "{dir}/bad.yaml"}, "bad.yaml", "@sample:time: 1.6|time: 0.7",
     "{dir}/bad.yaml:16: key pose time 0.7 is not after 0.8"},
    {"NoDesiredZmp", {"--motion", "{dir}/bad.yaml"}, "bad.yaml",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n  - time: 1\n",
     "{dir}/bad.yaml: no desired ZMP at 0.000 s"},
    {"OutOfRangeFlag", {"--gravity", "120"}, nullptr, nullptr,
     "--gravity 120 is out of range: 0.01 to 99.99 m/s^2"},
    {"MalformedNumber", {"--iterations", "two"}, nullptr, nullptr,
     "--iterations: \"two\" is not a whole number"},
    {"NotANumber", {"--smoother-time=nan"}, nullptr, nullptr, "--smoother-time: \"nan\" is not a number"},
    {"FinerThanThePanel", {"--starting-margin", "0.25"}, nullptr, nullptr,
     "--starting-margin 0.25 has more than 1 decimal, which the panel cannot hold"},
    {"UnknownChoice", {"--boundary-smoother", "septic"}, nullptr, nullptr,
     "--boundary-smoother: \"septic\" is not one of off, cubic, quintic"},
    {"UnknownFlag", {"--bogus"}, nullptr, nullptr, "unknown flag --bogus (see --help)"},
    {"FlagWithoutValue", {"--frame-rate"}, nullptr, nullptr, "--frame-rate needs a value"},
    {"ReversedTimeRange", {"--time-range", "2:1"}, nullptr, nullptr, "--time-range 2:1 is out of range"},
    {"TimeRangeAfterTheMotion", {"--time-range", "5:6"}, nullptr, nullptr,
     "--time-range 5:6 lies outside the motion, which runs from 0 s to 1.6 s"},
    {"OutputFolderMissing", {"--output", "{dir}/no/such/out.csv"}, nullptr, nullptr,
     "{dir}/no/such/out.csv: cannot write the file:"},
    {"OutputIsAFolder", {"--output", "{dir}"}, nullptr, nullptr,
     "{dir}: cannot write the file: it is a folder"},
    {"PlotCannotBeWritten", {"--plot", "{dir}/no/such/zmp.png"}, nullptr, nullptr,
     "{dir}/no/such/zmp.png: cannot write the file:"},
    {"PhysicsPlotWithoutPhysics", {"--physics-plot", "{dir}/p.png"}, nullptr, nullptr,
     "--physics-plot needs --physics (the picture is of the physics check)"},
    {"PhysicsPlotNotAPng", {"--physics", "--physics-plot", "{dir}/p.jpg"}, nullptr, nullptr,
     "--physics-plot {dir}/p.jpg: the picture must be a .png file"},
    {"PluginIsNotALibrary", {"--plugin", "{dir}/fake.so"}, "fake.so", "not a library\n",
     "Cannot load plug-in \"{dir}/fake.so\""},
    // Dense motions: joints without a column, a headerless file for another robot.
    {"DenseWithoutJoints", {"--motion", "{dir}/bad.csv"}, "bad.csv",
     "time,root_x,root_y,root_z,root_qx,root_qy,root_qz,root_qw\n0,0,0,0.78,0,0,0,1\n0.1,0,0,0.78,0,0,0,1\n",
     "{dir}/bad.csv:1:1: joints without a column: l_hip_yaw, l_hip_roll"},
    {"DenseWrongColumnCount", {"--motion", "{dir}/bad.txt"}, "bad.txt", "0 0 0.78 0 0 0 1 0.1 0.2\n",
     "{dir}/bad.txt:1:"},
    // A run far too large for memory is refused before anything is allocated for it.
    {"RunTooLarge", {"--motion", "{dir}/long.yaml", "--frame-rate", "10000"}, "long.yaml",
     "keyPoses:\n  - time: 0\n    waist: {position: [0, 0, 0.78]}\n    zmp: [0, 0, 0]\n"
     "  - time: 210000\n    zmp: [0, 0, 0]\n",
     "{dir}/long.yaml: the run needs about 1001.4 GiB for 2100010001 frames"},
    {"RunOverItsOwnLimit",
     {"--motion", VELMORA_BALANCE_TEST_DIR "/long-sway-60s.yaml", "--frame-rate", "1000",
      "--max-run-memory", "1"},
     nullptr, nullptr, VELMORA_BALANCE_TEST_DIR "/long-sway-60s.yaml: the run needs about"},
    // Outputs that would destroy an input or another output of the run.
    {"OutputIsTheMotion", {"--motion", "{dir}/m.yaml", "--output", "{dir}/m.yaml"}, "m.yaml",
     "@sample:time: 0.8|time: 0.8", "{dir}/m.yaml: cannot write the file: it is {dir}/m.yaml, an input"},
    {"OutputThroughALinkToTheMotion", {"--motion", "{dir}/m.yaml", "--output", "{dir}/link.yaml"},
     "m.yaml", "@sample:time: 0.8|time: 0.8", "{dir}/link.yaml: cannot write the file: it is {dir}/m.yaml"},
    {"PlotOntoTheOutput", {"--output", "{dir}/z.png", "--plot", "{dir}/z.png"}, nullptr, nullptr,
     "{dir}/z.png: cannot write the file: it is also {dir}/z.png, another output"},
    {"BothToStandardOutput", {"--output", "-", "--json", "-"}, nullptr, nullptr,
     "--output - and --json -: only one of them can go to standard output"},
};

INSTANTIATE_TEST_SUITE_P(VelmoraBalanceCommand, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInputCase>& param) {
                             return std::string(param.param.name);
                         });

// A dense trajectory balances as a key-pose motion does; the summary says how far each foot
// slid in the recording, and the output reads back as the same kind of motion.
TEST(VelmoraBalanceCommand, BalancesADenseTrajectoryAndItsOutputReadsBack)
{
    const ScratchDir scratch("dense");
    const std::string dir = scratch.path();
    const std::string dense = std::string(VELMORA_DATA_DIR) + "/motions/walk-dense.csv";
    const CommandResult r = runCommand(
        kCommand, {"--robot", kRobot, "--motion", dense, "--plugin", kPlugin, "--output", dir + "/a.csv"}, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("Contacts  l_foot: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slid "), std::string::npos) << r.out;
    const CommandResult again = runCommand(
        kCommand, {"--robot", kRobot, "--motion", dir + "/a.csv", "--plugin", kPlugin, "--iterations", "0",
                   "--output", dir + "/b.csv"}, dir);
    EXPECT_EQ(again.exitStatus, 0) << again.err;
}

// --physics on the brisk walk: without balancing the robot falls in the simulation and needs a
// centre of pressure outside its feet; balanced it stands (JSON figures; the text has the lines;
// --physics-plot draws it).
TEST(VelmoraBalanceCommand, PhysicsShowsTheUnbalancedBriskWalkFallAndTheBalancedOneStand)
{
    const ScratchDir scratch("physics");
    const std::string dir = scratch.path();
    const std::string brisk = std::string(VELMORA_DATA_DIR) + "/motions/brisk-walk.yaml";
    const CommandResult r = runCommand(kCommand, {"--robot", kRobot, "--motion", brisk, "--plugin", kPlugin,
                                                  "--physics", "--output", dir + "/a.csv", "--json",
                                                  dir + "/s.json", "--physics-plot", dir + "/p.png"}, dir);
    if (r.exitStatus == 2 && r.err.find("unavailable in this build") != std::string::npos) {
        GTEST_SKIP() << "built without the physics engine";
    }
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // --physics-plot: a PNG of 1200 × 800 pixels (the width and height of its header, big-endian
    // at bytes 16 and 20), written with the other outputs.
    const std::string png = readFile(dir + "/p.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto bigEndian = [&png](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(png[at + k]);
        return v;
    };
    EXPECT_EQ(bigEndian(16), 1200u);
    EXPECT_EQ(bigEndian(20), 800u);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"a.csv", "p.png", "s.json"}));
    EXPECT_NE(r.out.find("Physics (unbalanced, DART): simulation: FALLS at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Physics (unbalanced, DART): controller variants: FALLS in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Physics (balanced, DART): simulation: upright"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Physics (balanced, DART): controller variants: upright in 16 of 16 variants"), std::string::npos)
        << r.out;
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/s.json"));
    const nlohmann::json& before = j.at("physics").at(0);
    const nlohmann::json& after = j.at("physics").at(1);
    EXPECT_EQ(before.at("motion"), "unbalanced");
    EXPECT_FALSE(before.at("simulation").at("upright").get<bool>());
    EXPECT_TRUE(before.at("simulation").at("fall_time").is_number());
    EXPECT_FALSE(before.at("inverse_dynamics").at("feasible").get<bool>());
    EXPECT_LT(before.at("inverse_dynamics").at("min_margin").get<double>(), 0.0);
    EXPECT_TRUE(after.at("simulation").at("upright").get<bool>());
    EXPECT_TRUE(after.at("inverse_dynamics").at("feasible").get<bool>());
    EXPECT_GT(after.at("inverse_dynamics").at("min_margin").get<double>(), 0.02);
    // The engine and the verdict over the controller variants.
    EXPECT_EQ(before.at("engine"), "dart");
    EXPECT_GT(before.at("variants").at("falls").get<int>(), 8);
    EXPECT_EQ(after.at("variants").at("verdict"), "upright in 16 of 16 variants");
    EXPECT_TRUE(after.at("variants").at("upright").get<bool>());
}

// --report: one self-contained page, written with the other outputs, at most 3 MB for the walk,
// holding the run's own figures.
TEST(VelmoraBalanceCommand, ReportIsOneSelfContainedFileWithTheRunsFigures)
{
    const ScratchDir scratch("report");
    const std::string dir = scratch.path();
    const CommandResult r = runCommand(kCommand, {"--robot", kRobot, "--plugin", kPlugin, "--output",
                                                  dir + "/a.csv", "--report", dir + "/walk.html",
                                                  "--json", dir + "/s.json"}, dir);
    if (r.exitStatus == 2 && r.err.find("unavailable in this build") != std::string::npos) {
        GTEST_SKIP() << "built without the report";
    }
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string html = readFile(dir + "/walk.html");
    EXPECT_LT(html.size(), 3u * 1024u * 1024u);
    EXPECT_EQ(html.find("<script src="), std::string::npos) << "no other file is loaded";
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/s.json"));
    EXPECT_EQ(j.at("outputs"), nlohmann::json::array({dir + "/a.csv", dir + "/walk.html", dir + "/s.json"}));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"a.csv", "s.json", "walk.html"}));
}

// --tolerance: the fewest iterations whose largest horizontal error is below it.
TEST(VelmoraBalanceCommand, ToleranceIteratesUntilTheErrorIsBelowIt)
{
    const ScratchDir scratch("tolerance");
    const std::string dir = scratch.path();
    const CommandResult r = runCommand(
        kCommand, with(kShortRun, {"--tolerance", "5", "--output", dir + "/a.csv", "--json", dir + "/s.json"}), dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/s.json"));
    const nlohmann::json& t = j.at("tolerance");
    EXPECT_TRUE(t.at("reached").get<bool>());
    EXPECT_EQ(t.at("stop"), "reached");
    EXPECT_LT(t.at("max_xy").get<double>(), 0.005);
    const int n = t.at("iterations").get<int>();
    EXPECT_EQ(j.at("settings").at("iterations"), n);
    EXPECT_DOUBLE_EQ(j.at("zmp_error").at("balanced").at("max_xy").get<double>(), t.at("max_xy").get<double>());
    // One iteration fewer does not reach it.
    if (n > 1) {
        const CommandResult fewer = runCommand(
            kCommand, with(kShortRun, {"--iterations", std::to_string(n - 1), "--output", dir + "/b.csv",
                                       "--json", dir + "/f.json"}), dir);
        ASSERT_EQ(fewer.exitStatus, 0) << fewer.err;
        EXPECT_GE(nlohmann::json::parse(readFile(dir + "/f.json")).at("zmp_error").at("balanced").at("max_xy").get<double>(),
                  0.005);
    }
}

// A tolerance not reached says why: the error stopped falling (checked by running one more
// iteration), or the cap came first while it still fell.
TEST(VelmoraBalanceCommand, ToleranceNotReachedSaysWhy)
{
    const ScratchDir scratch("tolerance-stop");
    const std::string dir = scratch.path();
    // The sample walk: its error stops falling a few micrometres above zero at 50 frames/s.
    const std::vector<std::string> walk = {"--robot", kRobot, "--plugin", kPlugin, "--frame-rate", "50",
                                           "--motion", std::string(VELMORA_DATA_DIR) + "/motions/walk.yaml"};
    const auto maxXy = [&](const std::vector<std::string>& extra) {
        const CommandResult r = runCommand(
            kCommand, with(walk, with(extra, {"--output", dir + "/a.csv", "--json", dir + "/s.json"})), dir);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return std::make_pair(nlohmann::json::parse(readFile(dir + "/s.json")), r.out);
    };
    {
        const auto [j, out] = maxXy({"--tolerance", "0.001"}); // below what the iteration resolves
        const nlohmann::json& t = j.at("tolerance");
        EXPECT_FALSE(t.at("reached").get<bool>());
        EXPECT_EQ(t.at("stop"), "stopped falling");
        EXPECT_NE(out.find("the error stopped falling"), std::string::npos) << out;
        const int n = t.at("iterations").get<int>();
        const double e = t.at("max_xy").get<double>();
        const auto [more, moreOut] = maxXy({"--iterations", std::to_string(n + 1)});
        EXPECT_GE(more.at("zmp_error").at("balanced").at("max_xy").get<double>(), 0.99 * e);
    }
    {
        const auto [j, out] = maxXy({"--tolerance", "0.001", "--max-iterations", "1"});
        const nlohmann::json& t = j.at("tolerance");
        EXPECT_FALSE(t.at("reached").get<bool>());
        EXPECT_EQ(t.at("stop"), "max iterations");
        EXPECT_EQ(t.at("iterations"), 1);
        EXPECT_NE(out.find("still falling at --max-iterations 1"), std::string::npos) << out;
    }
}

// --batch: every clip of a folder on several threads, the bad one reported and skipped, each
// balanced clip's CSV the very bytes of a single run through the plug-in; a second run skips
// the clips whose output is newer than them.
TEST(VelmoraBalanceCommand, BatchBalancesAFolderSkipsTheBadClipAndResumes)
{
    const ScratchDir scratch("batch");
    const std::string dir = scratch.path();
    ASSERT_EQ(::mkdir((dir + "/clips").c_str(), 0777), 0);
    { std::ofstream(dir + "/clips/a.yaml") << readFile(kSample); }
    { std::ofstream(dir + "/clips/b.yaml") << readFile(std::string(VELMORA_DATA_DIR) + "/motions/squat.yaml"); }
    { std::ofstream(dir + "/clips/bad.yaml") << "keyPoses:\n  - time: 0\n"; }
    const std::vector<std::string> batch = {"--robot", kRobot, "--plugin", kPlugin, "--frame-rate", "50",
                                            "--batch", dir + "/clips", "--output-dir", dir + "/out", "-j", "3",
                                            "--json", dir + "/batch.json"};
    const CommandResult r = runCommand(kCommand, batch, dir);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\nFailures\n  1 x " + dir + "/clips/bad.yaml:2: the first key pose gives no waist pose\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n3 clips: 2 feasible, 1 failed\n2 run now, 0 up to date, 1 failed; "), std::string::npos) << r.out;
    for (const char* clip : {"a", "b"}) {
        const CommandResult single = runCommand(
            kCommand, {"--robot", kRobot, "--plugin", kPlugin, "--frame-rate", "50", "--motion",
                       dir + "/clips/" + clip + ".yaml", "--output", dir + "/" + clip + ".csv"}, dir);
        ASSERT_EQ(single.exitStatus, 0) << single.err;
        EXPECT_EQ(readFile(dir + "/out/" + clip + "-balanced.csv"), readFile(dir + "/" + clip + ".csv")) << clip;
        EXPECT_TRUE(fileExists(dir + "/out/" + std::string(clip) + "-balanced.json"));
    }
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/batch.json"));
    EXPECT_EQ(j.at("failed"), 1);
    EXPECT_EQ(j.at("clips").size(), 3u);
    const CommandResult again = runCommand(kCommand, batch, dir);
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.out.find("\n0 run now, 2 up to date, 1 failed; "), std::string::npos) << again.out;
}

// The settings that change what a clip writes: a batch reads the robot once and takes the
// desired ZMP columns from its run where the frames allow, and its CSV is still the very bytes
// of a single run (a time range inside the motion, whose first frames lie before it; se3).
TEST(VelmoraBalanceCommand, BatchCsvEqualsTheSingleRunWithEverySetting)
{
    const ScratchDir scratch("batch-settings");
    const std::string dir = scratch.path();
    ASSERT_EQ(::mkdir((dir + "/clips").c_str(), 0777), 0);
    { std::ofstream(dir + "/clips/a.yaml") << readFile(kSample); }
    const std::vector<std::vector<std::string>> cases = {{}, {"--time-range", "0.4:1.2"}, {"--se3"}};
    for (const std::vector<std::string>& extra : cases) {
        const std::string label = extra.empty() ? "defaults" : extra[0];
        const std::vector<std::string> base = {"--robot", kRobot, "--plugin", kPlugin, "--frame-rate", "50"};
        const CommandResult batch = runCommand(
            kCommand, with(with(base, extra), {"--batch", dir + "/clips", "--output-dir", dir + "/out", "--force"}), dir);
        ASSERT_EQ(batch.exitStatus, 0) << label << batch.out << batch.err;
        const CommandResult single = runCommand(
            kCommand, with(with(base, extra), {"--motion", dir + "/clips/a.yaml", "--output", dir + "/a.csv"}), dir);
        ASSERT_EQ(single.exitStatus, 0) << label << single.err;
        EXPECT_EQ(readFile(dir + "/out/a-balanced.csv"), readFile(dir + "/a.csv")) << label;
    }
}

// A robot that cannot be loaded stops the batch before any clip, with the loader's one line.
TEST(VelmoraBalanceCommand, BatchWithABadRobotStopsBeforeAnyClip)
{
    const ScratchDir scratch("batch-robot");
    const std::string dir = scratch.path();
    ASSERT_EQ(::mkdir((dir + "/clips").c_str(), 0777), 0);
    { std::ofstream(dir + "/clips/a.yaml") << readFile(kSample); }
    { std::ofstream(dir + "/robot.urdf") << "<robot name=\"r\">\n  <link name=\"a\">\n</robot>\n"; }
    const CommandResult r = runCommand(kCommand, {"--robot", dir + "/robot.urdf", "--plugin", kPlugin,
                                                  "--batch", dir + "/clips", "--output-dir", dir + "/out"}, dir);
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("velmora-balance: " + dir + "/robot.urdf:", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fileExists(dir + "/out"));
}

// File names are bytes: a name that is not UTF-8 is read and written under exactly that name,
// and printed as it is.
TEST(VelmoraBalanceCommand, NamesThatAreNotUtf8AreKeptAsTheyAre)
{
    const ScratchDir scratch("latin1");
    const std::string dir = scratch.path();
    const std::string motion = dir + "/m\xe9.yaml", output = dir + "/o\xe9.csv";
    { std::ofstream(motion) << readFile(kSample); }
    const CommandResult r = runCommand(kCommand, with(kShortRun, {"--motion", motion, "--output", output}), dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(fileExists(output));
    EXPECT_NE(r.out.find("Written   " + output + "\n"), std::string::npos) << r.out;
}

// A full disk is found only when the files are flushed, after the run: nothing is renamed
// into place, the earlier output stays, and the message says what happened.
TEST(VelmoraBalanceCommand, AFullDiskLosesNothingAndSaysSo)
{
    const ScratchDir scratch("full");
    const std::string dir = scratch.path();
    { std::ofstream(dir + "/out.csv") << "an earlier result\n"; }
    const CommandResult r = runCommand(
        kCommand, with(kShortRun, {"--output", dir + "/out.csv", "--json", "/dev/full"}), dir);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "velmora-balance: /dev/full: cannot write the file: no space left on device\n");
    EXPECT_EQ(readFile(dir + "/out.csv"), "an earlier result\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"out.csv"});
}

// A joint that the motion never names starts at 0 held within its limits, with one warning
// that names it; a warning of this kind does not fail a --strict run.
TEST(VelmoraBalanceCommand, JointsNeverNamedStartWithinTheirLimits)
{
    const ScratchDir scratch("limits");
    const std::string dir = scratch.path();
    std::string urdf = readFile(kRobot);
    const std::string neck = "<joint name=\"neck_yaw\"";
    const std::size_t at = urdf.find("<limit", urdf.find(neck));
    ASSERT_NE(at, std::string::npos);
    urdf.replace(at, urdf.find("/>", at) + 2 - at,
                 "<limit lower=\"0.1\" upper=\"0.5\" effort=\"10\" velocity=\"5\"/>");
    { std::ofstream(dir + "/robot.urdf") << urdf; }
    std::vector<std::string> args = kShortRun;
    args[1] = dir + "/robot.urdf";
    const CommandResult r =
        runCommand(kCommand, with(args, {"--output", dir + "/out.csv", "--strict"}), dir);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("Warning: joints the motion never names start at the limit nearest to 0 "
                         "(0 is outside their limits): neck_yaw"),
              std::string::npos) << r.out;
    const std::vector<std::string> header = splitCsvLine(readFile(dir + "/out.csv").substr(0, readFile(dir + "/out.csv").find('\n')));
    const auto column = std::find(header.begin(), header.end(), "neck_yaw") - header.begin();
    std::ifstream csv(dir + "/out.csv");
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
        EXPECT_EQ(std::stod(splitCsvLine(line).at(static_cast<std::size_t>(column))), 0.1) << line;
    }
}

// A device as the output is written, not replaced by a regular file; the CSV can go to
// standard output, the summary then to standard error.
TEST(VelmoraBalanceCommand, WritesToDevicesAndStandardOutputAsTheyAre)
{
    const ScratchDir scratch("devices");
    const std::string dir = scratch.path();
    const CommandResult devNull = runCommand(kCommand, with(kShortRun, {"--output", "/dev/null"}), dir);
    EXPECT_EQ(devNull.exitStatus, 0) << devNull.err;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";

    const CommandResult piped = runCommand(kCommand, with(kShortRun, {"--output", "-"}), dir);
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("time,", 0), 0u) << piped.out.substr(0, 200);
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), kLastFrame + 2); // header + frames
    EXPECT_NE(piped.err.find("balanced (2 iterations)"), std::string::npos) << piped.err;
    EXPECT_EQ(listDir(dir), std::vector<std::string>{});
}

// The JSON summary: its schema (every documented key, of the documented type) and the same
// figures as the text summary.
TEST(VelmoraBalanceCommand, JsonSummaryFollowsItsSchemaAndMatchesTheText)
{
    const ScratchDir scratch("json");
    const std::string dir = scratch.path();
    const CommandResult r = runCommand(
        kCommand, with(kShortRun, {"--output", dir + "/out.csv", "--json", dir + "/s.json"}), dir);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/s.json"));
    EXPECT_EQ(j.at("schema"), 1);
    EXPECT_EQ(j.at("robot").at("joints"), 21);
    EXPECT_TRUE(j.at("robot").at("mass").is_number());
    EXPECT_EQ(j.at("motion"), kSample);
    EXPECT_EQ(j.at("settings").at("iterations"), 2);
    EXPECT_EQ(j.at("settings").at("boundary-smoother"), "quintic");
    EXPECT_EQ(j.at("settings").at("frame-rate"), 50.0);
    EXPECT_TRUE(j.at("settings").at("time-range").is_null());
    EXPECT_EQ(j.at("frames").at("end"), kLastFrame);
    for (const char* run : {"unbalanced", "balanced"}) {
        for (const char* key : {"max_x", "max_y", "rms_x", "rms_y", "max_xy"}) {
            EXPECT_TRUE(j.at("zmp_error").at(run).at(key).is_number()) << run << " " << key;
        }
    }
    EXPECT_TRUE(j.at("support_margin").at("min").is_number());
    EXPECT_TRUE(j.at("support_margin").at("inside").get<bool>());
    EXPECT_TRUE(j.at("waist_shift").at("max").is_number());
    EXPECT_TRUE(j.at("run_time").at("total").is_number());
    EXPECT_TRUE(j.at("peak_memory_mib").is_number());
    EXPECT_TRUE(j.at("warnings").is_array());
    EXPECT_EQ(j.at("outputs"), nlohmann::json::array({dir + "/out.csv", dir + "/s.json"}));
    EXPECT_TRUE(j.at("convergence").is_array());

    // The text shows the same figures, rounded to 0.01 mm.
    char row[128];
    const nlohmann::json& b = j.at("zmp_error").at("balanced");
    std::snprintf(row, sizeof row, "%8.2f %8.2f %8.2f %8.2f %8.2f", 1000.0 * b.at("max_x").get<double>(),
                  1000.0 * b.at("max_y").get<double>(), 1000.0 * b.at("rms_x").get<double>(),
                  1000.0 * b.at("rms_y").get<double>(), 1000.0 * b.at("max_xy").get<double>());
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;

    const CommandResult toStdout = runCommand(
        kCommand, with(kShortRun, {"--output", dir + "/out.csv", "--json", "-"}), dir);
    ASSERT_EQ(toStdout.exitStatus, 0) << toStdout.err;
    EXPECT_EQ(nlohmann::json::parse(toStdout.out).at("frames"), j.at("frames"));
}

// --strict: the warnings of the summary become a distinct exit status (3); the files are
// written all the same. Without it they are warnings and the run exits 0.
struct StrictCase {
    const char* name;
    const char* from;  // the change to the short sample
    const char* to;
    const char* warning;
};

class StrictTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTest, WarningsFailOnlyAStrictRun)
{
    const StrictCase& c = GetParam();
    const ScratchDir scratch("strict");
    const std::string dir = scratch.path();
    std::string text = readFile(kSample);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::strlen(c.from), c.to);
    { std::ofstream(dir + "/m.yaml") << text; }
    std::vector<std::string> args = kShortRun;
    args[3] = dir + "/m.yaml";
    const CommandResult lenient = runCommand(kCommand, with(args, {"--output", dir + "/a.csv"}), dir);
    EXPECT_EQ(lenient.exitStatus, 0) << lenient.err;
    EXPECT_NE(lenient.out.find(std::string("Warning: ") + c.warning), std::string::npos) << lenient.out;
    const CommandResult strict =
        runCommand(kCommand, with(args, {"--output", dir + "/b.csv", "--strict"}), dir);
    EXPECT_EQ(strict.exitStatus, 3) << strict.out << strict.err;
    EXPECT_TRUE(fileExists(dir + "/b.csv"));
}

const StrictCase kStrictCases[] = {
    // A desired ZMP 0.3 m ahead of the feet: the balancer follows it out of the polygon.
    {"ZmpLeavesThePolygon", "zmp: [0.02, 0.02, 0]", "zmp: [0.3, 0.02, 0]",
     "the balanced ZMP leaves the support polygon"},
};

INSTANTIATE_TEST_SUITE_P(VelmoraBalanceCommand, StrictTest, ::testing::ValuesIn(kStrictCases),
                         [](const ::testing::TestParamInfo<StrictCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
