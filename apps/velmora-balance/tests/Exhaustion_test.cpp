// The command on a machine that runs out: of memory (an address-space limit, as a smaller
// machine would give it), of disk (/dev/full, and a full file system of its own). Each case is
// one line naming the file and the system's reason or the figure, and loses nothing.
#include <sys/mount.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "tests/support/CommandRun.h"
#include "tests/support/ScratchFolder.h"

namespace {

using namespace vlm::test;
namespace fs = std::filesystem;

const std::string kCommand = VELMORA_BALANCE_COMMAND;
const std::string kPlugin = BALANCER_PLUGIN_PATH;
const std::string kData = VELMORA_DATA_DIR;
const std::string kShortSway = std::string(VELMORA_BALANCE_TEST_DIR) + "/short-sway.yaml";

// A key-pose motion standing for 100 000 s: at 10 000 frames/s its run is 10⁹ frames, whose
// desired ZMP alone takes 24 GB.
const std::string kLongStand = std::string(VELMORA_BALANCE_TEST_DIR) + "/long-stand.yaml";

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The command run with its address space limited to `kib` KiB (ulimit -v): allocations beyond
// it fail as they would on a machine without the memory.
CommandResult runLimited(long kib, const std::vector<std::string>& args, const std::string& dir)
{
    return runCommand("/bin/sh", with({"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", kCommand}, args),
                      dir);
}

class Exhaustion : public ScratchFolder {
protected:
    std::vector<std::string> names(const fs::path& folder) const { return listDir(folder.string()); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// The run's figure, as the limit's refusal gives it and as a failed allocation repeats it:
// "about 454.5 GiB for 1000010001 frames".
std::string runFigure(const std::string& line)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex("about ([0-9.]+ [KMG]iB) for ([0-9]+) frames")) ? m.str(0) : "";
}

// Whatever step of a run allocates more than the machine gives, in the command and in a batch:
// "out of memory" with the run's figure (the one its estimate gives), exit 1, nothing written,
// and a batch's other clips balanced. A batch refuses a dense clip too large by its size
// estimate before reading it (2.6 GB in a 1.5 GiB address space: reading it would fail).
TEST_F(Exhaustion, RunsBeyondTheMachineFailWithTheirFigure)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process at an address-space limit instead of throwing";
#endif
    const std::string stand = write("long.yaml", readFile(kLongStand)).string();
    const std::vector<std::string> base = {"--plugin", kPlugin, "--frame-rate", "10000"};

    const CommandResult refused = runCommand(kCommand, with(base, {"--motion", stand, "--output", path("a.csv")}), dir.string());
    ASSERT_EQ(refused.exitStatus, 2) << refused.err;
    const std::string figure = runFigure(refused.err);
    ASSERT_NE(figure, "") << refused.err;

    constexpr long kFourGiB = 4L << 20; // [KiB]: far less than the run, far more than the program
    const CommandResult failed =
        runLimited(kFourGiB, with(base, {"--motion", stand, "--output", path("a.csv"), "--max-run-memory", "1e9"}),
                   dir.string());
    EXPECT_EQ(failed.exitStatus, 1) << failed.err;
    EXPECT_EQ(failed.err, "velmora-balance: " + stand + ": out of memory: the run needs " + figure +
                              ", more than could be had: a shorter time range or a lower frame rate needs less\n");
    EXPECT_EQ(names(dir), (std::vector<std::string>{"long.yaml"})) << "nothing written, no temporary file left";

    // A batch: the clip fails, the batch goes on.
    fs::create_directories(dir / "clips");
    fs::copy_file(stand, dir / "clips" / "long.yaml");
    fs::copy_file(kShortSway, dir / "clips" / "sway.yaml");
    const CommandResult batch = runLimited(kFourGiB,
                                           with(base, {"--batch", path("clips"), "--output-dir", path("out"), "-j", "2",
                                                       "--max-run-memory", "1e9"}),
                                           dir.string());
    EXPECT_EQ(batch.exitStatus, 1) << batch.err;
    EXPECT_NE(batch.out.find(path("clips/long.yaml") + ": out of memory: the run needs " + figure), std::string::npos)
        << batch.out;
    EXPECT_EQ(names(dir / "out"), (std::vector<std::string>{"sway-balanced.csv", "sway-balanced.json"}));

