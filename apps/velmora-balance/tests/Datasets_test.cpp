// velmora-balance on datasets, run as a user runs it: the batch's names decided before any clip
// runs, its results kept by what they were made from, a batch killed and resumed, its output
// on a pipe, its tables (--metrics, --json, the dataset page in headless Chromium with a link
// opening its clip) and --strict by verdict; and the output habits of one run (a dense motion
// at its own rate, standard input, --quiet, --report as a flag).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include "report/tests/HeadlessBrowser.h"
#include "tests/support/CommandRun.h"

namespace {

using namespace vlm::test;

const std::string kCommand = VELMORA_BALANCE_COMMAND;
const std::string kPlugin = BALANCER_PLUGIN_PATH;
const std::string kData = VELMORA_DATA_DIR;
const std::string kRobot = kData + "/humanoid.urdf";
const std::string kShort = std::string(VELMORA_BALANCE_TEST_DIR) + "/short-sway.yaml";

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> kBase = {"--robot", kRobot, "--plugin", kPlugin, "--frame-rate", "50"};

// A folder with its subfolders, removed when it goes.
struct Scratch {
    explicit Scratch(const std::string& tag) : dir(tag) {}
    ~Scratch()
    {
        std::error_code ec;
        for (const std::string& name : listDir(dir.path())) std::filesystem::remove_all(dir.path() + "/" + name, ec);
    }
    std::string path(const std::string& rel = "") const { return rel.empty() ? dir.path() : dir.path() + "/" + rel; }
    void write(const std::string& rel, const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::ofstream(path(rel), std::ios::binary) << text;
    }
    ScratchDir dir;
};

// The sample dense walk lowered by 2 cm: every collision box 2 cm below the floor.
std::string loweredWalk()
{
    std::istringstream in(readFile(kData + "/motions/walk-dense.csv"));
    std::string line, out;
    std::getline(in, line);
    out = line + "\n";
    std::vector<std::string> names = splitCsvLine(line);
    const std::size_t z = static_cast<std::size_t>(std::find(names.begin(), names.end(), "root_z") - names.begin());
    while (std::getline(in, line)) {
        std::vector<std::string> fields = splitCsvLine(line);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", std::stod(fields[z]) - 0.02);
        fields[z] = buf;
        for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
        out += "\n";
    }
    return out;
}

// Temporary files of ours (".<name>.vlm<pid>-XXXXXX") in a folder.
std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& n : listDir(dir)) {
        if (n[0] == '.' && n.find(".vlm") != std::string::npos) out.push_back(n);
    }
    return out;
}

