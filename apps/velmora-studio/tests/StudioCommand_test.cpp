// The studio's command line, run as a user runs the program: options parsed before any window
// system is touched, the same options and refusals as velmora-balance, Qt's own options kept
// out of ours.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/CommandRun.h"

namespace {

using vlm::test::CommandResult;
using vlm::test::runCommand;
using vlm::test::ScratchDir;

const std::string kStudio = VELMORA_STUDIO_COMMAND;
const std::string kBalance = VELMORA_BALANCE_COMMAND;
// No display and no platform: a window could not even be created.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

TEST(StudioCommand, HelpAndVersionNeedNoDisplay)
{
    const ScratchDir scratch("studio");
    const CommandResult help = runCommand(kStudio, {"--help"}, scratch.path(), kNoDisplay);
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    for (const char* text : {"--robot FILE", "--gravity G", "--frame-rate F", "--screenshot"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const CommandResult version = runCommand(kStudio, {"--version"}, scratch.path(), kNoDisplay);
    EXPECT_EQ(version.exitStatus, 0) << version.err;
    EXPECT_EQ(version.out, runCommand(kBalance, {"--version"}, scratch.path()).out);
    EXPECT_NE(version.out.find('.'), std::string::npos) << version.out;
}

// A bad option: exit 2 with one line, worded as velmora-balance words it.
TEST(StudioCommand, RefusesWhatTheCommandRefusesWithTheSameLine)
{
    const ScratchDir scratch("studio");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"},
                                              {"--frame-rate", "99.5"},
                                              {"--gravity", "0"},
                                              {"--boundary-smoother=septic"},
                                              {"--time-range", "3:1"},
                                              {"--friction", "-1"}}) {
        const CommandResult studio = runCommand(kStudio, args, scratch.path(), kNoDisplay);
        const CommandResult balance = runCommand(kBalance, args, scratch.path());
        EXPECT_EQ(studio.exitStatus, 2) << args[0];
        EXPECT_EQ(balance.exitStatus, 2) << args[0];
        ASSERT_EQ(studio.err.rfind("velmora-studio: ", 0), 0u) << studio.err;
        EXPECT_EQ(studio.err.substr(16), balance.err.substr(17)) << args[0];
        EXPECT_EQ(studio.err.find('\n'), studio.err.size() - 1) << "one line: " << studio.err;
    }
}

// A build without the physics engine refuses --physics in both programs with one line, the same.
TEST(StudioCommand, WithoutThePhysicsEngineBothRefusePhysicsAlike)
{
    if (VELMORA_WITH_PHYSICS) GTEST_SKIP() << "this build has the physics engine";
    const ScratchDir scratch("studio");
    const CommandResult studio = runCommand(kStudio, {"--physics"}, scratch.path(), kNoDisplay);
    const CommandResult balance = runCommand(kBalance, {"--physics"}, scratch.path());
    EXPECT_EQ(studio.exitStatus, 2);
    EXPECT_EQ(balance.exitStatus, 2);
    EXPECT_EQ(studio.err, "velmora-studio: --physics: unavailable in this build (built without the "
                          "physics engine, BALANCER_WITH_PHYSICS=OFF)\n");
    EXPECT_EQ(studio.err.substr(16), balance.err.substr(17));
}

// "--plugin FILE" with a space is ours, not Qt's -plugin: a plug-in that is not there makes
// the screenshot's generation fail (exit 2) instead of the build's plug-in loading silently.
TEST(StudioCommand, PluginOptionWorksInBothSpellings)
{
    const ScratchDir scratch("studio");
    const std::string picture = scratch.path() + "/shot.png";
    for (const std::vector<std::string>& plugin :
         std::vector<std::vector<std::string>>{{"--plugin", scratch.path() + "/none.so"},
                                              {"--plugin=" + scratch.path() + "/none.so"}}) {
        std::vector<std::string> args = plugin;
        args.insert(args.end(), {"--frame-rate", "20", "--screenshot", picture});
        const CommandResult r = runCommand(kStudio, args, scratch.path(),
                                           {"XDG_CONFIG_HOME=" + scratch.path()});
        EXPECT_EQ(r.exitStatus, 2) << plugin[0] << "\n" << r.err;
    }
    const CommandResult ok = runCommand(
        kStudio, {"--plugin", BALANCER_PLUGIN_PATH, "--frame-rate", "20", "--screenshot", picture},
        scratch.path(), {"XDG_CONFIG_HOME=" + scratch.path()});
    EXPECT_EQ(ok.exitStatus, 0) << ok.err;
    EXPECT_TRUE(vlm::test::fileExists(picture));
}

// --time and --view-screenshot: a negative time refused before any window, a picture of the
// view written at a time (the offscreen platform draws no 3D: only that the file is written).
TEST(StudioCommand, ViewScreenshotAtATime)
{
    if (!VELMORA_STUDIO_VIEW3D) GTEST_SKIP() << "built without the 3D view";
    const ScratchDir scratch("studio");
    const CommandResult bad = runCommand(kStudio, {"--time", "-1"}, scratch.path(), kNoDisplay);
    EXPECT_EQ(bad.exitStatus, 2) << bad.err;
    EXPECT_EQ(bad.err.rfind("velmora-studio: ", 0), 0u) << bad.err;
    const std::string picture = scratch.path() + "/view.png";
    const CommandResult r = runCommand(
        kStudio, {"--plugin", BALANCER_PLUGIN_PATH, "--frame-rate", "20", "--time", "1.5",
                  "--view-screenshot", picture},
        scratch.path(), {"XDG_CONFIG_HOME=" + scratch.path()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(vlm::test::fileExists(picture));
}

// The pictures and the summary are outputs as the command's are: one onto the robot or the
// motion is refused before the generation with the command's own line, one onto a full device
// says so with the path; both exit 2 and leave the inputs as they were.
TEST(StudioCommand, OutputsOntoTheInputsOrAFullDiskAreRefused)
{
    const ScratchDir scratch("studio");
    const std::string robot = scratch.path() + "/robot.urdf", motion = scratch.path() + "/sway.yaml";
    const std::string robotText = vlm::test::readFile(std::string(VELMORA_DATA_DIR) + "/humanoid.urdf");
    const std::string motionText = vlm::test::readFile(std::string(VELMORA_DATA_DIR) + "/motions/sway.yaml");
    for (const auto& [path, text] : {std::pair{robot, robotText}, std::pair{motion, motionText}}) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    struct Case {
        std::string option, target;
        bool full; // onto /dev/full, else onto an input (compared with the command's --output onto it)
    };
    std::vector<Case> cases = {{"--screenshot", motion, false}, {"--screenshot", robot, false},
                               {"--json", motion, false},       {"--screenshot", "/dev/full", true},
                               {"--json", "/dev/full", true}};
    if (VELMORA_STUDIO_VIEW3D) {
        cases.push_back({"--view-screenshot", motion, false});
        cases.push_back({"--view-screenshot", "/dev/full", true});
    }
    const std::vector<std::string> base = {"--plugin", BALANCER_PLUGIN_PATH, "--robot", robot, "--motion", motion,
                                           "--frame-rate", "20"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.target);
        std::vector<std::string> args = base;
        args.insert(args.end(), {c.option, c.target});
        const CommandResult studio = runCommand(kStudio, args, scratch.path(), {"XDG_CONFIG_HOME=" + scratch.path()});
        EXPECT_EQ(studio.exitStatus, 2) << studio.err;
        // Qt may say things of its own on standard error: ours is the last line.
        const std::size_t at = studio.err.rfind("velmora-studio: ");
        ASSERT_NE(at, std::string::npos) << studio.err;
        const std::string line = studio.err.substr(at);
        if (c.full) {
            EXPECT_EQ(line, "velmora-studio: /dev/full: cannot write the file: no space left on device\n");
        } else {
            std::vector<std::string> command = base;
            command.insert(command.end(), {"--output", c.target});
            const CommandResult balance = runCommand(kBalance, command, scratch.path());
            EXPECT_EQ(balance.exitStatus, 2) << balance.err;
            EXPECT_EQ(line.substr(16), balance.err.substr(17));
            EXPECT_NE(line.find(", an input of this run"), std::string::npos) << line;
        }
        EXPECT_EQ(vlm::test::readFile(robot), robotText);
        EXPECT_EQ(vlm::test::readFile(motion), motionText);
    }
}

// The width and height of a PNG file, from its header; 0 × 0 when it is none.
std::pair<unsigned, unsigned> pngSize(const std::string& path)
{
    const std::string bytes = vlm::test::readFile(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The picture's options: refused with one line each where they cannot hold, and a picture of
// the size asked for (the offscreen platform draws no 3D: the size alone is seen here; the
// view's own tests look at the pixels).
TEST(StudioCommand, ViewPictureOptions)
{
    if (!VELMORA_STUDIO_VIEW3D) GTEST_SKIP() << "built without the 3D view";
    const ScratchDir scratch("studio-view-options");
    const struct {
        std::vector<std::string> args;
        const char* line;
    } refused[] = {
        {{"--view-size", "640x0", "--view-screenshot", "v.png"}, "--view-size: \"640x0\" is not WIDTHxHEIGHT"},
        {{"--view-size", "640x480"}, "--view-size: the size of a picture: give it with --view-screenshot FILE"},
        {{"--view-camera", "below"}, "--view-camera: \"below\" is none of front, side, top or iso"},
        {{"--view-ghost", "simulated", "--view-screenshot", "v.png"}, "--view-ghost simulated: "},
    };
    for (const auto& c : refused) {
        const CommandResult r = runCommand(kStudio, c.args, scratch.path(), kNoDisplay);
        EXPECT_EQ(r.exitStatus, 2) << c.line << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("velmora-studio: ") + c.line), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const CommandResult help = runCommand(kStudio, {"--help"}, scratch.path(), kNoDisplay);
    for (const char* option : {"--view-size", "--view-camera", "--view-follow", "--view-ghost"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const std::string picture = scratch.path() + "/view.png";
    const CommandResult r = runCommand(
        kStudio, {"--plugin", BALANCER_PLUGIN_PATH, "--frame-rate", "20", "--time", "1.5", "--view-screenshot", picture,
                  "--view-size", "300x200", "--view-camera", "side", "--view-follow", "--view-ghost", "unbalanced"},
        scratch.path(), {"XDG_CONFIG_HOME=" + scratch.path()});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(pngSize(picture), (std::pair<unsigned, unsigned>(300, 200)));
}

}  // namespace