    // A headerless CSV of 2.6 GB (sparse: its first rows are the sample's, then nothing).
    fs::create_directories(dir / "dense");
    fs::copy_file(kData + "/motions/walk-retargeted.csv", dir / "dense" / "huge.csv");
    fs::resize_file(dir / "dense" / "huge.csv", 2'600'000'000);
    fs::copy_file(kShortSway, dir / "dense" / "sway.yaml");
    constexpr long kOneAndAHalfGiB = 3L << 19; // [KiB]
    const CommandResult dense = runLimited(
        kOneAndAHalfGiB, {"--plugin", kPlugin, "--batch", path("dense"), "--output-dir", path("dense-out"), "-j", "2"},
        dir.string());
    EXPECT_EQ(dense.exitStatus, 1) << dense.err;
    EXPECT_NE(dense.out.find(path("dense/huge.csv") + ": reading it would take about "), std::string::npos) << dense.out;
    EXPECT_NE(dense.out.find("(2.4 GiB of text, about "), std::string::npos) << dense.out;
    EXPECT_EQ(names(dir / "dense-out"), (std::vector<std::string>{"sway-balanced.csv", "sway-balanced.json"}));
}

// A file system of 64 KiB mounted for the test (as root), filled up; unmounted when it goes.
// Empty path() when mounting is not allowed here, with the reason in why().
class FullFileSystem {
public:
    explicit FullFileSystem(const fs::path& at) : at_(at)
    {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            why_ = std::string("a file system cannot be mounted here (") + std::strerror(errno) + ")";
            return;
        }
        mounted_ = true;
        std::ofstream filler(at / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
        }
    }
    ~FullFileSystem()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;
    std::string path() const { return mounted_ ? at_.string() : std::string(); }
    const std::string& why() const { return why_; }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// Every output onto a full disk says so with its path and the system's reason, exit 2, and
// nothing of the run is written (the other outputs stay as they were, no temporary file stays).
TEST_F(Exhaustion, AFullDiskIsSaidWithThePathForEveryOutput)
{
    const FullFileSystem full(dir / "full");
    const std::string earlier = "an earlier result\n";
    write("kept.csv", earlier);
    struct Case {
        std::string option, name; // the output and its file's name on the full file system
        bool device;              // also onto /dev/full
    };
    const std::vector<Case> cases = {{"--output", "a.csv", true},  {"--output", "a.npz", true},
                                     {"--json", "a.json", true},   {"--report", "a.html", true},
                                     {"--plot", "a.png", false}};
    for (const Case& c : cases) {
        std::vector<std::string> targets = {full.path().empty() ? std::string() : full.path() + "/" + c.name};
        if (c.device) targets.push_back("/dev/full");
        for (const std::string& target : targets) {
            if (target.empty()) continue;
            SCOPED_TRACE(c.option + " " + target);
            std::vector<std::string> args = {"--plugin", kPlugin, "--motion", kShortSway, "--frame-rate", "50"};
            if (c.option == "--output") args = with(args, {"--output", target});
            else args = with(args, {"--output", path("kept.csv"), c.option, target});
            const CommandResult r = runCommand(kCommand, args, dir.string());
            if (r.err.find("unavailable in this build") != std::string::npos) continue; // no report
            EXPECT_EQ(r.exitStatus, 2) << r.err;
            EXPECT_EQ(r.err, "velmora-balance: " + target + ": cannot write the file: no space left on device\n");
            EXPECT_EQ(readFile(path("kept.csv")), earlier);
            if (!full.path().empty()) {
                EXPECT_EQ(names(full.path()), (std::vector<std::string>{"filler"}));
            }
        }
    }
    if (full.path().empty()) GTEST_SKIP() << "/dev/full only: " << full.why();
}

}  // namespace