TEST(DatasetBatch, NamesAreDecidedBeforeAnyClipRunsAndNoneIsLost)
{
    if (!BALANCER_REPORT_BUILT) GTEST_SKIP() << "built without the report (a clip named index is kept from its page)";
    const Scratch s("names");
    const std::string sway = readFile(kShort), dense = readFile(kData + "/motions/walk-dense.csv");
    // Three clips named "a" by their stems, and one whose report would be the batch's page.
    s.write("clips/a.yaml", sway);
    s.write("clips/a.yml", readFile(kData + "/motions/squat.yaml"));
    s.write("clips/a.csv", dense);
    s.write("clips/index.yaml", sway);
    const CommandResult r = runCommand(kCommand, with(kBase, {"--batch", s.path("clips"), "--output-dir", s.path("out"),
                                                              "--report", "--clip-reports", "all"}), s.path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(listDir(s.path("out")),
              (std::vector<std::string>{"a.csv-balanced.csv", "a.csv-balanced.json", "a.csv.html", "a.yaml-balanced.csv",
                                        "a.yaml-balanced.json", "a.yaml.html", "a.yml-balanced.csv", "a.yml-balanced.json",
                                        "a.yml.html", "index.html", "index.yaml-balanced.csv", "index.yaml-balanced.json",
                                        "index.yaml.html"}));
    // Each its own clip's: the squat's CSV is not the sway's.
    EXPECT_NE(readFile(s.path("out/a.yml-balanced.csv")), readFile(s.path("out/a.yaml-balanced.csv")));
    EXPECT_EQ(readFile(s.path("out/index.yaml-balanced.csv")), readFile(s.path("out/a.yaml-balanced.csv")));
    EXPECT_NE(readFile(s.path("out/index.html")).find("vlm-dataset-data"), std::string::npos);

    // Two clips of one name in two folders of a list: refused before anything is written.
    s.write("x/walk.yaml", sway);
    s.write("y/walk.yaml", sway);
    s.write("list.txt", "x/walk.yaml\ny/walk.yaml\n");
    const CommandResult clash = runCommand(kCommand, with(kBase, {"--batch", s.path("list.txt"), "--output-dir", s.path("clash")}),
                                           s.path());
    EXPECT_EQ(clash.exitStatus, 2);
    EXPECT_EQ(clash.err, "velmora-balance: " + s.path("x/walk.yaml") + " and " + s.path("y/walk.yaml") +
                             " would both write " + s.path("clash") + "/walk.yaml-balanced.json: give the clips names of their own\n");
    EXPECT_FALSE(fileExists(s.path("clash")));
}

// A batch killed while it runs leaves temporary files; the next run into the folder removes
// them, keeps what was committed and runs the rest; a clip whose text changed, or any setting,
// runs again, whatever the files' times say.
TEST(DatasetBatch, AKilledBatchResumesByItsFingerprintsAndLeavesNoTemporaryFile)
{
    const Scratch s("kill");
    const std::string sway = readFile(kShort);
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) s.write("clips/c" + std::to_string(100 + i) + ".yaml", sway);
    const std::vector<std::string> batch = with(kBase, {"--batch", s.path("clips"), "--output-dir", s.path("out"), "-j", "1"});

    // The batch started, killed once its first clip is committed (or when it ends first).
    std::vector<std::string> argStore = with({kCommand}, batch);
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kCommand.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (fileExists(s.path("out/c100-balanced.json"))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(1000); // polled: whenever the clip comes, the run is killed after it
    }
    // What a kill at a worse moment leaves besides: a clip's temporary files, half written.
    s.write("out/.c139-balanced.csv.vlm" + std::to_string(pid) + "-AbCdEf", "time,root_x\n0,");
    s.write("out/.c139-balanced.json.vlm" + std::to_string(pid) + "-GhIjKl", "{\"schema\"");

    const CommandResult resumed = runCommand(kCommand, batch, s.path());
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.out << resumed.err;
    EXPECT_EQ(temporaries(s.path("out")), std::vector<std::string>{});
    EXPECT_EQ(listDir(s.path("out")).size(), 2u * kCount);
    // What was committed before the kill is kept (c100 at least).
    EXPECT_EQ(resumed.out.find(", 0 up to date,"), std::string::npos) << resumed.out;

    // Nothing changed: all up to date, even with every file touched after its clip.
    const CommandResult again = runCommand(kCommand, batch, s.path());
    EXPECT_NE(again.out.find("\n" + std::to_string(kCount) + " clips up to date: nothing to run"), std::string::npos) << again.out;
    // One clip's text changed (its file time older than its results'): that clip runs again.
    s.write("clips/c105.yaml", sway + "# a comment\n");
    const std::string kept = readFile(s.path("out/c106-balanced.json"));
    const CommandResult changed = runCommand(kCommand, batch, s.path());
    EXPECT_NE(changed.out.find("\n1 run now, " + std::to_string(kCount - 1) + " up to date, 0 failed; "), std::string::npos)
        << changed.out;
    EXPECT_EQ(readFile(s.path("out/c106-balanced.json")), kept);
    // Another setting: every clip runs again.
    const CommandResult other = runCommand(kCommand, with(batch, {"--iterations", "3"}), s.path());
    EXPECT_NE(other.out.find("\n" + std::to_string(kCount) + " run now, 0 up to date, 0 failed; "), std::string::npos)
        << other.out;
    // A sole given by hand: every clip runs again too.
    const CommandResult soled = runCommand(kCommand, with(batch, {"--iterations", "3", "--sole", "l_foot=0.2,0.1"}), s.path());
    EXPECT_NE(soled.out.find("\n" + std::to_string(kCount) + " run now, 0 up to date, 0 failed; "), std::string::npos)
        << soled.out << soled.err;
}

// Not on a terminal: no line per clip; at the end the counts per verdict, the distributions and
// the worst clips, and the failures grouped; the failed clip's line on standard error as it
// comes. --strict fails on the infeasible clip; --metrics and --json hold every clip.
TEST(DatasetBatch, OnAPipeItSaysTheCountsTheDistributionsAndTheWorstClips)
{
    const Scratch s("pipe");
    s.write("clips/sway.yaml", readFile(kShort));
    s.write("clips/lowered.csv", loweredWalk());
    s.write("clips/bad.yaml", "keyPoses:\n  - time: 0\n");
    s.write(std::string("clips/na\xefve-\xe9.yaml"), readFile(kShort)); // a name that is not UTF-8
    const std::vector<std::string> batch = with(kBase, {"--batch", s.path("clips"), "--output-dir", s.path("out/a/b/c"),
                                                        "--metrics", s.path("metrics.csv"), "--json", s.path("batch.json")});
    const CommandResult r = runCommand(kCommand, batch, s.path());
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 12u) << r.out;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "4 clips: 2 feasible, 1 infeasible, 1 failed");
    EXPECT_EQ(lines[2].rfind("3 run now, 0 up to date, 1 failed; ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[4], "Per clip                         smallest   median  90th pct  largest");
    EXPECT_EQ(lines[5].rfind("  largest ZMP error [mm], before", 0), 0u);
    EXPECT_NE(r.out.find("\nWorst clips                       verdict      margin [mm]  error [mm]  reason\n  lowered "),
              std::string::npos) << r.out;
    // The balanced walk's soles, pinned flat, reach 1.0 mm below the floor: 21.0 mm lowered.
    EXPECT_NE(r.out.find("after balancing a collision shape goes 21.0 mm below the floor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFailures\n  1 x " + s.path("clips/bad.yaml") + ":2: the first key pose gives no waist pose\n"),
              std::string::npos);
    // Standard error: the name said once, the failure once, nothing per clip.
    std::istringstream err(r.err);
    std::vector<std::string> errLines;
    for (std::string line; std::getline(err, line);) {
        // A line of progress comes every five seconds at most, whatever the clips.
        if (line.find(" clips, ") == std::string::npos || line.find(" s left") == std::string::npos) errLines.push_back(line);
    }
    ASSERT_EQ(errLines.size(), 2u) << r.err;
    EXPECT_NE(errLines[0].find("the name is not UTF-8"), std::string::npos);
    EXPECT_EQ(errLines[1], "failed: " + s.path("clips/bad.yaml") + ":2: the first key pose gives no waist pose");

    // The tables: a row per clip, the figures the clips' summaries hold.
    const std::string csv = readFile(s.path("metrics.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5);
    const nlohmann::json j = nlohmann::json::parse(readFile(s.path("batch.json")));
    ASSERT_EQ(j.at("clips").size(), 4u);
    for (const nlohmann::json& clip : j.at("clips")) {
        if (clip.at("state") == "failed") continue;
        const nlohmann::json& m = clip.at("summary").at("metrics");
        char figure[40];
        std::snprintf(figure, sizeof figure, ",%.6g,", m.at("after").at("penetration_max_mm").get<double>());
        EXPECT_NE(csv.find(figure), std::string::npos) << figure;
        EXPECT_EQ(clip.at("verdict"), clip.at("summary").at("verdict"));
    }
    EXPECT_EQ(j.at("clips")[2].at("motion"), s.path("clips/na\xef\xbf\xbdve-\xef\xbf\xbd.yaml"));

    // --strict: the infeasible clip fails the batch (3) once the failed one is gone.
    ::unlink(s.path("clips/bad.yaml").c_str());
    EXPECT_EQ(runCommand(kCommand, with(batch, {"--strict"}), s.path()).exitStatus, 3);
    ::unlink(s.path("clips/lowered.csv").c_str());
    EXPECT_EQ(runCommand(kCommand, with(batch, {"--strict"}), s.path()).exitStatus, 0);
    // --check: measured as given, a JSON summary alone per clip.
    const CommandResult check = runCommand(kCommand, with(kBase, {"--batch", s.path("clips"), "--output-dir", s.path("check"),
                                                                  "--check"}), s.path());
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_EQ(listDir(s.path("check")), (std::vector<std::string>{std::string("na\xefve-\xe9-check.json"), "sway-check.json"}));
}

// --report: the dataset page in headless Chromium, with its counts, its rows and a link that
// opens the clip's own report.
TEST(DatasetBatch, TheDatasetPageLinksToTheReportsOfItsWorstClips)
{
    if (!BALANCER_REPORT_BUILT) GTEST_SKIP() << "built without the report";
    if (std::string(BALANCER_CHROMIUM).empty()) GTEST_SKIP() << "no chromium found when the build was configured";
    const Scratch s("page");
    s.write("clips/sway.yaml", readFile(kShort));
    s.write("clips/squat.yaml", readFile(kData + "/motions/squat.yaml"));
    s.write("clips/lowered.csv", loweredWalk());
    s.write("clips/bad.yaml", "keyPoses:\n  - time: 0\n");
    const CommandResult r = runCommand(kCommand, with(kBase, {"--batch", s.path("clips"), "--output-dir", s.path("out"),
                                                              "--report", s.path("dataset.html"), "--clip-reports", "2"}),
                                       s.path());
    ASSERT_EQ(r.exitStatus, 1) << r.err;
    // The two worst clips that ran have a report: the infeasible one and the smaller margin.
    EXPECT_TRUE(fileExists(s.path("out/lowered.html")));
    EXPECT_EQ(fileExists(s.path("out/sway.html")) + fileExists(s.path("out/squat.html")), 1);
    ASSERT_TRUE(fileExists(s.path("dataset.html")));
    // The page beside the reports, as --report without a name puts it.
    std::filesystem::copy_file(s.path("dataset.html"), s.path("out/index.html"));
    const vlm::report::test::PageCheck page = vlm::report::test::openReport(BALANCER_CHROMIUM, s.path("out/index.html"));
    ASSERT_TRUE(page.ran) << page.failure;
    EXPECT_EQ(page.value("clips"), "4");
    EXPECT_EQ(page.value("rows"), "4");
    EXPECT_EQ(page.value("errors"), "0") << page.value("error");
    std::map<std::string, std::string> counts;
    for (auto [it, end] = page.lines.equal_range("count"); it != end; ++it) {
        counts[it->second.substr(0, it->second.find(' '))] = it->second.substr(it->second.find(' ') + 1);
    }
    EXPECT_EQ(counts["failed"], "1");
    EXPECT_EQ(counts["infeasible"], "1");
    EXPECT_EQ(counts["feasible"], "2");
    EXPECT_EQ(page.value("order"), "bad failed");
    const std::string link = page.value("link"); // the first: the infeasible clip's
    ASSERT_EQ(link, "lowered lowered.html");
    const vlm::report::test::PageCheck clip = vlm::report::test::openReport(BALANCER_CHROMIUM, s.path("out/lowered.html"));
    EXPECT_TRUE(clip.ran) << clip.failure;
}

// One run's habits: a dense motion written at its own rate unless given one; a motion on
// standard input and its CSV on standard output; --quiet; --report without a name.
TEST(DatasetCommand, OneRunsOutputHabits)
{
    const Scratch s("habits");
    const std::string dense = kData + "/motions/walk-dense.csv"; // 50 frames/s
    const std::vector<std::string> base = {"--robot", kRobot, "--plugin", kPlugin};
    const CommandResult own = runCommand(kCommand, with(base, {"--motion", dense, "--output", s.path("own.csv")}), s.path());
    ASSERT_EQ(own.exitStatus, 0) << own.err;
    EXPECT_NE(own.out.find("Frames  0 to 465 at 50 frames/s"), std::string::npos) << own.out;
    const CommandResult given = runCommand(
        kCommand, with(base, {"--motion", dense, "--output", s.path("given.csv"), "--frame-rate", "100"}), s.path());
    EXPECT_NE(given.out.find("Frames  0 to 930 at 100 frames/s"), std::string::npos) << given.out;

    const CommandResult piped = runCommand("/bin/sh", {"-c", "'" + kCommand + "' --robot '" + kRobot + "' --plugin '" + kPlugin +
                                                                 "' --motion - -q < '" + dense + "'"},
                                           s.path());
    ASSERT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, readFile(s.path("own.csv")));

    // --report without a name: <motion name>.html in the current folder.
    if (!BALANCER_REPORT_BUILT) return; // built without the report: the rest needs it
    const CommandResult quiet = runCommand("/bin/sh", {"-c", "cd '" + s.path() + "' && '" + kCommand + "' --robot '" + kRobot +
                                                                 "' --plugin '" + kPlugin + "' --motion '" + kShort +
                                                                 "' --output q.csv -q --report --json q.json"},
                                           s.path());
    EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(fileExists(s.path("short-sway.html")));
    EXPECT_NE(readFile(s.path("q.json")).find("\"verdict\": \"feasible\""), std::string::npos);
}

}  // namespace
